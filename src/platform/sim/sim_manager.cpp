/*
 * Acts as the Bluetooth back end of the shared scan machinery, with the world's peripherals as
 * what is on the air. Advertisements are queued when a run begins, when its timer ticks or on
 * request, and the advertisement worker then filters each one, finds or makes its device and
 * raises the event. Link changes and notified values go through queues of their own. State is read
 * and changed under the world lock and events are raised from queued tasks without it, so the
 * advertisement worker checks again that the peripheral and the run still stand.
 */
#include "platform/sim/sim_manager.h"

#include <algorithm>

#include "platform/platform_text.h"
#include "platform/service_filter.h"
#include "platform/sim/sim_advertising.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_device.h"
#include "platform/sim/sim_gatt.h"
#include "platform/sim/world_driver.h"
#include "platform/sim/world_file.h"

namespace pelorin::platform::sim {

TSimManager::TSimManager() {
    TLock lock(World().Mutex);
    World().Radio = this;
}

TSimManager::~TSimManager() {
    ShutDownRuns();
    // Declared outside the locked block, so the lists and what they hold are released after the
    // world lock.
    std::vector<std::shared_ptr<const TBluetoothGattCharacteristicList>> retired;
    {
        TLock lock(World().Mutex);
        auto& world = World();
        // A radio made later has put its own pointer here, which must stay.
        if (world.Radio == this) world.Radio = nullptr;
        // The world outlives the radio, and its subscriptions hold shared pointers to the radio's
        // characteristics and devices, which would otherwise stay alive.
        for (auto& p : world.Peripherals) ClearSubscriptions(*p);
        FDevices.ForEach([&](TSimDevice& device) {
            WorldLockHeld();
            auto lists = device.RetireServices();
            for (auto& l : lists) retired.push_back(std::move(l));
        });
    }
    // Freed only while no radio thread runs (at unload): nothing may be joined here.
    std::vector<TRadioThread> threads;
    StopBackEndThreads(threads);
    DetachRadioThreads(threads);
}

TBluetoothLEAdapter& TSimManager::CurrentAdapter() {
    TLock lock(World().Mutex);
    if (!World().AdapterPresent) throw EBluetoothError("no Bluetooth adapter is present");
    return FAdapter;
}

TBluetoothConnectionState TSimManager::ConnectionState() {
    TLock lock(World().Mutex);
    return World().AdapterPresent ? TBluetoothConnectionState::Connected
                                  : TBluetoothConnectionState::Disconnected;
}

std::shared_ptr<TBluetoothLEDevice> TSimManager::DeviceFromAddress(uint64_t address) {
    const auto now = SightingClockNow();
    TLock lock(World().Mutex);
    if (!World().AdapterPresent) throw EBluetoothError("no Bluetooth adapter is present");
    for (auto& p : World().Peripherals) {
        if (p->Removed || IdentifierAddress(p->Identifier) != address) continue;
        // The lookup counts as a sighting at `now`, even when the peripheral is not advertising.
        auto device = DeviceForLocked(p, now);
        device->Advertised(p);
        return device;
    }
    return nullptr;
}

void TSimManager::PrepareScan(uint32_t /*timeout_ms*/) {
    TLock lock(World().Mutex);
    if (!World().AdapterPresent) throw EBluetoothError("no Bluetooth adapter is present");
    // The adapter check comes first, so a scan refused for want of an adapter uses up no firing of
    // the fault.
    if (TakeFault(World().RadioFaults, PELORIN_SIM_FAULT_SCAN_RAISES))
        throw EBluetoothError("the scan cannot be started (the virtual radio's fault: scan-raises)");
}

void TSimManager::BeginScan(const std::shared_ptr<const TScanRun>& run) {
    // A run of 0 ms ends at once: it hears nothing.
    if (run->TimeoutMs == 0) return;
    TLock lock(World().Mutex);
    const auto now = TClock::now();
    for (auto& p : World().Peripherals) {
        if (p->Removed || !p->Advertising) continue;
        // Each advertising peripheral is heard once straight away. One with an interval is next
        // due a full interval from now; with an interval of 0, RunTick does not repeat it.
        PostAdvertisementsLocked(p, run, 1);
        if (p->AdvertisingIntervalMs > 0)
            p->NextAdvertisement = now + std::chrono::milliseconds(p->AdvertisingIntervalMs);
    }
}

void TSimManager::BeforeCancel() {
    TLock lock(World().Mutex);
    if (TakeFault(World().RadioFaults, PELORIN_SIM_FAULT_CANCEL_RAISES))
        throw EBluetoothError("the scan cannot be cancelled (the virtual radio's fault: cancel-raises)");
}

void TSimManager::StopBackEndThreads(std::vector<TRadioThread>& threads) {
    FAdvertisements.Stop(threads);
    FConnections.Stop(threads);
    FCompletions.Stop(threads);
    FDeliveries.Stop(threads);
    HandOverWorldDriver(threads);
}

// True means queued, not heard: the worker may still drop the advertisement, for example through
// the run's service filter. False means no run is active, the peripheral is removed or not
// advertising, or `count` is 0.
bool TSimManager::AdvertiseLocked(const std::shared_ptr<TWorldPeripheral>& peripheral, uint32_t count) {
    auto run = ActiveRun();
    return run && PostAdvertisementsLocked(peripheral, run, count);
}

bool TSimManager::AdvertiseLocked(const std::shared_ptr<TWorldPeripheral>& peripheral,
                                  std::shared_ptr<const TScanResponse> advertisement) {
    auto run = ActiveRun();
    return run && PostAdvertisementsLocked(peripheral, run, 1, std::move(advertisement));
}

bool TSimManager::PostAdvertisementsLocked(const std::shared_ptr<TWorldPeripheral>& peripheral,
                                           const std::shared_ptr<const TScanRun>& run, uint32_t count,
                                           std::shared_ptr<const TScanResponse> given) {
    if (peripheral->Removed || !peripheral->Advertising || count == 0) return false;
    // One task carries the whole count. It shares ownership of the peripheral and the run, so both
    // outlive a world reset or the end of the run while the task waits.
    FAdvertisements.Post([this, peripheral, run, count, given = std::move(given)] {
        DeliverAdvertisements(peripheral, run, count, given);
    });
    return true;
}

void TSimManager::PeripheralAppearedLocked(const std::shared_ptr<TWorldPeripheral>& peripheral) {
    auto run = ActiveRun();
    if (!run || !PostAdvertisementsLocked(peripheral, run, 1)) return;
    if (peripheral->AdvertisingIntervalMs > 0) {
        peripheral->NextAdvertisement =
            TClock::now() + std::chrono::milliseconds(peripheral->AdvertisingIntervalMs);
        // The timer may be waiting for a later time, or for time_point::max() when no other
        // peripheral has an interval, and would miss this one's due time.
        WakeRunTimer(run->Number);
    }
}

std::shared_ptr<TSimDevice> TSimManager::FindDeviceLocked(const TText& identifier) const {
    return FDevices.Find(identifier);
}

std::shared_ptr<TSimDevice> TSimManager::DeviceForLocked(const std::shared_ptr<TWorldPeripheral>& peripheral,
                                                         TClock::time_point now) {
    // The cache goes by identifier, not by world object, so a peripheral added again under the
    // same identifier gets the device the radio still has.
    return FDevices.Sighted(peripheral->Identifier, now, [&] {
        WorldLockHeld();
        return std::make_shared<TSimDevice>(*this, peripheral->Identifier);
    });
}

void TSimManager::ForgetUnseenLocked(
    TClock::time_point now, std::vector<std::shared_ptr<TSimDevice>>& forgotten,
    std::vector<std::shared_ptr<const TBluetoothGattCharacteristicList>>& retired) {
    // Only devices added by this sweep are retired below; entries already in `forgotten` are left
    // alone.
    const size_t first = forgotten.size();
    FDevices.SweepIfDue(
        now,
        [](const TSimDevice& d) {
            WorldLockHeld();
            return !d.LinkOpenLocked();
        },
        forgotten);
    // A forgotten device's services refer back to their characteristic lists.
    for (size_t i = first; i < forgotten.size(); ++i)
        for (auto& l : forgotten[i]->RetireServices()) retired.push_back(std::move(l));
}

void TSimManager::PostLinkChange(TSimDevice& device, bool up) {
    // The task holds the device through a shared pointer, so it is still alive when the event is
    // raised.
    FConnections.Post([d = device.Shared(), up] {
        if (up)
            d->OnConnect.Raise(*d);
        else
            d->OnDisconnect.Raise(*d);
    });
}

void TSimManager::EchoLocked(TWorldPeripheral& peripheral, const TWorldCharacteristic& written,
                             const TBytes& value) {
    // Both positions are checked at every write; -1 or a position past the end means no echo.
    if (written.EchoService < 0 || size_t(written.EchoService) >= peripheral.Services.size()) return;
    auto& service = *peripheral.Services[size_t(written.EchoService)];
    if (written.EchoCharacteristic < 0 ||
        size_t(written.EchoCharacteristic) >= service.Characteristics.size())
        return;
    auto& target = *service.Characteristics[size_t(written.EchoCharacteristic)];
    // The value is stored even when nobody is subscribed. It is set directly, without following
    // the target's own echo setting, so two characteristics that echo to each other do not loop.
    target.Value = value;
    NotifyLocked(target, value);
}

bool TSimManager::NotifyLocked(TWorldCharacteristic& characteristic, TBytes value) {
    if (!characteristic.Subscriber) return false;
    // This only queues; TDeliverValue stores the value and raises the event later, so posting
    // under the world lock is allowed.
    FDeliveries.Post({characteristic.SubscriberDevice, characteristic.Subscriber, std::move(value)});
    return true;
}

// Takes the lock afresh for each advertisement, and each return gives up the rest of the batch:
// with a count of 3 and a run that ends after the first, the second round stops at ListInRun. When
// `given` is null, each round gets the peripheral's advertisement as it is then.
void TSimManager::DeliverAdvertisements(const std::shared_ptr<TWorldPeripheral>& peripheral,
                                        const std::shared_ptr<const TScanRun>& run, uint32_t count,
                                        const std::shared_ptr<const TScanResponse>& given) {
    for (uint32_t i = 0; i < count; ++i) {
        std::shared_ptr<TSimDevice> device;
        std::vector<std::shared_ptr<TSimDevice>> forgotten;
        std::vector<std::shared_ptr<const TBluetoothGattCharacteristicList>> retired;
        std::shared_ptr<const TScanResponse> advertisement = given;
        int32_t rssi = 0;
        {
            const auto now = SightingClockNow();
            TLock lock(World().Mutex);
            if (peripheral->Removed || !peripheral->Advertising) return;
            if (!advertisement) advertisement = MakeAdvertisementLocked(*peripheral);
            // The run's service filter looks at what the advertisement carries.
            if (!PassesServiceFilter(*advertisement, run->FilterUUIDs)) return;
            // Comes after the filter, so a peripheral that is filtered out gets no device and no
            // sighting.
            device = DeviceForLocked(peripheral, now);
            if (!ListInRun(run->Number, *device)) return;  // the run has ended
            ApplyLaterNameLocked(*peripheral);
            device->Advertised(peripheral);
            rssi = AdvertisedRssiLocked(*peripheral);
            ForgetUnseenLocked(now, forgotten, retired);
        }
        // Dropped after the lock and before the handlers run. The lists go first because their
        // services refer to their device by plain reference, which must not outlive it.
        retired.clear();
        forgotten.clear();
        RaiseAdvertisement(run->Number, *device, rssi, advertisement.get());
    }
}

// Queues what is due and returns when the timer should look again, or time_point::max() when no
// advertising peripheral has an interval. For a run that is no longer active, due times still move
// on but nothing is queued.
TRadioManager::TClock::time_point TSimManager::RunTick(const TScanRun& run) {
    TLock lock(World().Mutex);
    const bool current = RunActive(run.Number);
    const auto now = TClock::now();
    auto next = TClock::time_point::max();
    for (auto& p : World().Peripherals) {
        if (p->Removed || !p->Advertising || p->AdvertisingIntervalMs == 0) continue;
        const auto interval = std::chrono::milliseconds(p->AdvertisingIntervalMs);
        if (p->NextAdvertisement <= now) {
            if (current) AdvertiseLocked(p, 1);
            p->NextAdvertisement += interval;
            // A late tick skips missed turns instead of sending a burst. With an interval of 100
            // ms and a due time of 1000, a tick at 1030 gives 1100 and keeps the rhythm; a tick at
            // 1250 finds 1100 already past and gives 1350.
            if (p->NextAdvertisement <= now) p->NextAdvertisement = now + interval;
        }
        next = std::min(next, p->NextAdvertisement);
    }
    return next;
}

}  // namespace pelorin::platform::sim

namespace pelorin::platform {

std::unique_ptr<TBluetoothLEManager> CreatePlatformManager() {
    sim::LoadWorldFromEnvironment();
    return std::make_unique<sim::TSimManager>();
}

}  // namespace pelorin::platform
