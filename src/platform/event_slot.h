// One-handler event slots for the platform's events.
//
// A slot holds at most one handler (a receiver and a function); assigning
// replaces it. A receiver that goes away calls Detach first: from then on it
// is never called, and Detach waits for calls into it that are running on
// other threads. It never waits for a call on its own thread, which is how a
// host may free an object from inside that object's own callback. A handler
// says with LeaveReceiver that it no longer touches its receiver, just before
// it calls the host; inside an event handler, Detach does not wait for such a
// call, since the host code on the other thread may be waiting for this one
// (two callbacks of one object that both start a run or both free it). No
// lock is held while a handler runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/thread_safety.h"

namespace pelorin::platform {

namespace detail {
inline thread_local int RaiseDepth = 0;  // handlers running on this thread
// A radio thread's published copy of RaiseDepth (radio_threads.h), or null.
inline thread_local std::atomic<int>* PublishedRaiseDepth = nullptr;
// The call this thread is running, for LeaveReceiver: its slot and the flag
// that tells other threads it has left its receiver.
struct TCurrentCall {
    void (*Leave)(void* slot, std::atomic<bool>* left) = nullptr;
    void* Slot = nullptr;
    std::atomic<bool>* Left = nullptr;
};
inline thread_local TCurrentCall CurrentCall;
}  // namespace detail

// True while this thread runs an event handler (of any slot). Code that waits
// for another thread's handler skips the wait then, since that handler may be
// waiting for this one.
inline bool InsideEvent() {
    return detail::RaiseDepth > 0;
}

// Called by a handler once it no longer touches its receiver (just before it
// calls the host): a Detach of that receiver on another thread stops waiting
// for this call. Outside a handler, or a second time, it does nothing.
inline void LeaveReceiver() {
    auto& call = detail::CurrentCall;
    if (call.Leave == nullptr) return;
    auto leave = call.Leave;
    call.Leave = nullptr;
    leave(call.Slot, call.Left);
}

template <class... Args>
class TEventSlot {
   public:
    using THandlerFn = void (*)(void* receiver, Args... args);

    TEventSlot() = default;
    TEventSlot(const TEventSlot&) = delete;
    TEventSlot& operator=(const TEventSlot&) = delete;

    void Assign(void* receiver, THandlerFn fn) {
        TLock lock(FMutex);
        FHandler = {receiver, fn};
    }

    // Binds a member function: slot.Bind<&TClass::Method>(object).
    template <auto Method, class TReceiver>
    void Bind(TReceiver* receiver) {
        Assign(receiver, [](void* r, Args... args) { (static_cast<TReceiver*>(r)->*Method)(args...); });
    }

    void Clear() {
        TLock lock(FMutex);
        FHandler = {};
    }

    bool IsAssigned() const {
        TLock lock(FMutex);
        return FHandler.Fn != nullptr;
    }

    bool IsAssignedTo(const void* receiver) const {
        TLock lock(FMutex);
        return FHandler.Fn != nullptr && FHandler.Receiver == receiver;
    }

    // Clears the slot if it holds a handler of `receiver`, then waits until no
    // call into `receiver` runs on another thread. A call that has left its
    // receiver (it is running host code) is waited for only when
    // `wait_for_host_code`; by default that is so except inside an event
    // handler, where that host code may be waiting for this thread.
    void Detach(const void* receiver) { Detach(receiver, !InsideEvent()); }
    void Detach(const void* receiver, bool wait_for_host_code) {
        TUniqueLock lock(FMutex);
        if (FHandler.Receiver == receiver) FHandler = {};
        AwaitLocked(lock, receiver, wait_for_host_code);
    }

    // Waits until no call into `receiver` that still touches it (one that
    // has not left its receiver) runs on another thread; the slot stays as
    // it is.
    void AwaitCallsInto(const void* receiver) {
        TUniqueLock lock(FMutex);
        AwaitLocked(lock, receiver, false);
    }

    // Calls the handler, if any. Exceptions of the handler pass to the caller.
    void Raise(Args... args) {
        RaiseEntered([] {}, args...);
    }

    // Raise, calling `entered()` once the call counts as running (a Detach
    // from then on waits for it) and before the handler runs, or once no
    // handler was found.
    template <class TEntered>
    void RaiseEntered(TEntered&& entered, Args... args) {
        THandler h;
        const auto self = std::this_thread::get_id();
        // Outlives the call's entry in FCalls (the entry goes in ~TLeave).
        std::atomic<bool> left{false};
        {
            TLock lock(FMutex);
            h = FHandler;
            if (h.Fn != nullptr) FCalls.push_back({h.Receiver, self, &left});
        }
        entered();
        if (h.Fn == nullptr) return;
        struct TLeave {
            TEventSlot& Slot;
            void* Receiver;
            std::thread::id Thread;
            detail::TCurrentCall Outer;
            ~TLeave() {
                detail::CurrentCall = Outer;
                if (auto* published = detail::PublishedRaiseDepth) published->fetch_sub(1);
                --detail::RaiseDepth;
                Slot.Leave(Receiver, Thread);
            }
        } leave{*this, h.Receiver, self, detail::CurrentCall};
        ++detail::RaiseDepth;
        if (auto* published = detail::PublishedRaiseDepth) published->fetch_add(1);
        detail::CurrentCall = {&TEventSlot::MarkLeft, this, &left};
        h.Fn(h.Receiver, args...);
    }

   private:
    struct THandler {
        void* Receiver = nullptr;
        THandlerFn Fn = nullptr;
    };
    struct TCall {
        const void* Receiver;
        std::thread::id Thread;
        const std::atomic<bool>* Left;  // the handler no longer touches the receiver
    };

    // The call whose flag `left` is no longer touches its receiver. Without a
    // lock unless a Detach waits: the flag is stored before FWaiting is read,
    // and a Detach counts itself in FWaiting before it reads the flags, so
    // either it sees the flag or this sees it waiting and wakes it.
    static void MarkLeft(void* slot, std::atomic<bool>* left) {
        auto& self = *static_cast<TEventSlot*>(slot);
        left->store(true);
        if (self.FWaiting.load() == 0) return;
        TLock lock(self.FMutex);
        self.FDone.notify_all();
    }

    void AwaitLocked(TUniqueLock& lock, const void* receiver, bool count_left) REQUIRES(FMutex) {
        FWaiting.fetch_add(1);
        while (RunningElsewhereLocked(receiver, count_left)) lock.Wait(FDone);
        FWaiting.fetch_sub(1);
    }

    // True while a call into `receiver` runs on a thread other than this one
    // (one that has left its receiver only when `count_left`).
    bool RunningElsewhereLocked(const void* receiver, bool count_left) const REQUIRES(FMutex) {
        const auto self = std::this_thread::get_id();
        return std::any_of(FCalls.begin(), FCalls.end(), [&](const TCall& c) {
            return c.Receiver == receiver && c.Thread != self && (count_left || !c.Left->load());
        });
    }

    void Leave(const void* receiver, std::thread::id thread) {
        TLock lock(FMutex);
        auto it = std::find_if(FCalls.begin(), FCalls.end(),
                               [&](const TCall& c) { return c.Receiver == receiver && c.Thread == thread; });
        if (it != FCalls.end()) FCalls.erase(it);
        if (FWaiting.load() > 0) FDone.notify_all();
    }

    mutable TMutex FMutex;
    std::condition_variable FDone;  // a call ended while a Detach waits
    THandler FHandler GUARDED_BY(FMutex);
    std::vector<TCall> FCalls GUARDED_BY(FMutex);  // calls running now, with their threads
    std::atomic<int> FWaiting{0};                  // threads inside Detach
};

}  // namespace pelorin::platform
