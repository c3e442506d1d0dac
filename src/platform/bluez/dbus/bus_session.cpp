#include "platform/bluez/dbus/bus_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/bluez/dbus/dbus_socket.h"
#include "platform/bluez/dbus/dbus_values.h"
#include "platform/radio_threads.h"

namespace pelorin::platform::dbus {

namespace {

constexpr auto WaitMargin = std::chrono::seconds(2);

// The longest the loop sleeps: it looks at the connection at least this
// often, so that a call made on another thread with a longer time-out need
// not wake it to have its time-out watched.
constexpr std::chrono::microseconds IdleCheck{1000000};

// A burst: this many messages within a period. BurstPeriod is also how long
// the loop leaves messages of a burst waiting: what a burst of signals adds
// to their latency, against one wake-up of the loop and one of the event
// thread per period instead of per message.
constexpr int BurstMessages = 8;
constexpr std::chrono::microseconds BurstPeriod{2000};

// What the loop reads at once at least: many signals of a burst in one read.
constexpr size_t ReadChunk = 64 * 1024;
// A buffer grown for a long message goes back to this when it has emptied.
constexpr size_t KeptBuffer = 1024 * 1024;
// How long the bus may take to answer a call while the session is set up.
constexpr auto SetupTimeout = std::chrono::seconds(10);

thread_local bool tLoopThread = false;

TCallError ConnectionClosed() {
    return {"org.freedesktop.DBus.Error.Disconnected", "the bus connection is closed"};
}

// An error answer as the caller sees it: its name, and its text when it
// has one.
TCallError ErrorOf(const TMessage& m) {
    std::string text;
    try {
        if (m.Signature.substr(0, 1) == "s") text = std::string(m.ReadAny().String());
    } catch (const TWireError&) {
    }
    return {std::string(m.ErrorName), text};
}

std::vector<uint8_t> CallBytes(uint32_t serial, const std::string& destination, const std::string& path,
                               const std::string& interface, const std::string& method,
                               const TBusSession::TArgsFn& args) {
    std::vector<uint8_t> body;
    TWireWriter w(body);
    if (args) args(w);
    return MethodCallBytes(serial, {destination, path, interface, method}, w.Signature(), body);
}

}  // namespace

// A call that a caller waits for: answered on the loop thread, or failed by
// Stop or a broken connection.
struct TBusSession::TWaiter {
    TMutex Mutex;
    std::condition_variable Done;
    bool Finished GUARDED_BY(Mutex) = false;
    std::optional<TCallError> Error GUARDED_BY(Mutex);
};

// A gated call counts as queued radio work from its issue until it has been
// answered (its answer posts the events it causes before that) or dropped.
// Its reply handler, and with it this object, may outlive the answer: the
// count ends with the answer, and what the answer held (the request's
// device, its characteristic) goes with it.
struct TBusSession::TGated {
    TGated() { WorkPosted(1); }
    ~TGated() {
        if (!Answered.load()) WorkDone(1);
    }
    TGated(const TGated&) = delete;
    TGated& operator=(const TGated&) = delete;

    std::string Destination, Path, Interface, Method;
    TArgsFn Args;
    std::chrono::milliseconds Timeout;
    TReplyFn Done;
    std::atomic<bool> Answered{false};

    void Answer(const TMessage* reply, const TCallError* error) {
        if (Answered.exchange(true)) return;
        try {
            Done(reply, error);
        } catch (...) {
        }
        Done = nullptr;
        Args = nullptr;
        WorkDone(1);
    }
};

TBusSession::TBusSession(const std::vector<std::string>& match_rules, TSignalFn on_signal, TLostFn on_lost,
                         TDrainedFn on_drained)
    : FOnSignal(std::move(on_signal)), FOnLost(std::move(on_lost)), FOnDrained(std::move(on_drained)) {
    try {
        FFd = ConnectBus(SystemBusAddresses());
    } catch (const TBusConnectError& e) {
        throw TCallError{"org.freedesktop.DBus.Error.NoServer", e.what()};
    }
    if (fcntl(FFd, F_SETFL, fcntl(FFd, F_GETFL) | O_NONBLOCK) != 0) {
        close(FFd);
        throw TCallError{"org.freedesktop.DBus.Error.Failed", "fcntl"};
    }
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
        if (FWakeFd < 0) throw TCallError{"org.freedesktop.DBus.Error.Failed", "eventfd"};
        CallDuringSetup(names::BusName, names::BusPath, names::BusName, "Hello", {});
        for (const auto& rule : match_rules)
            CallDuringSetup(names::BusName, names::BusPath, names::BusName, "AddMatch",
                            [&](TWireWriter& w) { w.String(rule); });
    } catch (...) {
        close(FFd);
        if (FWakeFd >= 0) close(FWakeFd);
        throw;
    }
}

TBusSession::~TBusSession() {
    Stop();
    close(FFd);
    if (FWakeFd >= 0) close(FWakeFd);
}

void TBusSession::Start() {
    FLoopRunning = true;
    FLoop = std::thread([this] { Loop(); });
}

void TBusSession::Stop() {
    FStop = true;
    Wake();
    if (FLoop.joinable() && FLoop.get_id() != std::this_thread::get_id()) FLoop.join();
    FDead = true;
    FailWaiters("the bus connection is closed");
    // Calls still unanswered are dropped with what they hold; requests still
    // waiting at the gate get their failure now.
    std::unordered_map<uint32_t, TPendingCall> dropped;
    {
        TLock lock(FCallsMutex);
        dropped.swap(FCalls);
    }
    dropped.clear();
    std::deque<std::shared_ptr<TGated>> queued;
    {
        TLock lock(FGateMutex);
        queued.swap(FGateQueue);
    }
    const auto closed = ConnectionClosed();
    for (auto& g : queued) g->Answer(nullptr, &closed);
}

void TBusSession::Wake() {
    if (FWakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] auto n = write(FWakeFd, &one, sizeof one);
}

bool TBusSession::OnLoopThread() {
    return tLoopThread;
}

void TBusSession::Drained() {
    if (!FOnDrained) return;
    try {
        FOnDrained();
    } catch (...) {
    }
}

void TBusSession::CallDuringSetup(const std::string& destination, const std::string& path,
                                  const std::string& interface, const std::string& method,
                                  const TArgsFn& args) {
    const uint32_t serial = NextSerial();
    Send(CallBytes(serial, destination, path, interface, method, args));
    const auto deadline = TClock::now() + SetupTimeout;
    try {
        for (;;) {
            const uint8_t* at = nullptr;
            size_t size = 0;
            while (TakeBuffered(at, size)) {
                const auto m = ParseMessage(at, size);
                if ((m.Type == TMessageType::MethodReturn || m.Type == TMessageType::Error) &&
                    m.ReplySerial == serial) {
                    if (m.Type == TMessageType::Error) throw ErrorOf(m);
                    return;
                }
                FEarly.emplace_back(at, at + size);
            }
            FlushOutput();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            if (left.count() <= 0)
                throw TCallError{"org.freedesktop.DBus.Error.NoReply", method + " timed out"};
            pollfd fd{FFd, short(POLLIN | (OutputPending() ? POLLOUT : 0)), 0};
            if (poll(&fd, 1, int(left.count())) < 0 && errno != EINTR)
                throw TCallError{"org.freedesktop.DBus.Error.Disconnected", "poll"};
            if (fd.revents & POLLIN)
                ReadMore();
            else if (fd.revents & (POLLHUP | POLLERR))
                throw TWireError("the bus closed the connection");
        }
    } catch (const TWireError& e) {
        throw TCallError{"org.freedesktop.DBus.Error.Disconnected", e.what()};
    }
}

void TBusSession::Send(std::vector<uint8_t> bytes) {
    TLock lock(FOutMutex);
    size_t sent = 0;
    if (FOut.empty()) {
        while (sent < bytes.size()) {
            const ssize_t n =
                send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // full, or broken: the loop finds out which
            sent += size_t(n);
        }
        if (sent == bytes.size()) return;
    }
    FOut.insert(FOut.end(), bytes.begin() + std::ptrdiff_t(sent), bytes.end());
    Wake();  // the loop waits until the socket takes the rest
}

bool TBusSession::OutputPending() {
    TLock lock(FOutMutex);
    return FOutSent < FOut.size();
}

void TBusSession::FlushOutput() {
    TLock lock(FOutMutex);
    while (FOutSent < FOut.size()) {
        const ssize_t n =
            send(FFd, FOut.data() + FOutSent, FOut.size() - FOutSent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        FOutSent += size_t(n);
    }
    FOut.clear();
    FOutSent = 0;
}

bool TBusSession::ReadMore() {
    if (FInBegin == FInEnd) {
        FInBegin = FInEnd = 0;
        if (FIn.size() > KeptBuffer) {
            FIn.resize(ReadChunk);
            FIn.shrink_to_fit();
        }
    }
    // Room for a whole read, and for the rest of a long message whose start
    // is there.
    size_t want = ReadChunk;
    if (FInEnd - FInBegin >= MessageHeaderBytes)
        want = std::max(want, MessageSize(FIn.data() + FInBegin) - (FInEnd - FInBegin));
    if (FIn.size() - FInEnd < want) {
        if (FInBegin > 0) {
            std::memmove(FIn.data(), FIn.data() + FInBegin, FInEnd - FInBegin);
            FInEnd -= FInBegin;
            FInBegin = 0;
        }
        if (FIn.size() - FInEnd < want) FIn.resize(FInEnd + want);
    }
    for (;;) {
        const ssize_t n = recv(FFd, FIn.data() + FInEnd, FIn.size() - FInEnd, MSG_DONTWAIT);
        if (n > 0) {
            FInEnd += size_t(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        throw TWireError("the bus closed the connection");
    }
}

bool TBusSession::ProcessOne() {
    if (!FEarly.empty()) {
        const auto bytes = std::move(FEarly.front());
        FEarly.pop_front();
        Dispatch(ParseMessage(bytes.data(), bytes.size()));  // parsed once already
        return true;
    }
    const uint8_t* at = nullptr;
    size_t size = 0;
    if (TakeBuffered(at, size)) {
        try {
            Dispatch(ParseMessage(at, size));
        } catch (const TWireError&) {
            // A message that breaks the format is passed over.
        }
        return true;
    }
    return ReadMore();
}

bool TBusSession::TakeBuffered(const uint8_t*& at, size_t& size) {
    if (FInEnd - FInBegin < MessageHeaderBytes) return false;
    // A header that is no message's loses the stream: the connection is
    // given up (MessageSize throws).
    size = MessageSize(FIn.data() + FInBegin);
    if (FInEnd - FInBegin < size) return false;
    at = FIn.data() + FInBegin;
    FInBegin += size;  // the bytes stay where they are until the next read
    return true;
}

TBusSession::TReplyFn TBusSession::TakeCall(uint32_t serial) {
    TLock lock(FCallsMutex);
    const auto it = FCalls.find(serial);
    if (it == FCalls.end()) return {};
    auto done = std::move(it->second.Done);
    FCalls.erase(it);
    return done;
}

uint32_t TBusSession::NextSerial() {
    uint32_t serial = ++FSerial;
    while (serial == 0) serial = ++FSerial;  // a serial is never 0
    return serial;
}

void TBusSession::Dispatch(const TMessage& m) {
    ++FDispatched;
    switch (m.Type) {
        case TMessageType::MethodReturn:
        case TMessageType::Error: {
            const TReplyFn done = TakeCall(m.ReplySerial);
            if (!done) return;  // timed out, or not ours
            if (m.Type == TMessageType::MethodReturn) {
                done(&m, nullptr);
            } else {
                const auto error = ErrorOf(m);
                done(nullptr, &error);
            }
            return;
        }
        case TMessageType::Signal:
            // A signal sent to us alone passes the bus's match rules: only
            // the broadcast ones that they select are taken.
            if (!m.Destination.empty()) return;
            try {
                FOnSignal(m);
            } catch (...) {
            }
            return;
        case TMessageType::MethodCall:
            // No object is served here.
            if ((m.Flags & NoReplyExpected) == 0 && !m.Sender.empty())
                Send(ErrorBytes(NextSerial(), m.Serial, m.Sender, "org.freedesktop.DBus.Error.UnknownMethod",
                                "no objects here"));
            return;
    }
}

std::optional<TBusSession::TClock::time_point> TBusSession::ExpireCalls() {
    const auto now = TClock::now();
    std::vector<TReplyFn> expired;
    std::optional<TClock::time_point> next;
    {
        TLock lock(FCallsMutex);
        for (auto it = FCalls.begin(); it != FCalls.end();) {
            if (it->second.Deadline <= now) {
                expired.push_back(std::move(it->second.Done));
                it = FCalls.erase(it);
                continue;
            }
            if (!next || it->second.Deadline < *next) next = it->second.Deadline;
            ++it;
        }
    }
    const TCallError timed_out{"org.freedesktop.DBus.Error.NoReply", "the call timed out"};
    for (auto& done : expired) done(nullptr, &timed_out);
    return next;
}

void TBusSession::FailCalls(const TCallError& why) {
    std::unordered_map<uint32_t, TPendingCall> failed;
    {
        TLock lock(FCallsMutex);
        failed.swap(FCalls);
    }
    for (auto& [serial, call] : failed) call.Done(nullptr, &why);
}

void TBusSession::Loop() {
    FLoopId = std::this_thread::get_id();
    tLoopThread = true;
    // What the loop has handled since `window` began, and whether it is
    // looking once per period.
    auto window = TClock::now();
    int window_count = 0;
    bool burst = false;
    try {
        while (!FStop) {
            const uint64_t before = FDispatched;
            while (!FStop && ProcessOne()) {
            }
            const int handled = int(FDispatched - before);
            const auto next_deadline = ExpireCalls();
            Drained();
            if (FStop) break;
            // Messages come in a burst (a service relaying many changes at
            // once, or a fast stream of signals): the loop stops waking for each
            // one and looks once per BurstPeriod at what has come meanwhile,
            // until a period brings nothing. The few messages of a request
            // and its signals are no burst.
            const auto now = TClock::now();
            if (now - window >= BurstPeriod) {
                window = now;
                window_count = 0;
            }
            window_count += handled;
            burst = handled > 0 && (burst || window_count >= BurstMessages);
            FLoopWakeAt = INT64_MAX;
            std::chrono::microseconds wait = burst ? BurstPeriod : IdleCheck;
            if (next_deadline) {
                const auto until =
                    std::chrono::duration_cast<std::chrono::microseconds>(*next_deadline - now);
                wait = std::max(std::chrono::microseconds(0), std::min(wait, until));
            }
            FLoopWakeAt =
                std::chrono::duration_cast<std::chrono::nanoseconds>((now + wait).time_since_epoch()).count();
            const bool output = OutputPending();
            pollfd fds[2] = {{FFd, short(POLLIN | (output ? POLLOUT : 0)), 0}, {FWakeFd, POLLIN, 0}};
            if (burst && !output) fds[0].fd = -1;  // not looked at until the period is over
            timespec ts{};
            ts.tv_sec = time_t(wait.count() / 1000000);
            ts.tv_nsec = long(wait.count() % 1000000) * 1000;
            const int r = ppoll(fds, 2, &ts, nullptr);
            if (r < 0 && errno != EINTR) throw TWireError("poll");
            if (fds[1].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] auto n = read(FWakeFd, &count, sizeof count);
            }
            if (fds[0].revents & POLLOUT) FlushOutput();
        }
    } catch (...) {
        // The connection broke: the bus daemon went away.
        FDead = true;
        FailWaiters("the bus connection broke");
        FailCalls({"org.freedesktop.DBus.Error.Disconnected", "the bus connection broke"});
        try {
            FOnLost();
        } catch (...) {
        }
    }
    Drained();
    tLoopThread = false;
    FLoopRunning = false;
}

void TBusSession::CallAsync(const std::string& destination, const std::string& path,
                            const std::string& interface, const std::string& method, const TArgsFn& args,
                            std::chrono::milliseconds timeout, TReplyFn done) {
    auto answer = [done = std::move(done)](const TMessage* reply, const TCallError* error) {
        try {
            done(reply, error);
        } catch (...) {
        }
    };
    if (FDead || FStop) {
        const auto closed = ConnectionClosed();
        answer(nullptr, &closed);
        return;
    }
    std::vector<uint8_t> bytes;
    uint32_t serial = 0;
    try {
        serial = NextSerial();
        bytes = CallBytes(serial, destination, path, interface, method, args);
    } catch (const std::exception& e) {
        const TCallError err{"org.freedesktop.DBus.Error.Failed", e.what()};
        answer(nullptr, &err);
        return;
    }
    const auto deadline = TClock::now() + timeout;
    {
        TLock lock(FCallsMutex);
        FCalls[serial] = TPendingCall{std::move(answer), deadline};
    }
    Send(std::move(bytes));
    if (FDead) {
        // The loop has ended meanwhile: nothing will answer.
        const auto closed = ConnectionClosed();
        if (const TReplyFn lost = TakeCall(serial)) lost(nullptr, &closed);
        return;
    }
    // A call made on another thread whose time-out ends before the loop
    // looks at the connection again shortens the loop's wait.
    if (!IsLoopThread()) {
        const auto ends =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        if (ends < FLoopWakeAt.load()) Wake();
    }
}

void TBusSession::CallAndWait(const std::string& destination, const std::string& path,
                              const std::string& interface, const std::string& method, const TArgsFn& args,
                              std::chrono::milliseconds timeout, const TParseFn& parse) {
    if (IsLoopThread()) throw TCallError{"org.freedesktop.DBus.Error.Failed", "a wait on the loop thread"};
    auto waiter = std::make_shared<TWaiter>();
    {
        TLock lock(FWaitMutex);
        std::erase_if(FWaiters, [](const std::weak_ptr<TWaiter>& w) { return w.expired(); });
        FWaiters.push_back(waiter);
    }
    CallAsync(destination, path, interface, method, args, timeout,
              [waiter, parse](const TMessage* reply, const TCallError* error) {
                  TLock lock(waiter->Mutex);
                  if (waiter->Finished) return;  // the caller stopped waiting
                  if (error != nullptr) {
                      waiter->Error = *error;
                  } else if (parse) {
                      try {
                          parse(*reply);
                      } catch (const TCallError& e) {
                          waiter->Error = e;
                      } catch (const std::exception& e) {
                          waiter->Error = TCallError{"org.freedesktop.DBus.Error.InvalidArgs", e.what()};
                      }
                  }
                  waiter->Finished = true;
                  waiter->Done.notify_all();
              });
    TUniqueLock lock(waiter->Mutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout + WaitMargin;
    while (!waiter->Finished) {
        if (!lock.WaitUntil(waiter->Done, deadline)) break;
    }
    if (!waiter->Finished) {
        waiter->Finished = true;
        waiter->Error = TCallError{"org.freedesktop.DBus.Error.Timeout", method + " timed out"};
    }
    if (waiter->Error) throw *waiter->Error;
}

void TBusSession::FailWaiters(const std::string& why) {
    std::vector<std::shared_ptr<TWaiter>> waiters;
    {
        TLock lock(FWaitMutex);
        for (auto& w : FWaiters)
            if (auto s = w.lock()) waiters.push_back(std::move(s));
        FWaiters.clear();
    }
    for (auto& w : waiters) {
        TLock lock(w->Mutex);
        if (w->Finished) continue;
        w->Error = TCallError{"org.freedesktop.DBus.Error.Disconnected", why};
        w->Finished = true;
        w->Done.notify_all();
    }
}

namespace {
// Gated calls that became ready while this thread was already sending one;
// sent in turn by the outermost send, so a run of failures never recurses.
thread_local int tGateDepth = 0;
thread_local std::deque<std::function<void()>> tGateReady;
}  // namespace

void TBusSession::GatedCallAsync(const std::string& destination, const std::string& path,
                                 const std::string& interface, const std::string& method, TArgsFn args,
                                 std::chrono::milliseconds timeout, TReplyFn done) {
    auto g = std::make_shared<TGated>();
    g->Destination = destination;
    g->Path = path;
    g->Interface = interface;
    g->Method = method;
    g->Args = std::move(args);
    g->Timeout = timeout;
    g->Done = std::move(done);
    {
        TLock lock(FGateMutex);
        if (FGateInFlight >= GateLimit) {
            FGateQueue.push_back(std::move(g));
            return;
        }
        ++FGateInFlight;
    }
    SendGated(std::move(g));
}

void TBusSession::GateDone() {
    std::shared_ptr<TGated> next;
    {
        TLock lock(FGateMutex);
        if (FGateQueue.empty()) {
            if (FGateInFlight > 0) --FGateInFlight;
            return;
        }
        next = std::move(FGateQueue.front());
        FGateQueue.pop_front();
    }
    SendGated(std::move(next));
}

void TBusSession::SendGated(std::shared_ptr<TGated> g) {
    auto send = [this, g] {
        CallAsync(g->Destination, g->Path, g->Interface, g->Method, g->Args, g->Timeout,
                  [this, g](const TMessage* reply, const TCallError* error) {
                      g->Answer(reply, error);
                      GateDone();
                  });
    };
    if (tGateDepth > 0) {
        tGateReady.push_back(std::move(send));
        return;
    }
    ++tGateDepth;
    send();
    while (!tGateReady.empty()) {
        auto next = std::move(tGateReady.front());
        tGateReady.pop_front();
        next();
    }
    --tGateDepth;
}

}  // namespace pelorin::platform::dbus
