// Calls a caller waits for, and the gate that keeps the requests in flight
// within what the bus daemon allows.
#include <condition_variable>

#include "platform/bluez/dbus/bus_session.h"
#include "platform/bluez/dbus/bus_session_internal.h"
#include "platform/radio_threads.h"

namespace pelorin::platform::dbus {

using namespace session;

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
                  {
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
                  }
                  // Once the lock is let go: the caller it wakes does not
                  // wait for it again. (The waiter lives in this handler.)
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

void TBusSession::FailGated() {
    std::deque<std::shared_ptr<TGated>> queued;
    {
        TLock lock(FGateMutex);
        queued.swap(FGateQueue);
    }
    const auto closed = ConnectionClosed();
    for (auto& g : queued) g->Answer(nullptr, &closed);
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
