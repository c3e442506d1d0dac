// The bus session set up and stopped: the connection opened, the hello and
// the match rules, the loop thread started and ended.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/bluez/dbus/bus_session.h"
#include "platform/bluez/dbus/bus_session_internal.h"
#include "platform/bluez/dbus/dbus_socket.h"
#include "platform/bluez/dbus/dbus_values.h"
#include "platform/invariant.h"

namespace pelorin::platform::dbus {

using namespace session;

// When this throws, the destructor does not run, so the failure paths after the connect close the
// descriptors themselves.
TBusSession::TBusSession(std::chrono::milliseconds setup_timeout, const std::vector<std::string>& match_rules,
                         TSignalFn on_signal, TLostFn on_lost, TDrainedFn on_drained)
    : FOnSignal(std::move(on_signal)), FOnLost(std::move(on_lost)), FOnDrained(std::move(on_drained)) {
    // One deadline covers the connect, the hello and the rules: with three rules, four calls share
    // the same setup_timeout.
    const auto deadline = TClock::now() + setup_timeout;
    try {
        FFd = ConnectBus(SystemBusAddresses(), deadline);
    } catch (const TBusConnectError& e) {
        throw TCallError{"org.freedesktop.DBus.Error.NoServer", e.what()};
    }
    // Setup waits in poll and keeps unsent bytes for later, so a read or write must return rather
    // than block past the deadline.
    if (fcntl(FFd, F_SETFL, fcntl(FFd, F_GETFL) | O_NONBLOCK) != 0) {
        close(FFd);
        throw TCallError{"org.freedesktop.DBus.Error.Failed", "fcntl"};
    }
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
        if (FWakeFd < 0) throw TCallError{"org.freedesktop.DBus.Error.Failed", "eventfd"};
        // The bus wants Hello as a connection's first message, so it goes before the rules.
        CallDuringSetup(names::BusName, names::BusPath, names::BusName, "Hello", {}, deadline);
        for (const auto& rule : match_rules)
            CallDuringSetup(
                names::BusName, names::BusPath, names::BusName, "AddMatch",
                [&](TWireWriter& w) { w.String(rule); }, deadline);
    } catch (...) {
        close(FFd);
        if (FWakeFd >= 0) close(FWakeFd);
        throw;
    }
}

std::shared_ptr<TBusSession> TBusSession::Open(TBusSessionYard& yard, std::chrono::milliseconds setup_timeout,
                                               const std::vector<std::string>& match_rules,
                                               TSignalFn on_signal, TLostFn on_lost, TDrainedFn on_drained) {
    return std::shared_ptr<TBusSession>(new TBusSession(setup_timeout, match_rules, std::move(on_signal),
                                                        std::move(on_lost), std::move(on_drained)),
                                        TRelease{&yard});
}

void TBusSession::TRelease::operator()(TBusSession* session) const {
    if (!session->IsLoopThread()) {
        delete session;
        return;
    }
    // The loop ends once the handler it is in returns; the yard joins it.
    session->FStop = true;
    // FStop is set first, so that the loop finds it once the wake ends its sleep.
    session->Wake();
    // This comes last: as soon as the yard lists the session another thread may delete it, so
    // nothing here may touch it afterwards.
    Yard->Park(session);
}

TBusSession::~TBusSession() {
    CheckInvariant(!IsLoopThread(), "a bus session freed on its own loop thread");
    // The loop is joined before the descriptors close, or it could go on using a closed or reused
    // number. After an earlier Stop there is no thread left to join.
    Stop();
    close(FFd);
    if (FWakeFd >= 0) close(FWakeFd);
}

void TBusSession::Start() {
    // Set before the thread exists: Reap takes false to mean that the loop has ended, and would
    // wait in the join of one just started.
    FLoopRunning = true;
    FLoop = std::thread([this] { Loop(); });
}

void TBusSession::Stop() {
    CheckInvariant(!IsLoopThread(), "a bus session stopped on its own loop thread");
    FStop = true;
    Wake();
    if (FLoop.joinable()) FLoop.join();
    FDead = true;
    // Callers are woken through their waiters, so they do not depend on the reply handlers dropped
    // below.
    FailWaiters("the bus connection is closed");
    // Calls still unanswered are dropped with what they hold; requests still
    // waiting at the gate get their failure now.
    std::unordered_map<uint32_t, TPendingCall> dropped;
    {
        TLock lock(FCallsMutex);
        dropped.swap(FCalls);
    }
    // Done outside the lock, because destroying a handler runs the destructors of what it
    // captured, a gated request's among them.
    dropped.clear();
    FailGated();
}

// Works on the calling thread alone: it takes what is buffered, then flushes, polls and reads
// until the answer with this serial turns up.
void TBusSession::CallDuringSetup(const std::string& destination, const std::string& path,
                                  const std::string& interface, const std::string& method,
                                  const TArgsFn& args, TClock::time_point deadline) {
    const uint32_t serial = NextSerial();
    Send(CallBytes(serial, destination, path, interface, method, args));
    try {
        for (;;) {
            const uint8_t* at = nullptr;
            size_t size = 0;
            // Comes before the poll, since one read may bring several messages and poll does not
            // report bytes already taken from the socket.
            while (TakeBuffered(at, size)) {
                const auto m = ParseMessage(at, size);
                if ((m.Type == TMessageType::MethodReturn || m.Type == TMessageType::Error) &&
                    m.ReplySerial == serial) {
                    if (m.Type == TMessageType::Error) throw ErrorOf(m);
                    return;
                }
                // Copied, because `at` points into the input buffer, which later reads may reuse.
                FEarly.emplace_back(at, at + size);
            }
            FlushOutput();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            // The time left is cut to whole milliseconds, so 0.9 ms counts as 0 and times out.
            if (left.count() <= 0)
                throw TCallError{"org.freedesktop.DBus.Error.NoReply", method + " timed out"};
            // POLLOUT is asked for only while bytes wait: a socket with room is writable at once,
            // and the loop would spin. As revents starts at 0, an interrupted poll just goes round
            // again.
            pollfd fd{FFd, short(POLLIN | (OutputPending() ? POLLOUT : 0)), 0};
            if (poll(&fd, 1, int(left.count())) < 0 && errno != EINTR)
                throw TCallError{"org.freedesktop.DBus.Error.Disconnected", "poll"};
            // Input goes first even on a hang-up, so that what the bus sent before closing is
            // still read.
            if (fd.revents & POLLIN)
                ReadMore();
            else if (fd.revents & (POLLHUP | POLLERR))
                throw TWireError("the bus closed the connection");
        }
    } catch (const TWireError& e) {
        throw TCallError{"org.freedesktop.DBus.Error.Disconnected", e.what()};
    }
}

}  // namespace pelorin::platform::dbus
