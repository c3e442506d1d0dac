// Threads of the virtual radio and the count of queued events.
//
// Every radio thread is made by SpawnRadioThread: it counts as running from
// before it starts until its body and everything the body captured are gone.
// Queued work is counted from the moment it is posted until its handler has
// returned, which is what PelorinSim_WaitIdle waits for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pelorin::platform::sim {

// A radio thread and whether its body has finished.
struct TRadioThread {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Finished;
};

// Starts a radio thread running `body`. Whatever `body` throws is dropped.
TRadioThread SpawnRadioThread(std::function<void()> body);

// True on a thread made by SpawnRadioThread.
bool IsRadioThread();

// Radio threads alive now.
int RunningRadioThreads();

// Joins the threads of `threads` that may be joined and removes them: never
// the calling thread, and unfinished ones only when `join_unfinished`.
// Threads left in the vector are to be joined later.
void JoinRadioThreads(std::vector<TRadioThread>& threads, bool join_unfinished);

// Detaches threads whose bodies have finished (used only when the radio is
// freed, where no join may wait).
void DetachRadioThreads(std::vector<TRadioThread>& threads);

// Counting of queued events.
void WorkPosted(int64_t count);
void WorkDone(int64_t count);
// True once no posted work is left, false when `deadline_ms` passed first.
bool WaitForIdle(uint32_t deadline_ms);

// A FIFO of tasks served by a fixed number of radio threads, started on the
// first post after construction or Stop.
class TTaskQueue {
   public:
    using TTask = std::function<void()>;

    explicit TTaskQueue(unsigned workers) : FWorkers(workers) {}
    TTaskQueue(const TTaskQueue&) = delete;
    TTaskQueue& operator=(const TTaskQueue&) = delete;
    ~TTaskQueue();

    void Post(TTask task);
    // Drops the queued tasks and tells the workers to end after the task they
    // are running; moves their thread objects to `stopped`.
    void Stop(std::vector<TRadioThread>& stopped);

   private:
    void Serve(uint64_t generation);

    const unsigned FWorkers;
    std::mutex FMutex;
    std::condition_variable FReady;
    std::deque<TTask> FTasks;
    uint64_t FGeneration = 0;
    std::vector<TRadioThread> FThreads;
};

}  // namespace pelorin::platform::sim
