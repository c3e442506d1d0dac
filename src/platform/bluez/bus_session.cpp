#include "platform/bluez/bus_session.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <optional>

#include "platform/radio_threads.h"

namespace pelorin::platform::bluez {

namespace {

// Added to a call's own time-out in CallAndWait, so that the bus library's time-out error normally
// arrives first: a 10 s call is waited for up to 12 s.
constexpr auto WaitMargin = std::chrono::seconds(2);

// How long the loop leaves messages of a burst waiting (and how close two
// messages must come to count as a burst): what a burst of signals adds to
// their latency, against one wake-up of the loop and one of the event thread
// per period instead of per message.
// The longest the loop sleeps: it looks at the connection at least this
// often, so that a call made on another thread with a longer time-out need
// not wake it to have its time-out watched.
constexpr std::chrono::microseconds IdleCheck{1000000};

// A burst: this many messages within a period.
constexpr int BurstMessages = 8;
constexpr std::chrono::microseconds BurstPeriod{2000};

thread_local bool tLoopThread = false;

TCallError FromSdbus(const sdbus::Error& e) {
    return {e.getName(), e.getMessage()};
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
// The bus library may keep the call's reply handler, and with it this
// object, for a while after the answer: the count ends with the answer, and
// what the answer held (the request's device, its characteristic) goes with
// it.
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

    void Answer(sdbus::MethodReply* reply, const TCallError* error) {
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
        FConnection = sdbus::createSystemBusConnection();
        for (const auto& rule : match_rules) {
            FMatches.push_back(FConnection->addMatch(rule, [this](sdbus::Message& msg) {
                try {
                    FOnSignal(msg);
                } catch (...) {
                }
            }));
        }
    } catch (const sdbus::Error& e) {
        FMatches.clear();
        FConnection.reset();
        throw FromSdbus(e);
    }
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0) {
        FMatches.clear();
        FConnection.reset();
        throw TCallError{"org.pelorin.Error.Failed", "eventfd"};
    }
}

TBusSession::~TBusSession() {
    Stop();
    // The loop has ended by now. Matches and proxies refer to the connection and must go before
    // it.
    FMatches.clear();
    FProxies.clear();
    FConnection.reset();
    if (FWakeFd >= 0) close(FWakeFd);
}

void TBusSession::Start() {
    // Set before the thread exists, so LoopRunning() is already true when Start returns.
    FLoopRunning = true;
    FLoop = std::thread([this] { Loop(); });
}

void TBusSession::Stop() {
    FStop = true;
    Wake();
    if (FLoop.joinable() && FLoop.get_id() != std::this_thread::get_id()) FLoop.join();
    FDead = true;
    FailWaiters("the bus connection is closed");
    // Requests still waiting at the gate or unanswered get their failure now.
    std::deque<std::shared_ptr<TGated>> queued;
    {
        TLock lock(FGateMutex);
        queued.swap(FGateQueue);
    }
    const TCallError closed{"org.freedesktop.DBus.Error.Disconnected", "the bus connection is closed"};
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

void TBusSession::Loop() {
    FLoopId = std::this_thread::get_id();
    tLoopThread = true;
    using TClock = std::chrono::steady_clock;
    // What the loop has handled since `window` began, and whether it is
    // looking once per period.
    auto window = TClock::time_point::min();
    int window_count = 0;
    bool burst = false;
    try {
        while (!FStop) {
            int handled = 0;
            while (!FStop && FConnection->processPendingRequest()) ++handled;
            Drained();
            if (FStop) break;
            // Messages come in a burst (BlueZ relaying a scan of a busy room,
            // or a device notifying fast): the loop stops waking for each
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
            const auto data = FConnection->getEventLoopPollData();
            auto wait = data.getRelativeTimeout();
            pollfd fds[2] = {{data.fd, data.events, 0}, {FWakeFd, POLLIN, 0}};
            if (burst) {
                fds[0].fd = -1;  // not looked at until the period is over
                if (!wait || *wait > BurstPeriod) wait = BurstPeriod;
            } else if (!wait || *wait > IdleCheck) {
                wait = IdleCheck;
            }
            FLoopWakeAt = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              (TClock::now() + *wait).time_since_epoch())
                              .count();
            timespec ts{};
            if (wait) {
                ts.tv_sec = time_t(wait->count() / 1000000);
                ts.tv_nsec = long(wait->count() % 1000000) * 1000;
            }
            const int r = ppoll(fds, 2, wait ? &ts : nullptr, nullptr);
            if (r < 0 && errno != EINTR)
                throw sdbus::Error("org.freedesktop.DBus.Error.Disconnected", "poll");
            if (fds[1].revents & POLLIN) {
                uint64_t count;
                [[maybe_unused]] auto n = read(FWakeFd, &count, sizeof count);
            }
        }
    } catch (...) {
        // The connection broke: the bus daemon went away.
        FDead = true;
        FailWaiters("the bus connection broke");
        try {
            FOnLost();
        } catch (...) {
        }
    }
    Drained();
    tLoopThread = false;
    FLoopRunning = false;
}

sdbus::IProxy& TBusSession::ProxyFor(const std::string& destination, const std::string& path) {
    TLock lock(FProxyMutex);
    auto& slot = FProxies[{destination, path}];
    if (!slot) slot = sdbus::createProxy(*FConnection, destination, path);
    return *slot;
}

void TBusSession::CallAsync(const std::string& destination, const std::string& path,
                            const std::string& interface, const std::string& method, const TArgsFn& args,
                            std::chrono::milliseconds timeout, TReplyFn done) {
    auto answer = [done = std::move(done)](sdbus::MethodReply* reply, const TCallError* error) {
        try {
            done(reply, error);
        } catch (...) {
        }
    };
    if (FDead || FStop) {
        const TCallError closed{"org.freedesktop.DBus.Error.Disconnected", "the bus connection is closed"};
        answer(nullptr, &closed);
        return;
    }
    try {
        auto& proxy = ProxyFor(destination, path);
        auto call = proxy.createMethodCall(interface, method);
        if (args) args(call);
        const auto usec = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
        (void)proxy.callMethod(
            call,
            [answer](sdbus::MethodReply& reply, const sdbus::Error* error) {
                if (error != nullptr && error->isValid()) {
                    const auto e = FromSdbus(*error);
                    answer(nullptr, &e);
                } else {
                    answer(&reply, nullptr);
                }
            },
            usec);
    } catch (const sdbus::Error& e) {
        const auto err = FromSdbus(e);
        answer(nullptr, &err);
        return;
    } catch (const std::exception& e) {
        const TCallError err{"org.freedesktop.DBus.Error.Failed", e.what()};
        answer(nullptr, &err);
        return;
    }
    // A call made on another thread whose time-out ends before the loop
    // looks at the connection again shortens the loop's wait.
    if (!IsLoopThread()) {
        const auto ends = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              (std::chrono::steady_clock::now() + timeout).time_since_epoch())
                              .count();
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
              [waiter, parse](sdbus::MethodReply* reply, const TCallError* error) {
                  TLock lock(waiter->Mutex);
                  if (waiter->Finished) return;  // the caller stopped waiting
                  if (error != nullptr) {
                      waiter->Error = *error;
                  } else if (parse) {
                      try {
                          parse(*reply);
                      } catch (const sdbus::Error& e) {
                          waiter->Error = FromSdbus(e);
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
                  [this, g](sdbus::MethodReply* reply, const TCallError* error) {
                      // Answers before freeing the slot, so a request issued from within the
                      // callback still counts this one as in flight.
                      g->Answer(reply, error);
                      GateDone();
                  });
    };
    // On a dead connection CallAsync answers at once, which leads through GateDone back here. With
    // three queued requests the nested sends are deferred and the loop below issues them one by
    // one at constant stack depth.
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

}  // namespace pelorin::platform::bluez
