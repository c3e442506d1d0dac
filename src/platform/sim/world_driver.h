// Behaviour over time of a world loaded from a file: notification streams,
// link scripts, names that arrive later and a jittering RSSI.
//
// The driver is one radio thread (SpawnRadioThread) that sleeps until the
// next timed event and plays it under the world lock, a bounded burst at a
// time: the lock is let go between bursts, so a flood of values due at once
// never keeps the rest of the radio out. A stream that falls more than
// WorldDriverMaxLagMs behind its timing (the world asks for more than the
// machine plays) drops the values it is late for and goes on with the ones
// due now, so the driver never falls behind without limit. It is made on demand,
// when a stream starts (the characteristic was subscribed) or a link script
// starts (the peripheral's link first came up), so it never runs while no
// manager lives. It stops on PelorinSim_Reset, on the next load and when the
// radio quiesces; the world's registrations stay until a reset or load.
//
// Pending work: a finite stream (a list played once, or any stream with a
// count) counts as queued radio work from its subscription until its last
// value has been handed to the delivery queue, and a link script from the
// first link-up until its last step. Endless streams (a loop or a generator
// without a count) never count, so PelorinSim_WaitIdle never waits on them.
//
// Everything here is guarded by World().Mutex unless it says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/radio_threads.h"
#include "platform/sim/sim_world.h"

namespace pelorin::platform::sim {

constexpr uint32_t WorldDriverMaxLagMs = 1000;

// What a characteristic notifies while it is subscribed. Times count from
// the subscription.
struct TStreamSpec {
    enum class TKind { List, Counter, Ramp };
    TKind Kind = TKind::List;
    std::vector<TBytes> Values;          // List
    std::vector<uint32_t> AtMs;          // List with recorded timing (one per value); empty: interval timing
    uint32_t IntervalMs = 0;             // interval timing
    uint32_t StartMs = 0;                // interval timing: when the first value goes
    uint32_t PeriodMs = 0;               // a looped recorded list: the length of one pass
    bool Loop = false;                   // List: start over after the last value
    std::optional<uint64_t> Count;       // at most this many values
    int64_t From = 0, To = 0, Step = 1;  // Counter (From, Step) and Ramp (From to To by Step)
    unsigned Width = 1;                  // Counter and Ramp: little-endian bytes of the number
    std::vector<uint8_t> Prefix;         // Counter and Ramp: bytes before the number

    // The values the stream sends in all, or nothing for an endless one.
    std::optional<uint64_t> Total() const;
    // Value n and when it goes, in ms after the start.
    TBytes ValueAt(uint64_t n) const;
    uint64_t OffsetMs(uint64_t n) const;
    // The first value that goes at `ms` after the start or later.
    uint64_t FirstAtOrAfter(uint64_t ms) const;
};

struct TLinkStep {
    uint32_t AtMs = 0;  // after the first link-up
    bool Up = false;    // false: the link drops; true: it comes back
};

// Registered by the loader with the world lock held, right after the world
// was built.
void RegisterStreamLocked(std::shared_ptr<TWorldPeripheral> peripheral,
                          std::shared_ptr<TWorldCharacteristic> characteristic, TStreamSpec spec)
    REQUIRES(World().Mutex);
void RegisterLinkScriptLocked(std::shared_ptr<TWorldPeripheral> peripheral, std::vector<TLinkStep> steps)
    REQUIRES(World().Mutex);
void RegisterAdvertisingLocked(const TWorldPeripheral& peripheral, std::optional<TText> later_name,
                               std::chrono::steady_clock::time_point name_at, int32_t rssi_jitter)
    REQUIRES(World().Mutex);
void SeedWorldLocked(uint64_t seed) REQUIRES(World().Mutex);

// A subscription or a link changed: starts and stops streams and link
// scripts. Cheap when the world has none.
void WorldChangedLocked() REQUIRES(World().Mutex);

// For each advertisement: the name that arrived by now replaces the first
// one, and the RSSI to report (the peripheral's with its jitter).
void ApplyLaterNameLocked(TWorldPeripheral& peripheral) REQUIRES(World().Mutex);
int32_t AdvertisedRssiLocked(const TWorldPeripheral& peripheral) REQUIRES(World().Mutex);

// The link of the peripheral drops or comes back, as PelorinSim_DropLink and
// PelorinSim_RestoreLink do.
void DropLinkLocked(TWorldPeripheral& peripheral) REQUIRES(World().Mutex);
void RestoreLinkLocked(TWorldPeripheral& peripheral) REQUIRES(World().Mutex);

// Without the world lock. Stops the driver's thread and joins it (from any
// thread but the driver's own); with `forget`, also drops every
// registration (a reset or a new load).
void StopWorldDriver(bool forget);
// Without the world lock, when the radio quiesces: stops the thread and
// hands it over to be joined by the caller.
void HandOverWorldDriver(std::vector<TRadioThread>& threads);

// For tests: moves the driver's clock forward by `by` (a negative duration
// does nothing), as if the machine had not run the driver for that long.
void AdvanceWorldDriverClock(std::chrono::steady_clock::duration by);

}  // namespace pelorin::platform::sim
