// A private bus with python3-dbusmock playing BlueZ through the project's
// template (mock/bluez_template.py), started and stopped by the test itself.
// The process's DBUS_SYSTEM_BUS_ADDRESS points at the private bus, so the
// back end finds it as its system bus.
#pragma once

#include <sdbus-c++/sdbus-c++.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pelorin::test {

class TPrivateBus {
   public:
    TPrivateBus();   // starts dbus-daemon and points DBUS_SYSTEM_BUS_ADDRESS at it
    ~TPrivateBus();  // stops it
    const std::string& Address() const { return FAddress; }
    void Kill();

   private:
    std::string FDir;
    std::string FAddress;
    pid_t FPid = -1;
};

// The project's BlueZ template (mock/bluez_template.py).
std::string TemplatePath();

struct TWrite {
    std::vector<uint8_t> Value;
    std::string Type;
};

class TMockBluez {
   public:
    // A bus without BlueZ until Start; `mock_template` is what dbusmock
    // plays (the project's template, or another by name or path).
    explicit TMockBluez(const TPrivateBus& bus, std::string mock_template = TemplatePath());
    ~TMockBluez();

    void Start();  // BlueZ appears (with no objects)
    void Stop();   // BlueZ goes away: its process ends, its name loses its owner
    bool Running() const { return FPid > 0; }

    std::string AddAdapter(const std::string& name = "hci0");
    void RemoveAdapter(const std::string& adapter);
    // The discovery filter last set by any client.
    std::vector<std::pair<std::string, sdbus::Variant>> DiscoveryFilter(const std::string& adapter);
    bool Discovering(const std::string& adapter);
    // announce: arrives now as an advertisement (else known from before).
    std::string AddDevice(const std::string& adapter, const std::string& address, const std::string& name,
                          int16_t rssi, bool announce = true);
    void RemoveDevice(const std::string& device);  // with its GATT objects
    // A device BlueZ only saw advertising: it goes when not seen for the
    // temporary time-out, or (not connectable) when discovery stops; when it
    // advertises (SetAdvertising) it arrives anew as a scan starts.
    void SetTemporary(const std::string& device, bool connectable);
    void SetTemporaryTimeout(uint32_t timeout_ms);
    bool HasObject(const std::string& path);
    // A service, characteristic or descriptor, with what is under it.
    void RemoveGattObject(const std::string& path);
    void Advertise(const std::string& device, int16_t rssi, const std::string& name_bytes = "");
    // One advertisement carrying manufacturer data of `company` (or service
    // data of `uuid`), signalled as BlueZ would under the clients' filters.
    void AdvertiseManufacturerData(const std::string& device, int16_t rssi, uint16_t company,
                                   const std::vector<uint8_t>& data);
    void AdvertiseServiceData(const std::string& device, int16_t rssi, const std::string& uuid,
                              const std::vector<uint8_t>& data);
    void EmitProperties(const std::string& path, const std::string& interface,
                        const std::map<std::string, sdbus::Variant>& props);
    // "resolve", "late" (after delay_ms), "never", "fail:<error name>".
    void SetConnectBehaviour(const std::string& device, const std::string& mode, uint32_t delay_ms = 0);
    // The device advertises whenever a scan starts, with `name` (when not
    // empty) in every advertisement.
    void SetAdvertising(const std::string& device, bool on, const std::string& name = "");
    // When a scan starts the devices advertise in this order (after those set
    // advertising); a device may be listed more than once.
    void SetScanScript(const std::string& adapter, const std::vector<std::string>& devices);
    void DropLink(const std::string& device);
    void RestoreLink(const std::string& device);
    void SetCharacteristicValue(const std::string& characteristic, const std::vector<uint8_t>& value);
    std::vector<uint8_t> CharacteristicValue(const std::string& characteristic);
    std::string AddService(const std::string& device, uint32_t handle, const std::string& uuid);
    std::string AddCharacteristic(const std::string& service, uint32_t handle, const std::string& uuid,
                                  const std::vector<std::string>& flags,
                                  const std::vector<uint8_t>& value = {});
    // A descriptor holding `value`.
    std::string AddDescriptor(const std::string& characteristic, uint32_t handle, const std::string& uuid,
                              const std::vector<uint8_t>& value = {});
    // The value the device holds for a descriptor (read by the next ReadValue).
    void SetDescriptorValue(const std::string& descriptor, const std::vector<uint8_t>& value);
    std::vector<uint8_t> DescriptorValue(const std::string& descriptor);
    // The ATT MTU the device's links reach (23 by default); on an open link a
    // new exchange ends with it at once.
    void SetMTU(const std::string& device, uint16_t mtu);
    void FailNext(const std::string& path, const std::string& method, const std::string& error,
                  uint32_t count = 1);
    void Notify(const std::string& characteristic, const std::vector<std::vector<uint8_t>>& values);
    void NotifyBurst(const std::string& characteristic, uint32_t count);
    // Every value written to `source` is notified back on `target`.
    void SetEcho(const std::string& source, const std::string& target);
    // After each StartNotify: first, first+1, ... as 4 bytes, little-endian;
    // `count` values (0: until notifying ends), all at once (interval 0) or one
    // every interval_ms.
    void SetNotifyOnSubscribe(const std::string& characteristic, uint32_t first, uint32_t count,
                              uint32_t interval_ms);
    // How long a read or a write request of the characteristic (or
    // descriptor) takes (0: answered after the calls already received); a
    // second one meanwhile fails InProgress.
    void SetRequestLatency(const std::string& characteristic, uint32_t latency_ms);
    // The writes a characteristic or a descriptor received.
    std::vector<TWrite> Writes(const std::string& characteristic);
    // How often `method` was called on `path` (as dbusmock logs calls).
    size_t Calls(const std::string& path, const std::string& method);
    bool IsNotifying(const std::string& characteristic);
    bool Connected(const std::string& device);

   private:
    sdbus::IProxy& Mock();
    bool HasOwner();

    const TPrivateBus& FBus;
    std::string FTemplate;
    std::unique_ptr<sdbus::IConnection> FControl;
    std::unique_ptr<sdbus::IProxy> FMock;
    pid_t FPid = -1;
};

}  // namespace pelorin::test
