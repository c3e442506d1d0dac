// The devices a back end knows, by identifier, each with the time it was
// last seen, and the forgetting of those that nothing else holds.
//
// Phones and sensors change their private address about every 15 minutes,
// so a host that scans for days in a busy room sees thousands of addresses;
// a back end that kept a device object for each would grow without bound.
// A back end keeps its devices here instead and sweeps from its
// advertisement path: a device goes once the cache alone holds it, the back
// end lets it go (no link open, nothing under way) and it has not been seen
// for DeviceForgetAge.
//
// Not locked: a back end calls every member under its own lock. The test
// use_count() == 1 ("the cache alone holds it") is sound only because every
// other reference to a cached device is taken either from the cache under
// that lock or from a holder that already has one (shared_from_this() in a
// handler of an event that holds its device, or by a caller that holds it):
// while the lock is held, a count of 1 cannot rise. TForgottenDevices checks
// it: a device the cache forgot is still held by nothing else when the back
// end lets it go after its lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/invariant.h"

namespace pelorin::platform {

// How long a device that nothing holds is kept after it was last seen. Two
// minutes are many times an advertiser's slowest interval (10.24 s) and a
// host's usual pause between runs, so a device that is still about keeps its
// object from run to run (a background run's end list holds its devices in
// any case); yet they are short against the 15-minute address rotation: a
// room of N rotating devices keeps about N * (1 + 2/15) device objects,
// however long it is scanned.
inline constexpr std::chrono::steady_clock::duration DeviceForgetAge = std::chrono::minutes(2);

// A sweep walks the whole cache (a few hundred devices in a busy room); it
// runs at most once in this time.
inline constexpr std::chrono::steady_clock::duration DeviceSweepInterval = std::chrono::seconds(10);

// The devices a sweep or ForgetNow took from a cache, let go when this goes
// (after the back end's lock), each checked to be held by nothing else: the
// cache forgot it only while it alone held it, and nothing can take a new
// reference to it without the lock.
template <class TDevice>
class TForgottenDevices : public std::vector<std::shared_ptr<TDevice>> {
   public:
    TForgottenDevices() = default;
    TForgottenDevices(const TForgottenDevices&) = delete;
    TForgottenDevices& operator=(const TForgottenDevices&) = delete;
    ~TForgottenDevices() {
        for (const auto& device : *this)
            CheckInvariant(device.use_count() == 1, "a device forgotten while something else held it");
    }
};

template <class TKey, class TDevice>
class TDeviceCache {
   public:
    using TClock = std::chrono::steady_clock;
    using TDevicePtr = std::shared_ptr<TDevice>;

    // The device for `key`, or null.
    TDevicePtr Find(const TKey& key) const {
        const auto it = FEntries.find(key);
        return it == FEntries.end() ? nullptr : it->second.Device;
    }

    // The device for `key`, made by `make()` when the cache has none; either
    // way it is marked as seen at `now`.
    template <class TMake>
    const TDevicePtr& Sighted(const TKey& key, TClock::time_point now, TMake&& make) {
        const auto [it, added] = FEntries.try_emplace(key);
        if (added) {
            try {
                it->second.Device = make();
            } catch (...) {
                FEntries.erase(it);
                throw;
            }
        }
        it->second.LastSeen = now;
        return it->second.Device;
    }

    // Marks the device for `key`, if there is one, as seen at `now`.
    void Seen(const TKey& key, TClock::time_point now) {
        const auto it = FEntries.find(key);
        if (it != FEntries.end()) it->second.LastSeen = now;
    }

    // Where the time the device for `key` was last seen is kept (null
    // without one), for a back end that finds its devices by another key and
    // marks them seen through it. Valid until the device is forgotten.
    TClock::time_point* LastSeenOf(const TKey& key) {
        const auto it = FEntries.find(key);
        return it == FEntries.end() ? nullptr : &it->second.LastSeen;
    }

    // Sweeps (below) when no sweep has run in the DeviceSweepInterval before
    // `now`; the first call always sweeps.
    template <class TMayForget>
    void SweepIfDue(TClock::time_point now, TMayForget&& may_forget, std::vector<TDevicePtr>& forgotten) {
        if (FSwept && now - FLastSweep < DeviceSweepInterval) return;
        FSwept = true;
        FLastSweep = now;
        Sweep(now, may_forget, forgotten);
    }

    // Forgets every device that the cache alone holds, that was last seen
    // DeviceForgetAge or longer before `now`, and that `may_forget(device)`
    // lets go. They move to `forgotten`, for the back end to release after
    // its lock.
    template <class TMayForget>
    void Sweep(TClock::time_point now, TMayForget&& may_forget, std::vector<TDevicePtr>& forgotten) {
        for (auto it = FEntries.begin(); it != FEntries.end();) {
            TEntry& entry = it->second;
            if (entry.Device.use_count() == 1 && now - entry.LastSeen >= DeviceForgetAge &&
                may_forget(*entry.Device)) {
                forgotten.push_back(std::move(entry.Device));
                it = FEntries.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Forgets the device for `key` now, however lately it was seen, when the
    // cache alone holds it and `may_forget(device)` lets it go; it moves to
    // `forgotten`. True when it was forgotten.
    template <class TMayForget>
    bool ForgetNow(const TKey& key, TMayForget&& may_forget, std::vector<TDevicePtr>& forgotten) {
        const auto it = FEntries.find(key);
        if (it == FEntries.end() || it->second.Device.use_count() != 1 || !may_forget(*it->second.Device))
            return false;
        forgotten.push_back(std::move(it->second.Device));
        FEntries.erase(it);
        return true;
    }

    size_t Size() const { return FEntries.size(); }

    // Calls `visit(device)` for every device.
    template <class TVisit>
    void ForEach(TVisit&& visit) const {
        for (const auto& [key, entry] : FEntries) visit(*entry.Device);
    }

   private:
    struct TEntry {
        TDevicePtr Device;
        TClock::time_point LastSeen{};
    };

    std::unordered_map<TKey, TEntry> FEntries;
    TClock::time_point FLastSweep{};
    bool FSwept = false;
};

}  // namespace pelorin::platform
