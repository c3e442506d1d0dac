// The socket pump: the loop thread, which reads what the bus sends, hands
// each message over in place and sends what the socket did not take at once.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bluez/dbus/bus_session.h"
#include "platform/bluez/dbus/bus_session_internal.h"
#include "platform/bluez/dbus/bus_test_hooks.h"

namespace pelorin::platform::dbus {

using namespace session;

namespace {

thread_local bool tLoopThread = false;

}  // namespace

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

void TBusSession::Loop() {
    FLoopId = std::this_thread::get_id();
    tLoopThread = true;
    // What the loop has handled since `window` began, and whether it is
    // looking once per period.
    auto window = TClock::now();
    int window_count = 0;
    bool burst = false;
    bool woke_on_time = false;
    try {
        while (!FStop) {
            const uint64_t before = FDispatched;
            while (!FStop && ProcessOne()) {
            }
            const int handled = int(FDispatched - before);
            // From before it looks at the time-outs until it has planned its
            // sleep, the loop has no wake time: a call registered meanwhile,
            // which it does not see, wakes it.
            FLoopWakeAt = INT64_MAX;
            const auto next_deadline = ExpireCalls();
            if (const auto hook = LoopPlansItsSleepHook.load()) hook(woke_on_time);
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
            woke_on_time = r == 0;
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

}  // namespace pelorin::platform::dbus
