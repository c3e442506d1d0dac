// The demo world's peripherals hold still values; a real heart-rate monitor
// or thermometer sends new ones all the time. On the virtual radio the tool
// plays that part for the characteristic it subscribed to: a thread of its own
// sends a plausible value now and then through PelorinSim_Notify, as the
// peripheral would.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "host.h"
#include "library.h"

namespace pelorin::tool {

class TSimAnimator {
   public:
    // Starts sending when the library is the virtual radio and the tool knows
    // values for the characteristic; does nothing otherwise.
    // With `enabled` false (the world came from a file, which plays its own
    // values) it does nothing.
    TSimAnimator(const TPelorinApi& api, const TCharInfo& characteristic, bool enabled = true);
    ~TSimAnimator();  // stops the thread
    TSimAnimator(const TSimAnimator&) = delete;
    TSimAnimator& operator=(const TSimAnimator&) = delete;

    bool Running() const { return FThread.joinable(); }
    // Values a second the thread sends.
    double Rate() const;

    // The n-th value the tool sends for a characteristic (16-bit UUID); empty
    // for one it has no values for.
    static std::vector<uint8_t> ValueFor(uint16_t uuid16, uint32_t n);

   private:
    void Run(int peripheral, int service, int characteristic);

    const TPelorinApi& FApi;
    uint16_t FUuid = 0;
    std::mutex FMutex;
    std::condition_variable FStop;
    bool FStopping = false;
    std::thread FThread;
};

}  // namespace pelorin::tool
