// One connection to the system bus with an event-loop thread of its own.
//
// The loop reads what the bus sends in large pieces and hands each message
// over in place. Every signal handler and every reply callback runs on the
// loop thread: they must be short, and a message they are given lives only
// as long as the call. Calls that wait for their answer are async calls plus
// a wait on the caller's thread, so the loop keeps dispatching while a
// caller waits; they must never be made on the loop thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/bluez/dbus/dbus_message.h"
#include "platform/thread_safety.h"

namespace pelorin::platform::dbus {

// A D-Bus error answer (or a failure to send, or a time-out, or a reply of
// the wrong shape), with its D-Bus error name.
struct TCallError {
    std::string Name;
    std::string Message;
};

class TBusSession;

// Where sessions go to end off their loop threads: a thread cannot join
// itself, and a session freed on its loop thread would leave that thread
// running in freed memory. The yard holds the sessions its owner retired
// (replaced, with their loops perhaps still running) and those whose last
// reference went on their own loop thread, and ends them (stops the loop,
// joins it, lets the session go) on a thread of another kind.
class TBusSessionYard {
   public:
    TBusSessionYard() = default;
    ~TBusSessionYard();  // clears; never on a loop thread
    TBusSessionYard(const TBusSessionYard&) = delete;
    TBusSessionYard& operator=(const TBusSessionYard&) = delete;

    // Keeps `session` until its loop has ended.
    void Retire(std::shared_ptr<TBusSession> session);
    // Lets go the sessions whose loop has ended; never waits. Does nothing on
    // a loop thread.
    void Reap();
    // Ends every session here, waiting for their loops to end. Does nothing
    // on a loop thread.
    void Clear();
    // Whether a session is here (its loop thread may still run).
    bool Holding() const;

   private:
    friend class TBusSession;
    void Park(TBusSession* session);

    mutable TMutex FMutex;
    std::vector<std::shared_ptr<TBusSession>> FRetired GUARDED_BY(FMutex);
    std::vector<TBusSession*> FParked GUARDED_BY(FMutex);
};

// A session exists only as a std::shared_ptr made by Open, whose deleter
// never frees it on its own loop thread: there it parks the session in its
// yard instead. So any reference may be the last, on any thread.
class TBusSession {
   public:
    // Runs on the loop thread for every signal the session's matches select.
    using TSignalFn = std::function<void(const TMessage&)>;
    // Runs on the loop thread when the connection breaks (the bus went away).
    using TLostFn = std::function<void()>;
    // Runs on the loop thread whenever it has handled everything that has
    // arrived, before it sleeps, and when it ends.
    using TDrainedFn = std::function<void()>;
    // Writes a method call's arguments.
    using TArgsFn = std::function<void(TWireWriter&)>;
    // The answer of an async call: `reply` set on success, else `error`. Runs
    // on the loop thread, or on the issuing thread when the call could not be
    // sent at all.
    using TReplyFn = std::function<void(const TMessage* reply, const TCallError* error)>;
    // Reads a successful reply; runs on the loop thread; may throw.
    using TParseFn = std::function<void(const TMessage&)>;

    // Connects to the system bus, says hello and adds the match rules, all
    // within `setup_timeout`. `yard` outlives the session. Throws TCallError.
    static std::shared_ptr<TBusSession> Open(TBusSessionYard& yard, std::chrono::milliseconds setup_timeout,
                                             const std::vector<std::string>& match_rules, TSignalFn on_signal,
                                             TLostFn on_lost, TDrainedFn on_drained = {});
    TBusSession(const TBusSession&) = delete;
    TBusSession& operator=(const TBusSession&) = delete;

    // Starts the loop thread.
    void Start();
    // Ends the loop thread (joins it; never on it: checked) and fails every
    // call still waiting. Further calls fail at once.
    void Stop();

    bool IsAlive() const { return !FDead.load(); }
    // True on the loop thread of any session.
    static bool OnLoopThread();
    bool LoopRunning() const { return FLoopRunning.load(); }

    // Sends a call and waits for its answer; `parse` reads it on the loop
    // thread (in order with the signals around it). Throws TCallError.
    void CallAndWait(const std::string& destination, const std::string& path, const std::string& interface,
                     const std::string& method, const TArgsFn& args, std::chrono::milliseconds timeout,
                     const TParseFn& parse);

    // Sends a call and returns; `done` runs once with the answer. Requests
    // that go through the gate never have more than GateLimit answers
    // outstanding; the rest wait in order and are sent as answers come in.
    // The bus daemon refuses a connection more than 128 outstanding replies.
    void GatedCallAsync(const std::string& destination, const std::string& path, const std::string& interface,
                        const std::string& method, TArgsFn args, std::chrono::milliseconds timeout,
                        TReplyFn done);

   private:
    friend class TBusSessionYard;
    // The deleter of every reference to a session.
    struct TRelease {
        TBusSessionYard* Yard;
        void operator()(TBusSession* session) const;
    };

    TBusSession(std::chrono::milliseconds setup_timeout, const std::vector<std::string>& match_rules,
                TSignalFn on_signal, TLostFn on_lost, TDrainedFn on_drained);
    // Never on the session's own loop thread (TRelease sees to it).
    ~TBusSession();

    struct TWaiter;
    struct TGated;
    struct TPendingCall {
        TReplyFn Done;
        std::chrono::steady_clock::time_point Deadline;
    };
    using TClock = std::chrono::steady_clock;
    static constexpr size_t GateLimit = 64;

    bool IsLoopThread() const { return std::this_thread::get_id() == FLoopId.load(); }
    // Sends a call and returns; `done` runs once with the answer.
    void CallAsync(const std::string& destination, const std::string& path, const std::string& interface,
                   const std::string& method, const TArgsFn& args, std::chrono::milliseconds timeout,
                   TReplyFn done);

    // Before the loop runs: a call answered by `deadline` (what else comes
    // meanwhile is kept for the loop).
    void CallDuringSetup(const std::string& destination, const std::string& path,
                         const std::string& interface, const std::string& method, const TArgsFn& args,
                         TClock::time_point deadline);
    // Sends a message's bytes, in the order of the calls; what the socket
    // does not take now the loop sends later.
    void Send(std::vector<uint8_t> bytes);
    void FlushOutput();
    bool OutputPending();
    // The loop's steps: hands over one message received whole, or reads
    // what has come; false when there is nothing to do. Throws when the
    // connection broke.
    bool ProcessOne();
    bool ReadMore();
    // The next message received whole, taken from what has come; false
    // while none is. Throws when the bytes begin no message.
    bool TakeBuffered(const uint8_t*& at, size_t& size);
    // The reply handler of the call `serial`, taken from those waiting;
    // empty when it is not waiting (timed out, or not ours).
    TReplyFn TakeCall(uint32_t serial);
    void Dispatch(const TMessage& m);
    uint32_t NextSerial();
    // Fails the calls whose time-out has ended; when the next one ends.
    std::optional<TClock::time_point> ExpireCalls();
    void FailCalls(const TCallError& why);

    void Loop();
    void Drained();
    void Wake();
    void FailWaiters(const std::string& why);
    // Fails the requests still waiting at the gate.
    void FailGated();
    void GateDone();
    void SendGated(std::shared_ptr<TGated> g);

    int FFd = -1;
    std::atomic<uint32_t> FSerial{0};
    uint64_t FDispatched = 0;  // messages handed over, counted on the loop thread
    // What has come from the bus and is not yet handed over: the bytes from
    // FInBegin to FInEnd of FIn. The loop's alone once it runs.
    std::vector<uint8_t> FIn;
    size_t FInBegin = 0, FInEnd = 0;
    // Messages that came while the session was set up, for the loop.
    std::deque<std::vector<uint8_t>> FEarly;

    TMutex FOutMutex;
    std::vector<uint8_t> FOut GUARDED_BY(FOutMutex);  // bytes the socket has not taken yet
    size_t FOutSent GUARDED_BY(FOutMutex) = 0;

    TMutex FCallsMutex;
    std::unordered_map<uint32_t, TPendingCall> FCalls GUARDED_BY(FCallsMutex);  // by serial

    TSignalFn FOnSignal;
    TLostFn FOnLost;
    TDrainedFn FOnDrained;
    int FWakeFd = -1;

    std::thread FLoop;
    std::atomic<std::thread::id> FLoopId{};
    std::atomic<bool> FStop{false};
    std::atomic<bool> FDead{false};
    std::atomic<bool> FLoopRunning{false};
    // When the loop, asleep or about to sleep, looks at the connection next
    // at the latest (steady-clock nanoseconds; the maximum from before it
    // looks at the calls' time-outs until it has planned its sleep): a call
    // whose time-out ends before it wakes the loop.
    std::atomic<int64_t> FLoopWakeAt{INT64_MAX};

    TMutex FWaitMutex;
    std::vector<std::weak_ptr<TWaiter>> FWaiters GUARDED_BY(FWaitMutex);  // calls a caller waits for

    // The gate: requests sent and not yet answered, and those waiting to be sent.
    TMutex FGateMutex;
    size_t FGateInFlight GUARDED_BY(FGateMutex) = 0;
    std::deque<std::shared_ptr<TGated>> FGateQueue GUARDED_BY(FGateMutex);
};

}  // namespace pelorin::platform::dbus
