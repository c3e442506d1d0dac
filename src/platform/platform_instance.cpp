// The process-wide platform manager: made on first use, kept on the heap.
// It is freed only by ReleaseAtUnload, never by a static destructor, so that
// process exit touches nothing and no thread is joined under a loader lock.
#include <atomic>
#include <mutex>

#include "platform/bluetooth_le.h"

namespace pelorin::platform {

namespace {
std::mutex& InstanceMutex() {
    static auto* m = new std::mutex;  // never destroyed: usable at any exit stage
    return *m;
}
std::atomic<TBluetoothLEManager*> Instance{nullptr};
}  // namespace

TBluetoothLEManager& TBluetoothLEManager::Current() {
    if (auto* m = Instance.load(std::memory_order_acquire)) return *m;
    std::lock_guard lock(InstanceMutex());
    if (auto* m = Instance.load(std::memory_order_relaxed)) return *m;
    auto* made = CreatePlatformManager().release();
    Instance.store(made, std::memory_order_release);
    return *made;
}

bool TBluetoothLEManager::Exists() {
    return Instance.load(std::memory_order_acquire) != nullptr;
}

void TBluetoothLEManager::ReleaseAtUnload() {
    auto* m = Instance.load(std::memory_order_acquire);
    if (m == nullptr || m->HasRunningThreads()) return;
    Instance.store(nullptr, std::memory_order_release);
    delete m;
}

}  // namespace pelorin::platform
