/*
 * Runs posted tasks on one background thread, which Post starts when none is current. Post and
 * Stop change the queue, generation and thread handles under one mutex, then wake the waiting Run
 * loop. Stop retires the thread; the next call from another thread can join it.
 */
#include "platform/bluez/event_worker.h"

namespace pelorin::platform::bluez {

TEventWorker::~TEventWorker() {
    Stop();
    for (auto& t : TakeJoinable()) t.join();
}

bool TEventWorker::IsWorkerThread() const {
    std::lock_guard lock(FMutex);
    return FThread.joinable() && FThread.get_id() == std::this_thread::get_id();
}

std::vector<std::thread> TEventWorker::TakeJoinable() {
    std::vector<std::thread> out;
    std::lock_guard lock(FMutex);
    // Callers join only after this lock is released: Run needs the mutex to finish, and a thread
    // cannot join itself.
    const auto self = std::this_thread::get_id();
    for (auto it = FRetired.begin(); it != FRetired.end();) {
        if (it->get_id() != self) {
            out.push_back(std::move(*it));
            it = FRetired.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

void TEventWorker::Post(std::function<void()> task) {
    {
        std::lock_guard lock(FMutex);
        if (!FThread.joinable()) {
            ++FAlive;
            FThread = std::thread([this, g = FGeneration] { Run(g); });
        }
        FQueue.push_back(std::move(task));
    }
    FWork.notify_all();
    for (auto& t : TakeJoinable()) t.join();
}

void TEventWorker::Stop() {
    {
        std::lock_guard lock(FMutex);
        // The old thread compares this with its own number, so it leaves even if Post has refilled
        // the queue.
        ++FGeneration;
        FQueue.clear();
        if (FThread.joinable()) FRetired.push_back(std::move(FThread));
    }
    FWork.notify_all();
    for (auto& t : TakeJoinable()) t.join();
}

void TEventWorker::Run(uint64_t generation) {
    std::unique_lock lock(FMutex);
    for (;;) {
        FWork.wait(lock, [&] { return FGeneration != generation || !FQueue.empty(); });
        if (FGeneration != generation) break;
        auto task = std::move(FQueue.front());
        FQueue.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
        }
        // Captured objects die here, unlocked, as their destructors may call Post or Stop.
        task = nullptr;
        lock.lock();
    }
    --FAlive;
}

}  // namespace pelorin::platform::bluez
