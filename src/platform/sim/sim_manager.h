// The virtual radio: the platform manager of the Pelorin64Sim library.
//
// Threads: advertisements on one advertisement worker; the end of a run on
// that run's timer thread (or on the caller's thread inside CancelDiscovery);
// link changes on a connection thread; read and write completions on a
// small worker pool; notified values on one delivery thread. Service
// discovery runs on the caller's thread. The runs themselves are the shared
// machinery's (radio_manager.h); the world lock is taken before its run lock.
#pragma once

#include <memory>

#include "platform/device_cache.h"
#include "platform/radio_manager.h"
#include "platform/sim/sim_delivery.h"
#include "platform/sim/sim_world.h"
#include "platform/work_queue.h"

namespace pelorin::platform::sim {

class TSimDevice;
class TSimCharacteristic;

class TSimManager final : public TRadioManager {
   public:
    TSimManager();
    ~TSimManager() override;

    TBluetoothLEAdapter& CurrentAdapter() override;
    TBluetoothConnectionState ConnectionState() override;
    bool EnableBluetooth() override { return false; }
    // Any peripheral of the world with that address, advertising or not.
    std::shared_ptr<TBluetoothLEDevice> DeviceFromAddress(uint64_t address) override;

    // The following need the world lock.

    // Queues `count` advertisements of the peripheral for the running scan.
    bool AdvertiseLocked(const std::shared_ptr<TWorldPeripheral>& peripheral, uint32_t count)
        REQUIRES(World().Mutex);
    // Queues one advertisement of the peripheral that carries `advertisement`.
    bool AdvertiseLocked(const std::shared_ptr<TWorldPeripheral>& peripheral,
                         std::shared_ptr<const TScanResponse> advertisement) REQUIRES(World().Mutex);
    // A peripheral appeared or started advertising during a run.
    void PeripheralAppearedLocked(const std::shared_ptr<TWorldPeripheral>& peripheral)
        REQUIRES(World().Mutex);
    // The radio's device for the identifier, or null.
    std::shared_ptr<TSimDevice> FindDeviceLocked(const TText& identifier) const REQUIRES(World().Mutex);
    // Stores a written value in the echo target and notifies it.
    void EchoLocked(TWorldPeripheral& peripheral, const TWorldCharacteristic& written, const TBytes& value)
        REQUIRES(World().Mutex);
    // Notifies the value when the characteristic is subscribed.
    bool NotifyLocked(TWorldCharacteristic& characteristic, TBytes value) REQUIRES(World().Mutex);

    // Any thread, any lock.
    void PostLinkChange(TSimDevice& device, bool up);
    void PostCompletion(TWorkQueue::TTask task) { FCompletions.Post(std::move(task)); }
    TSimDeliveryQueue& Deliveries() { return FDeliveries; }

   private:
    void PrepareScan(uint32_t timeout_ms) override;
    void BeginScan(const std::shared_ptr<const TScanRun>& run) override;
    void BeforeCancel() override;
    TClock::time_point RunTick(const TScanRun& run) override;
    void StopBackEndThreads(std::vector<TRadioThread>& threads) override;

    // The device of the peripheral (made when the radio has none), seen at `now`.
    std::shared_ptr<TSimDevice> DeviceForLocked(const std::shared_ptr<TWorldPeripheral>& peripheral,
                                                TClock::time_point now) REQUIRES(World().Mutex);
    // On the advertisement worker: forgets the devices that nothing else
    // holds, that have no link open and that the radio has not seen lately,
    // at most once in a sweep interval. What they held is handed back, to be
    // dropped after the lock.
    void ForgetUnseenLocked(TClock::time_point now, std::vector<std::shared_ptr<TSimDevice>>& forgotten,
                            std::vector<std::shared_ptr<const TBluetoothGattCharacteristicList>>& retired)
        REQUIRES(World().Mutex);
    // `given`: what the advertisements carry; null: what the peripheral
    // advertises at the time.
    bool PostAdvertisementsLocked(const std::shared_ptr<TWorldPeripheral>& peripheral,
                                  const std::shared_ptr<const TScanRun>& run, uint32_t count,
                                  std::shared_ptr<const TScanResponse> given = nullptr)
        REQUIRES(World().Mutex);
    void DeliverAdvertisements(const std::shared_ptr<TWorldPeripheral>& peripheral,
                               const std::shared_ptr<const TScanRun>& run, uint32_t count,
                               const std::shared_ptr<const TScanResponse>& given);

    TBluetoothLEAdapter FAdapter;
    TWorkQueue FAdvertisements{1};
    TWorkQueue FConnections{1};
    TWorkQueue FCompletions{4};
    TSimDeliveryQueue FDeliveries{TDeliverValue{}};

    TDeviceCache<TText, TSimDevice> FDevices GUARDED_BY(World().Mutex);
};

}  // namespace pelorin::platform::sim
