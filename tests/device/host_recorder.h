// A host, as far as device callbacks go: registers all ten callbacks (the
// eight of the 22 functions and the two descriptor callbacks) through the
// exports with itself as `devref`, and records every call.
#pragma once

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "pelorin64.h"
#include "support/wait.h"

namespace pelorin::test {

// Turns each device callback into an event that a test can wait for, count and inspect later.
// Register installs the static callbacks; the host then connects with the recorder's address,
// which each callback casts back to find its recorder. All of them end in Add, which notes the
// connection state and the thread and appends under a mutex, because callbacks may come from
// another thread than the test's. Readers get copies, so they can look through events while more
// arrive.
enum class TKind {
    Connect,
    Disconnect,
    Services,
    Read,
    Notify,
    Write,
    Subscribe,
    Unsubscribe,
    DescriptorRead,
    DescriptorWrite
};

// One record for all kinds; a field that a kind does not use keeps its default, such as Index 0 on
// a plain Read.
struct TEvent {
    explicit TEvent(TKind kind, uint16_t serv_char = 0, uint8_t status = 0)
        : Kind(kind), ServChar(serv_char), Status(status) {}
    TKind Kind;
    uint16_t ServChar = 0;
    uint8_t Status = 0;
    uint64_t Index = 0;  // a descriptor's position
    // Copied during the callback, so the bytes can be compared after the library's own buffer has
    // gone.
    std::vector<uint8_t> Bytes;
    bool NullBytes = false;  // `val` was null
    // Just the pointer the host was given, not a copy; what it points to still belongs to the
    // library.
    TServicesList Table = nullptr;
    bool ConnectedInside = false;  // BLEdevice_IsConnected during the callback
    std::thread::id Thread;
};

class TRecorder {
   public:
    // Registers every callback on `device`; the host connects with `this`.
    void Register(TSharedBLEdevice* device) {
        // Set before any callback is installed, because Add asks this device whether it is
        // connected.
        FDevice = device;
        BLEdevice_AssignOnConnect(device, &OnConnect);
        BLEdevice_AssignOnDisconnect(device, &OnDisconnect);
        BLEdevice_AssignOnServicesDiscovered(device, &OnServices);
        BLEdevice_AssignOnRead(device, &OnRead);
        BLEdevice_AssignOnNotify(device, &OnNotify);
        BLEdevice_AssignOnWrite(device, &OnWrite);
        BLEdevice_AssignOnSubscribe(device, &OnSubscribe);
        BLEdevice_AssignOnUnsubscribe(device, &OnUnsubscribe);
        BLEdevice_AssignOnDescriptorRead(device, &OnDescriptorRead);
        BLEdevice_AssignOnDescriptorWrite(device, &OnDescriptorWrite);
    }

    std::vector<TEvent> Events() const {
        // Copies the whole list under the lock, so the caller can walk its own copy without
        // holding up a callback that wants to append.
        std::lock_guard lock(FMutex);
        return FEvents;
    }
    std::vector<TEvent> Of(TKind kind) const {
        std::vector<TEvent> out;
        for (const TEvent& e : Events())
            if (e.Kind == kind) out.push_back(e);
        return out;
    }
    int Count(TKind kind) const { return int(Of(kind).size()); }
    int Count() const { return int(Events().size()); }
    // Waits until `n` calls of `kind` have been recorded.
    bool WaitFor(TKind kind, int n = 1) const {
        // Counts everything since the last Clear, not since this call. To wait for a second event
        // of a kind, ask for 2; asking for 1 again succeeds at once.
        return WaitUntil([&] { return Count(kind) >= n; });
    }
    void Clear() {
        std::lock_guard lock(FMutex);
        FEvents.clear();
    }

    static void PELORIN_CALL OnConnect(void* devref) { Self(devref).Add(TEvent(TKind::Connect)); }
    static void PELORIN_CALL OnDisconnect(void* devref) { Self(devref).Add(TEvent(TKind::Disconnect)); }
    static void PELORIN_CALL OnServices(void* devref, TServicesList sl) {
        TEvent e(TKind::Services);
        e.Table = sl;
        Self(devref).Add(std::move(e));
    }
    static void PELORIN_CALL OnRead(void* devref, uint16_t sc, uint8_t st, const uint8_t* val, uint64_t cnt) {
        Self(devref).AddValue(TKind::Read, sc, st, val, cnt);
    }
    static void PELORIN_CALL OnNotify(void* devref, uint16_t sc, uint8_t st, const uint8_t* val,
                                      uint64_t cnt) {
        Self(devref).AddValue(TKind::Notify, sc, st, val, cnt);
    }
    static void PELORIN_CALL OnWrite(void* devref, uint16_t sc, uint8_t st) {
        Self(devref).Add(TEvent(TKind::Write, sc, st));
    }
    static void PELORIN_CALL OnSubscribe(void* devref, uint16_t sc, uint8_t st) {
        Self(devref).Add(TEvent(TKind::Subscribe, sc, st));
    }
    static void PELORIN_CALL OnUnsubscribe(void* devref, uint16_t sc, uint8_t st) {
        Self(devref).Add(TEvent(TKind::Unsubscribe, sc, st));
    }

    static void PELORIN_CALL OnDescriptorRead(void* devref, uint16_t sc, uint64_t index, uint8_t st,
                                              const uint8_t* val, uint64_t cnt) {
        TEvent e(TKind::DescriptorRead, sc, st);
        e.Index = index;
        e.NullBytes = val == nullptr;
        // Copies only when there is a pointer. NullBytes keeps the difference between null and an
        // empty buffer, which Bytes alone would lose.
        if (val != nullptr) e.Bytes.assign(val, val + cnt);
        Self(devref).Add(std::move(e));
    }
    static void PELORIN_CALL OnDescriptorWrite(void* devref, uint16_t sc, uint64_t index, uint8_t st) {
        TEvent e(TKind::DescriptorWrite, sc, st);
        e.Index = index;
        Self(devref).Add(std::move(e));
    }

   private:
    // Valid only if the host passed this recorder to BLEdevice_Connect, as the cast checks
    // nothing.
    static TRecorder& Self(void* devref) { return *static_cast<TRecorder*>(devref); }

    // Shared by Read and Notify. It leaves NullBytes false even for a null `val`, so that flag
    // says something only about descriptor reads.
    void AddValue(TKind kind, uint16_t sc, uint8_t st, const uint8_t* val, uint64_t cnt) {
        TEvent e(kind, sc, st);
        e.Bytes.assign(val, val + cnt);
        Add(std::move(e));
    }
    void Add(TEvent e) {
        // Asked inside the callback and before the mutex is taken, so the library is not called
        // while the recorder's lock is held.
        e.ConnectedInside = BLEdevice_IsConnected(FDevice) == 1;
        e.Thread = std::this_thread::get_id();
        std::lock_guard lock(FMutex);
        FEvents.push_back(std::move(e));
    }

    TSharedBLEdevice* FDevice = nullptr;
    // Mutable so that the const readers can lock it too.
    mutable std::mutex FMutex;
    std::vector<TEvent> FEvents;
};

}  // namespace pelorin::test
