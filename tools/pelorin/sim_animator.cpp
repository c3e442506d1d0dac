/*
 * Plays a peripheral's part on the virtual radio, sending made-up values for one characteristic
 * from a thread of its own. The constructor looks for a linked and subscribed peripheral and
 * starts the thread, which computes value n, sends it and sleeps until the next is due. The
 * destructor raises FStopping under FMutex and joins, so the TPelorinApi must outlive the object.
 */
#include "sim_animator.h"

#include <chrono>
#include <cmath>

#include "format.h"

namespace pelorin::tool {

namespace {

constexpr int MaxPeripherals = 256;

std::chrono::milliseconds PeriodFor(uint16_t uuid16) {
    switch (uuid16) {
        case 0x2A37:
            return std::chrono::milliseconds(250);  // heart rate: four a second
        default:
            return std::chrono::milliseconds(500);
    }
}

}  // namespace

std::vector<uint8_t> TSimAnimator::ValueFor(uint16_t uuid16, uint32_t n) {
    const double wave = std::sin(n * 0.35);
    switch (uuid16) {
        case 0x2A37: {  // heart rate: flags "contact detected", 8-bit bpm
            return {0x06, uint8_t(74 + std::lround(5 * wave))};
        }
        case 0x2A1C: {  // temperature: Celsius, FLOAT with exponent -2
            const int32_t centi = 3660 + int32_t(std::lround(15 * wave));
            // Little-endian 24-bit mantissa, then the exponent: 3660 is 0x0E4C, sent as 4C 0E 00
            // FE, which reads 36.60.
            return {0x00, uint8_t(centi), uint8_t(centi >> 8), uint8_t(centi >> 16), 0xFE};
        }
        case 0x2A19:  // battery: slowly draining
            // One percent less every fourth value; the cap of 80 stops it at 7, so the subtraction
            // cannot wrap.
            return {uint8_t(87 - std::min<uint32_t>(n / 4, 80))};
        case 0x2A6E: {  // environmental temperature, 0.01 degrees
            const int16_t centi = int16_t(2106 + std::lround(40 * wave));
            return {uint8_t(centi), uint8_t(centi >> 8)};
        }
        default:
            return {};
    }
}

TSimAnimator::TSimAnimator(const TPelorinApi& api, const TCharInfo& characteristic, bool enabled)
    : FApi(api) {
    auto uuid = ShortUuid(characteristic.uuid);
    if (!enabled || !api.IsVirtualRadio() || !uuid || ValueFor(*uuid, 0).empty()) return;
    FUuid = *uuid;
    const int s = characteristic.serv_char >> 8, c = characteristic.serv_char & 0xFF;
    // The peripheral the tool is connected to and subscribed at.
    for (int p = 0; p < MaxPeripherals; ++p) {
        if (api.PelorinSim_IsLinked(p) == 1 && api.PelorinSim_IsSubscribed(p, s, c) == 1) {
            FThread = std::thread([this, p, s, c] { Run(p, s, c); });
            return;
        }
    }
}

TSimAnimator::~TSimAnimator() {
    if (!FThread.joinable()) return;
    {
        // Without the lock the flag could change between Run's check and its wait, and the wake-up
        // would be lost.
        std::lock_guard lock(FMutex);
        FStopping = true;
    }
    FStop.notify_all();
    FThread.join();
}

double TSimAnimator::Rate() const {
    return 1000.0 / double(PeriodFor(FUuid).count());
}

void TSimAnimator::Run(int peripheral, int service, int characteristic) {
    const auto period = PeriodFor(FUuid);
    auto next = std::chrono::steady_clock::now();
    for (uint32_t n = 0;; ++n) {
        const auto value = ValueFor(FUuid, n);
        FApi.PelorinSim_Notify(peripheral, service, characteristic, value.data(), value.size());
        // Counting from the last due time, not from now, keeps the time spent sending from adding
        // up as drift.
        next += period;
        std::unique_lock lock(FMutex);
        if (FStop.wait_until(lock, next, [&] { return FStopping; })) return;
    }
}

}  // namespace pelorin::tool
