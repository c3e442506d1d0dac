// One-handler event slots for the platform's events.
//
// A slot holds at most one handler (a receiver and a function); assigning
// replaces it. A receiver that goes away calls Detach first: from then on it
// is never called, and Detach waits for calls into it that are running on
// other threads. It never waits for a call on its own thread, which is how a
// host may free an object from inside that object's own callback. No lock is
// held while a handler runs.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/thread_safety.h"

namespace pelorin::platform {

namespace detail {
inline thread_local int RaiseDepth = 0;  // handlers running on this thread
}  // namespace detail

// True while this thread runs an event handler (of any slot). Code that waits
// for another thread's handler skips the wait then, since that handler may be
// waiting for this one.
inline bool InsideEvent() {
    return detail::RaiseDepth > 0;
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
    // call into `receiver` is running on another thread.
    void Detach(const void* receiver) {
        TUniqueLock lock(FMutex);
        if (FHandler.Receiver == receiver) FHandler = {};
        ++FWaiting;
        while (RunningElsewhereLocked(receiver)) lock.Wait(FDone);
        --FWaiting;
    }

    // Calls the handler, if any. Exceptions of the handler pass to the caller.
    void Raise(Args... args) {
        THandler h;
        const auto self = std::this_thread::get_id();
        {
            TLock lock(FMutex);
            h = FHandler;
            if (h.Fn == nullptr) return;
            FCalls.push_back({h.Receiver, self});
        }
        struct TLeave {
            TEventSlot& Slot;
            void* Receiver;
            std::thread::id Thread;
            ~TLeave() {
                --detail::RaiseDepth;
                Slot.Leave(Receiver, Thread);
            }
        } leave{*this, h.Receiver, self};
        ++detail::RaiseDepth;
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
    };

    // True while a call into `receiver` runs on a thread other than this one.
    bool RunningElsewhereLocked(const void* receiver) const REQUIRES(FMutex) {
        const auto self = std::this_thread::get_id();
        return std::any_of(FCalls.begin(), FCalls.end(),
                           [&](const TCall& c) { return c.Receiver == receiver && c.Thread != self; });
    }

    void Leave(const void* receiver, std::thread::id thread) {
        TLock lock(FMutex);
        auto it = std::find_if(FCalls.begin(), FCalls.end(),
                               [&](const TCall& c) { return c.Receiver == receiver && c.Thread == thread; });
        if (it != FCalls.end()) FCalls.erase(it);
        if (FWaiting > 0) FDone.notify_all();
    }

    mutable TMutex FMutex;
    std::condition_variable FDone;  // a call ended while a Detach waits
    THandler FHandler GUARDED_BY(FMutex);
    std::vector<TCall> FCalls GUARDED_BY(FMutex);  // calls running now, with their threads
    int FWaiting GUARDED_BY(FMutex) = 0;           // threads inside Detach
};

}  // namespace pelorin::platform
