// The radio's threads and the count of queued radio work, for every back end.
//
// Every radio thread is made by SpawnRadioThread: it counts as running from
// before it starts until its body and everything the body captured are gone.
// While it raises an event (event_slot.h) it counts as inside one, so that a
// stop of the radio never waits for a thread that is running host code: that
// host code may be waiting for the thread that stops the radio.
//
// Queued work is counted from the moment it is posted until its handler has
// returned; WaitForIdle waits until none is left.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace pelorin::platform {

// A radio thread, whether its body has finished, and whether it is raising an
// event now.
struct TRadioThread {
    struct TState {
        std::atomic<bool> Finished{false};
        std::atomic<int> RaiseDepth{0};
    };
    std::thread Thread;
    std::shared_ptr<TState> State;
};

// Starts a radio thread running `body`. Whatever `body` throws is dropped.
TRadioThread SpawnRadioThread(std::function<void()> body);

// True on a thread made by SpawnRadioThread.
bool IsRadioThread();

// Radio threads alive now.
int RunningRadioThreads();

// Joins the threads of `threads` that may be joined and removes them from
// it: never the calling thread, never one that is raising an event, and
// unfinished ones only when `join_unfinished`. The threads left in the
// vector are to be joined later.
void JoinRadioThreads(std::vector<TRadioThread>& threads, bool join_unfinished);

// Detaches every thread (used only when the radio itself is freed, at
// unload, where no join may wait).
void DetachRadioThreads(std::vector<TRadioThread>& threads);

// Counting of queued radio work.
void WorkPosted(int64_t count);
void WorkDone(int64_t count);
// True once no posted work is left, false when `deadline_ms` passed first.
bool WaitForIdle(uint32_t deadline_ms);

}  // namespace pelorin::platform
