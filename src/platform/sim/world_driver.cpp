#include "platform/sim/world_driver.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <random>

#include "platform/sim/sim_device.h"
#include "platform/sim/sim_manager.h"

namespace pelorin::platform::sim {

namespace {

using TClock = std::chrono::steady_clock;

// At most this many values and link steps are played under one hold of the
// world lock; the lock is let go between bursts.
constexpr int BurstSteps = 256;
// A stream that falls further behind its timing than this drops the values
// it is late for.
constexpr auto MaxLag = std::chrono::milliseconds(WorldDriverMaxLagMs);

// The driver's clock: the steady clock plus what tests moved it by.
std::atomic<TClock::rep> ClockOffset{0};

TClock::time_point DriverNow() {
    return TClock::now() + TClock::duration(ClockOffset.load(std::memory_order_relaxed));
}

struct TStreamEntry {
    std::shared_ptr<TWorldPeripheral> Peripheral;
    std::shared_ptr<TWorldCharacteristic> Characteristic;
    TStreamSpec Spec;
    const void* Seen = nullptr;  // the subscriber the stream plays for, null while stopped
    bool Active = false;
    bool Counted = false;  // counts as pending radio work
    TClock::time_point Start{};
    uint64_t Next = 0;  // the number of the next value
};

struct TLinkEntry {
    std::shared_ptr<TWorldPeripheral> Peripheral;
    std::vector<TLinkStep> Steps;
    bool Started = false;  // played once per load, from the first link-up
    bool Counted = false;
    TClock::time_point Start{};
    size_t Next = 0;
};

struct TAdvertEntry {
    std::optional<TText> LaterName;
    TClock::time_point NameAt{};
    int32_t Jitter = 0;
};

struct TThreadState {
    bool Stop = false;  // guarded by the world lock
};

struct TDriver {
    std::vector<TStreamEntry> Streams;
    std::vector<TLinkEntry> Links;
    std::map<const TWorldPeripheral*, TAdvertEntry> Adverts;
    std::mt19937_64 Random{1};
    std::optional<TRadioThread> Thread;
    std::shared_ptr<TThreadState> State;
    std::condition_variable Wake;
};

// Never destroyed, like the world.
TDriver& Driver() {
    static auto* driver = new TDriver;
    return *driver;
}

void StopStream(TStreamEntry& s) REQUIRES(World().Mutex) {
    if (s.Counted) WorkDone(1);
    s.Counted = false;
    s.Active = false;
}

void FinishLink(TLinkEntry& l) REQUIRES(World().Mutex) {
    if (l.Counted) WorkDone(1);
    l.Counted = false;
    l.Next = l.Steps.size();
}

void DriverMain(std::shared_ptr<TThreadState> state);

void EnsureThreadLocked() REQUIRES(World().Mutex) {
    auto& d = Driver();
    if (d.Thread && d.State && !d.State->Stop) {
        d.Wake.notify_all();
        return;
    }
    d.State = std::make_shared<TThreadState>();
    auto state = d.State;
    // A thread left by an earlier stop that nobody joined: it ends by itself.
    if (d.Thread && d.Thread->Thread.joinable()) d.Thread->Thread.detach();
    d.Thread = SpawnRadioThread([state] { DriverMain(state); });
}

// Plays what is due, at most a burst of it; answers when the next event is
// due (`now` or earlier when the burst ended with more due).
TClock::time_point PlayDueLocked(TClock::time_point now) REQUIRES(World().Mutex) {
    auto& d = Driver();
    auto next = TClock::time_point::max();
    auto* radio = World().Radio;
    int budget = BurstSteps;
    for (auto& s : d.Streams) {
        const auto total = s.Spec.Total();
        while (s.Active) {
            if (total && s.Next >= *total) {
                StopStream(s);
                break;
            }
            const auto due = s.Start + std::chrono::milliseconds(s.Spec.OffsetMs(s.Next));
            if (due > now) {
                next = std::min(next, due);
                break;
            }
            if (budget == 0) return now;
            if (now - due > MaxLag) {
                // Too far behind: on from the first value due within the lag.
                const auto behind =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - MaxLag - s.Start);
                s.Next = std::max(s.Next + 1, s.Spec.FirstAtOrAfter(uint64_t(behind.count())));
                continue;
            }
            --budget;
            auto value = s.Spec.ValueAt(s.Next++);
            s.Characteristic->Value = value;
            if (radio != nullptr) radio->NotifyLocked(*s.Characteristic, std::move(value));
        }
    }
    for (auto& l : d.Links) {
        while (l.Started && l.Next < l.Steps.size()) {
            const auto& step = l.Steps[l.Next];
            const auto due = l.Start + std::chrono::milliseconds(step.AtMs);
            if (due > now) {
                next = std::min(next, due);
                break;
            }
            if (budget == 0) return now;
            --budget;
            ++l.Next;
            if (step.Up)
                RestoreLinkLocked(*l.Peripheral);
            else
                DropLinkLocked(*l.Peripheral);
            if (l.Next == l.Steps.size()) FinishLink(l);
        }
    }
    return next;
}

// The driver's thread: sleeps until the next event, plays it, until stopped.
// The world lock is held for one burst at a time.
void DriverMain(std::shared_ptr<TThreadState> state) {
    for (;;) {
        TUniqueLock lock(World().Mutex);
        if (state->Stop) return;
        const auto now = DriverNow();
        const auto next = PlayDueLocked(now);
        if (state->Stop) return;
        if (next <= now) continue;  // more is due: the next burst takes the lock again
        if (next == TClock::time_point::max())
            lock.Wait(Driver().Wake);
        else
            lock.WaitUntil(Driver().Wake,
                           next - TClock::duration(ClockOffset.load(std::memory_order_relaxed)));
    }
}

// Stops every stream and script in progress; takes the thread out.
std::optional<TRadioThread> StopLocked(bool forget) REQUIRES(World().Mutex) {
    auto& d = Driver();
    for (auto& s : d.Streams) {
        StopStream(s);
        s.Seen = nullptr;
    }
    for (auto& l : d.Links)
        if (l.Started) FinishLink(l);
    if (forget) {
        d.Streams.clear();
        d.Links.clear();
        d.Adverts.clear();
    }
    if (d.State) d.State->Stop = true;
    d.State.reset();
    d.Wake.notify_all();
    auto thread = std::move(d.Thread);
    d.Thread.reset();
    return thread;
}

void PutLE(std::vector<uint8_t>& out, uint64_t n, unsigned width) {
    for (unsigned i = 0; i < width; ++i) out.push_back(uint8_t(n >> (8 * i)));
}

}  // namespace

std::optional<uint64_t> TStreamSpec::Total() const {
    std::optional<uint64_t> total;
    if (Kind == TKind::List && !Loop) total = Values.size();
    if (Count) total = total ? std::min(*total, *Count) : *Count;
    return total;
}

TBytes TStreamSpec::ValueAt(uint64_t n) const {
    if (Kind == TKind::List) return Values.empty() ? EmptyBytes() : Values[size_t(n % Values.size())];
    uint64_t number = 0;
    if (Kind == TKind::Counter) {
        number = uint64_t(From) + n * uint64_t(Step);  // wraps at the width
    } else {
        // In unsigned arithmetic: from one end of the range a file may give
        // to the other is wider than a signed 64-bit number holds. The
        // loader has checked that Step leads from From to To.
        const uint64_t span = To >= From ? uint64_t(To) - uint64_t(From) : uint64_t(From) - uint64_t(To);
        const uint64_t stride = Step > 0 ? uint64_t(Step) : uint64_t(0) - uint64_t(Step);
        const uint64_t steps = span / stride + 1;
        number = uint64_t(From) + (n % steps) * uint64_t(Step);
    }
    std::vector<uint8_t> bytes = Prefix;
    PutLE(bytes, number, Width);
    return MakeBytes(bytes.data(), bytes.size());
}

uint64_t TStreamSpec::FirstAtOrAfter(uint64_t ms) const {
    if (Kind == TKind::List && !AtMs.empty()) {
        const uint64_t size = AtMs.size();
        const uint64_t pass = PeriodMs > 0 ? ms / PeriodMs : 0;
        const uint64_t within = PeriodMs > 0 ? ms % PeriodMs : ms;
        const auto at = std::lower_bound(AtMs.begin(), AtMs.end(), within);
        return pass * size + uint64_t(at - AtMs.begin());
    }
    if (ms <= StartMs) return 0;
    return (ms - StartMs + IntervalMs - 1) / IntervalMs;
}

uint64_t TStreamSpec::OffsetMs(uint64_t n) const {
    if (Kind == TKind::List && !AtMs.empty()) {
        const uint64_t size = AtMs.size();
        return (n / size) * PeriodMs + AtMs[size_t(n % size)];
    }
    return StartMs + n * uint64_t(IntervalMs);
}

void RegisterStreamLocked(std::shared_ptr<TWorldPeripheral> peripheral,
                          std::shared_ptr<TWorldCharacteristic> characteristic, TStreamSpec spec) {
    TStreamEntry entry;
    entry.Peripheral = std::move(peripheral);
    entry.Characteristic = std::move(characteristic);
    entry.Spec = std::move(spec);
    Driver().Streams.push_back(std::move(entry));
}

void RegisterLinkScriptLocked(std::shared_ptr<TWorldPeripheral> peripheral, std::vector<TLinkStep> steps) {
    if (steps.empty()) return;
    TLinkEntry entry;
    entry.Peripheral = std::move(peripheral);
    entry.Steps = std::move(steps);
    Driver().Links.push_back(std::move(entry));
}

void RegisterAdvertisingLocked(const TWorldPeripheral& peripheral, std::optional<TText> later_name,
                               TClock::time_point name_at, int32_t rssi_jitter) {
    if (!later_name && rssi_jitter == 0) return;
    Driver().Adverts[&peripheral] = TAdvertEntry{std::move(later_name), name_at, rssi_jitter};
}

void SeedWorldLocked(uint64_t seed) {
    Driver().Random.seed(seed);
}

void WorldChangedLocked() {
    auto& d = Driver();
    if (d.Streams.empty() && d.Links.empty()) return;
    const bool radio = World().Radio != nullptr;
    const auto now = DriverNow();
    bool started = false;
    for (auto& s : d.Streams) {
        const void* subscriber = s.Characteristic->Subscriber.get();
        if (s.Peripheral->Removed) subscriber = nullptr;
        if (subscriber == s.Seen) continue;
        StopStream(s);
        s.Seen = subscriber;
        if (subscriber == nullptr || !radio) continue;
        s.Active = true;
        s.Start = now;
        s.Next = 0;
        s.Counted = s.Spec.Total().has_value();
        if (s.Counted) WorkPosted(1);
        started = true;
    }
    for (auto& l : d.Links) {
        if (l.Started || !l.Peripheral->Linked || l.Peripheral->Removed || !radio) continue;
        l.Started = true;
        l.Start = now;
        l.Next = 0;
        l.Counted = true;
        WorkPosted(1);
        started = true;
    }
    if (started) EnsureThreadLocked();
}

void ApplyLaterNameLocked(TWorldPeripheral& peripheral) {
    auto& adverts = Driver().Adverts;
    auto it = adverts.find(&peripheral);
    if (it == adverts.end() || !it->second.LaterName || TClock::now() < it->second.NameAt) return;
    peripheral.Name = std::move(*it->second.LaterName);
    it->second.LaterName.reset();
}

int32_t AdvertisedRssiLocked(const TWorldPeripheral& peripheral) {
    auto& d = Driver();
    auto it = d.Adverts.find(&peripheral);
    if (it == d.Adverts.end() || it->second.Jitter <= 0) return peripheral.Rssi;
    const int32_t j = it->second.Jitter;
    const auto offset = int32_t(d.Random() % uint64_t(2 * j + 1)) - j;
    return peripheral.Rssi + offset;
}

void DropLinkLocked(TWorldPeripheral& peripheral) {
    auto* radio = World().Radio;
    auto device = radio != nullptr ? radio->FindDeviceLocked(peripheral.Identifier) : nullptr;
    if (device != nullptr) device->LinkLost();
    if (!peripheral.Linked) return;
    peripheral.Linked = false;
    ClearSubscriptions(peripheral);
    if (device != nullptr) radio->PostLinkChange(*device, false);
}

void RestoreLinkLocked(TWorldPeripheral& peripheral) {
    if (peripheral.Linked) return;
    peripheral.Linked = true;
    auto* radio = World().Radio;
    auto device = radio != nullptr ? radio->FindDeviceLocked(peripheral.Identifier) : nullptr;
    if (device != nullptr) radio->PostLinkChange(*device, true);
    WorldChangedLocked();
}

void AdvanceWorldDriverClock(std::chrono::steady_clock::duration by) {
    if (by.count() > 0) ClockOffset.fetch_add(by.count(), std::memory_order_relaxed);
}

void StopWorldDriver(bool forget) {
    std::optional<TRadioThread> thread;
    {
        TLock lock(World().Mutex);
        thread = StopLocked(forget);
    }
    if (!thread || !thread->Thread.joinable()) return;
    if (thread->Thread.get_id() == std::this_thread::get_id())
        thread->Thread.detach();
    else
        thread->Thread.join();
}

void HandOverWorldDriver(std::vector<TRadioThread>& threads) {
    TLock lock(World().Mutex);
    if (auto thread = StopLocked(false)) threads.push_back(std::move(*thread));
}

}  // namespace pelorin::platform::sim
