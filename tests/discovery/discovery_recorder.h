// What a host sees of discovery runs: the records of the new-device and end
// callbacks, copied while the callbacks run, and signals to wait on.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelorin64.h"
#include "support/uestring.h"
#include "support/wait.h"

namespace pelorin::test {

// One end callback as the host saw it.
struct TEndSeen {
    bool Null = false;                // d was null
    uint64_t Count = 0;               // the Count argument
    std::vector<TUE_dev_rec> Filled;  // the first Count elements
    std::vector<TUE_dev_rec> Room;    // the elements beyond Count (the array's own count from its header)
    std::thread::id Thread;
};

class TRunRecorder {
   public:
    // Pass as `ref`, with OnFound / OnEnd as the callbacks.
    static void PELORIN_CALL OnFound(void* ref, PUE_dev_rec d) { static_cast<TRunRecorder*>(ref)->Found(d); }
    static void PELORIN_CALL OnEnd(void* ref, PUE_dev_rec d, uint64_t count) {
        static_cast<TRunRecorder*>(ref)->Ended(d, count);
    }

    void Assign(TPelorin* manager) {
        BLEmanager_AssignOnNewDeviceFound(manager, &OnFound);
        BLEmanager_AssignOnDiscoveryEnd(manager, &OnEnd);
    }

    std::vector<TUE_dev_rec> FoundRecords() const {
        std::lock_guard lock(FMutex);
        return FFound;
    }
    // The addresses handed to the new-device callback.
    std::vector<PUE_dev_rec> FoundPointers() const {
        std::lock_guard lock(FMutex);
        return FFoundPointers;
    }
    std::vector<TEndSeen> Ends() const {
        std::lock_guard lock(FMutex);
        return FEnds;
    }
    size_t EndCount() const {
        std::lock_guard lock(FMutex);
        return FEnds.size();
    }

    TSignal FoundSignal;
    TSignal EndSignal;

   private:
    void Found(PUE_dev_rec d) {
        {
            std::lock_guard lock(FMutex);
            FFound.push_back(*d);
            FFoundPointers.push_back(d);
        }
        FoundSignal.Notify();
    }
    void Ended(PUE_dev_rec d, uint64_t count) {
        TEndSeen seen;
        seen.Null = d == nullptr;
        seen.Count = count;
        seen.Thread = std::this_thread::get_id();
        if (d != nullptr) {
            const auto room = uint64_t(PelorinArrayCount(d));
            seen.Filled.assign(d, d + count);
            if (room > count) seen.Room.assign(d + count, d + room);
        }
        {
            std::lock_guard lock(FMutex);
            FEnds.push_back(std::move(seen));
        }
        EndSignal.Notify();
    }

    mutable std::mutex FMutex;
    std::vector<TUE_dev_rec> FFound;
    std::vector<PUE_dev_rec> FFoundPointers;
    std::vector<TEndSeen> FEnds;
};

inline std::u16string NameOf(const TUE_dev_rec& record) {
    return UEText(record.name);
}

inline bool IsAllZero(const TUE_dev_rec& record) {
    static const TUE_dev_rec zero = {};
    return std::memcmp(&record, &zero, sizeof record) == 0;
}

// A host filter buffer.
struct THostFilter {
    explicit THostFilter(std::u16string_view text) { FillUEstring(Units, text); }
    TUEstring Units;
    const uint16_t* Data() const { return Units; }
};

}  // namespace pelorin::test
