// A virtual peripheral found through the whole stack: the virtual radio
// holds one peripheral with `services` x `characteristics` notifying
// characteristics (each with a configuration descriptor); a manager finds it
// in a live run, through the exports, and hands over its device handle.
#pragma once

#include <atomic>
#include <cstdint>

#include "pelorin64.h"

namespace pelorin::bench {

class TSimPeripheral {
   public:
    TSimPeripheral(int services, int characteristics);
    ~TSimPeripheral();
    TSimPeripheral(const TSimPeripheral&) = delete;
    TSimPeripheral& operator=(const TSimPeripheral&) = delete;

    // Null when the peripheral was not found within the deadline.
    TSharedBLEdevice* Device() const { return FDevice.load(); }
    // The peripheral's number for the PelorinSim_ functions.
    int Peripheral() const { return FPeripheral; }

   private:
    static void PELORIN_CALL OnFound(void* ref, PUE_dev_rec record);

    int FPeripheral = -1;
    TPelorin* FManager = nullptr;
    std::atomic<TSharedBLEdevice*> FDevice{nullptr};
};

}  // namespace pelorin::bench
