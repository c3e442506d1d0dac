// Lock rules that the compiler checks.
//
// A field names the lock that guards it (GUARDED_BY), a function that must
// be called with a lock held says so (REQUIRES), and clang's -Wthread-safety
// then checks every access and every call. Other compilers see empty macros.
//
// libstdc++'s std::mutex and std::shared_mutex carry no annotations, so the
// library's own locks are TMutex and TSharedMutex, held for a scope by TLock
// (exclusive), TSharedLock (shared) or TUniqueLock (exclusive, and able to
// wait on a std::condition_variable). TStdMutex is a plain std::mutex that
// the analysis knows as a lock: for a lock that code without annotations
// also takes through std::lock_guard and std::unique_lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define PELORIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PELORIN_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(x) PELORIN_THREAD_ANNOTATION(capability(x))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY PELORIN_THREAD_ANNOTATION(scoped_lockable)
// The field is read and written only with the lock held.
#define GUARDED_BY(x) PELORIN_THREAD_ANNOTATION(guarded_by(x))
// What the pointer points to is read and written only with the lock held.
#define PT_GUARDED_BY(x) PELORIN_THREAD_ANNOTATION(pt_guarded_by(x))
// Lock order: this lock is taken before (after) the named ones.
#define ACQUIRED_BEFORE(...) PELORIN_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) PELORIN_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The caller holds the locks (exclusively; at least shared).
#define REQUIRES(...) PELORIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) PELORIN_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The function takes the locks and returns with them held.
#define ACQUIRE(...) PELORIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) PELORIN_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// The function releases locks that the caller held.
#define RELEASE(...) PELORIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) PELORIN_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) PELORIN_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// The function takes the locks when it returns the given value.
#define TRY_ACQUIRE(...) PELORIN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) PELORIN_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
// The caller must not hold the locks (the function takes them itself).
#define EXCLUDES(...) PELORIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function checks at run time that the lock is held.
#define ASSERT_CAPABILITY(x) PELORIN_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) PELORIN_THREAD_ANNOTATION(assert_shared_capability(x))
// The function returns a reference to the named lock.
#define RETURN_CAPABILITY(x) PELORIN_THREAD_ANNOTATION(lock_returned(x))
// The function's body is not checked.
#define NO_THREAD_SAFETY_ANALYSIS PELORIN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace pelorin {

// std::mutex, known to the analysis as a lock. TLock and TUniqueLock hold
// it; std::lock_guard and std::unique_lock take it too, unseen by the
// analysis.
typedef std::mutex TStdMutex CAPABILITY("mutex");

// A mutex. The member names are the standard ones, so std::scoped_lock and
// std::condition_variable_any take it as well.
class CAPABILITY("mutex") TMutex {
   public:
    TMutex() = default;
    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

    void lock() ACQUIRE() { FMutex.lock(); }
    void unlock() RELEASE() { FMutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return FMutex.try_lock(); }

   private:
    friend class TUniqueLock;
    std::mutex FMutex;
};

// A reader-writer mutex: one writer or many readers.
class CAPABILITY("mutex") TSharedMutex {
   public:
    TSharedMutex() = default;
    TSharedMutex(const TSharedMutex&) = delete;
    TSharedMutex& operator=(const TSharedMutex&) = delete;

    void lock() ACQUIRE() { FMutex.lock(); }
    void unlock() RELEASE() { FMutex.unlock(); }
    void lock_shared() ACQUIRE_SHARED() { FMutex.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { FMutex.unlock_shared(); }

   private:
    std::shared_mutex FMutex;
};

// Holds `mutex` exclusively for its scope: TLock lock(FMutex);
template <class TLockable>
class SCOPED_CAPABILITY TLock {
   public:
    explicit TLock(TLockable& mutex) ACQUIRE(mutex) : FMutex(mutex) { FMutex.lock(); }
    ~TLock() RELEASE() { FMutex.unlock(); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

   private:
    TLockable& FMutex;
};

// Holds a reader-writer mutex shared for its scope.
class SCOPED_CAPABILITY TSharedLock {
   public:
    explicit TSharedLock(TSharedMutex& mutex) ACQUIRE_SHARED(mutex) : FMutex(mutex) { FMutex.lock_shared(); }
    ~TSharedLock() RELEASE() { FMutex.unlock_shared(); }
    TSharedLock(const TSharedLock&) = delete;
    TSharedLock& operator=(const TSharedLock&) = delete;

   private:
    TSharedMutex& FMutex;
};

// Holds a mutex exclusively for its scope, and waits on a condition
// variable: the wait releases the mutex and holds it again before it
// returns. A condition that reads guarded fields is tested in the caller's
// own loop, where the analysis sees the mutex held:
//
//   TUniqueLock lock(FMutex);
//   while (!FDone) lock.Wait(FChanged);
class SCOPED_CAPABILITY TUniqueLock {
   public:
    explicit TUniqueLock(TMutex& mutex) ACQUIRE(mutex) : FLock(mutex.FMutex) {}
    explicit TUniqueLock(TStdMutex& mutex) ACQUIRE(mutex) : FLock(mutex) {}
    ~TUniqueLock() RELEASE() {}
    TUniqueLock(const TUniqueLock&) = delete;
    TUniqueLock& operator=(const TUniqueLock&) = delete;

    void Wait(std::condition_variable& condition) { condition.wait(FLock); }
    // False when `deadline` passed first.
    template <class TClock, class TDuration>
    bool WaitUntil(std::condition_variable& condition,
                   const std::chrono::time_point<TClock, TDuration>& deadline) {
        return condition.wait_until(FLock, deadline) == std::cv_status::no_timeout;
    }

   private:
    std::unique_lock<std::mutex> FLock;
};

}  // namespace pelorin
