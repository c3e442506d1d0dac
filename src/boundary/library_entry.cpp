// The library entry point and unloading.
//
// Windows: DllMain runs under the loader lock. It never joins a thread,
// signals, waits on or destroys a synchronisation object there. At FreeLibrary
// (reserved == NULL) the process-wide platform manager is deliberately left
// on the heap: its destructor would tear down condition variables, which
// winpthreads does by waiting on a semaphore. The hold below guarantees that
// by then no thread of the library runs, so what stays behind is memory
// only. At process exit (reserved != NULL) other threads are already gone,
// possibly in the middle of a lock, and nothing is touched.
//
// Linux: the same hold applies to dlclose. When the library is really
// unmapped, the platform manager is freed if no back-end thread runs (glibc's
// condition variables are destroyed without waiting when nobody waits on
// them). At process exit nothing is touched: the exit handlers, which have
// already destroyed the library's static objects by the time the ELF
// destructors run, mark the exit first.
#include "boundary/library_entry.h"

#include <atomic>
#include <mutex>

#include "platform/bluetooth_le.h"
#include "platform/thread_safety.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>

#include <cstdlib>
#endif

using pelorin::platform::TBluetoothLEManager;

namespace {

pelorin::TStdMutex& HoldMutex() {
    static auto* m = new pelorin::TStdMutex;  // never destroyed: usable at any exit stage
    return *m;
}
int HostManagers GUARDED_BY(HoldMutex()) = 0;
void* HeldModule GUARDED_BY(HoldMutex()) = nullptr;  // the library's reference on itself

bool BackEndRunning() noexcept {
    try {
        return TBluetoothLEManager::Exists() && TBluetoothLEManager::Current().HasRunningThreads();
    } catch (...) {
        return true;
    }
}

void QuiesceRadio() noexcept {
    try {
        if (TBluetoothLEManager::Exists()) TBluetoothLEManager::Current().Quiesce();
    } catch (...) {
    }
}

void* TakeModuleReference() noexcept {
#if defined(_WIN32)
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&TakeModuleReference), &module)) {
        return nullptr;
    }
    return module;
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&TakeModuleReference), &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
#endif
}

void DropModuleReference(void* module) noexcept {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(module));
#else
    dlclose(module);
#endif
}

}  // namespace

namespace pelorin {

void AcquireRadio() noexcept {
    pelorin::TLock lock(HoldMutex());
    ++HostManagers;
    if (HeldModule == nullptr) HeldModule = TakeModuleReference();
}

void ReleaseRadio() noexcept {
    void* drop = nullptr;
    {
        pelorin::TLock lock(HoldMutex());
        if (HostManagers > 0) --HostManagers;
        if (HostManagers > 0) return;
        // No manager is left, so no run and no callback of one: the radio's
        // threads are stopped. Quiesce never waits for a thread that is
        // raising an event, so a free from inside a callback (or one that
        // races a callback still in the host) leaves those threads running;
        // the hold then stays until a later free finds them stopped.
        QuiesceRadio();
        if (HeldModule != nullptr && !BackEndRunning()) {
            drop = HeldModule;
            HeldModule = nullptr;
        }
    }
    // The host holds its own reference while it is inside this call, so this
    // never unmaps the code that runs it.
    if (drop != nullptr) DropModuleReference(drop);
}

}  // namespace pelorin

#if defined(_WIN32)

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Attaching runs only the runtime's start-up (done before this call);
    // detaching leaves the platform manager on the heap, as explained above,
    // whether the library is freed or the process exits.
    (void)reason;
    return TRUE;
}

#else

namespace {

std::atomic<bool> ProcessExiting{false};

void MarkProcessExit() {
    ProcessExiting.store(true);
}

// At dlclose the ELF destructors run before the library's exit handlers; at
// exit() every exit handler runs first. The handler registered here therefore
// tells the two apart.
__attribute__((constructor)) void AtLoad() {
    std::atexit(MarkProcessExit);
}

__attribute__((destructor)) void AtUnload() {
    if (ProcessExiting.load()) return;
    TBluetoothLEManager::ReleaseAtUnload();
}

}  // namespace

#endif
