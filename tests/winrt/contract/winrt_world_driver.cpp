// The platform contract suite run against the Windows back end, its world
// played by FakeBle.dll (registered as the Bluetooth stack in the test's Wine
// prefix) through the fake's control functions.
#include "contract/winrt_world_driver.h"

#include <algorithm>
#include <cstdlib>

#include "contract_suite.h"
#include "fake_stack/fake_control.h"
#include "platform/radio_threads.h"
#include "platform/winrt/winrt_abi.h"
#include "platform/winrt/winrt_manager.h"

namespace pelorin::test {

namespace {

namespace abi = pelorin::platform::winrt::abi;

// Widens byte by byte and decodes no UTF-8, so the text has to be ASCII. Callers pass c_str() of
// the temporary; that works because the fake copies the name before it returns.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Four characters are taken as a 16-bit UUID and set into the Bluetooth base UUID: "180D" becomes
// "0000180D-0000-1000-8000-00805f9b34fb". Text of another length is used as it stands.
GUID UuidOf(const std::string& text) {
    const std::string full = text.size() == 4 ? "0000" + text + "-0000-1000-8000-00805f9b34fb" : text;
    char buffer[37] = {};
    // At most 36 of the 37 zeroed bytes are filled, so the text stays terminated.
    std::copy_n(full.begin(), std::min<size_t>(36, full.size()), buffer);
    return abi::GuidFromText(buffer);
}

// Translates flag by flag through the table; a property without a row there is dropped, and 0
// gives 0.
uint32_t GattProperties(uint8_t properties) {
    using P = abi::GattCharacteristicProperties;
    static const std::pair<TBluetoothProperty, P> table[] = {
        {TBluetoothProperty::Broadcast, P::Broadcast},
        {TBluetoothProperty::ExtendedProps, P::ExtendedProperties},
        {TBluetoothProperty::Notify, P::Notify},
        {TBluetoothProperty::Indicate, P::Indicate},
        {TBluetoothProperty::Read, P::Read},
        {TBluetoothProperty::Write, P::Write},
        {TBluetoothProperty::WriteNoResponse, P::WriteWithoutResponse},
        {TBluetoothProperty::SignedWrite, P::AuthenticatedSignedWrites},
    };
    uint32_t bits = 0;
    for (const auto& [p, gatt] : table)
        if (HasProperty(properties, p)) bits |= uint32_t(gatt);
    return bits;
}

// Holds no state: the world lives in the DLL, shared by all drivers in the process. The numbers
// the Add functions answer are positions in that world, valid until the next Reset.
class TFakeStackWorldDriver final : public TWorldDriver {
   public:
    // The back end keeps the devices it saw for a while; a fresh world
    // starts without those that nothing holds.
    void Reset() override {
        // Also clears the quirks and lets held discoveries finish. The manager is asked for only
        // if one exists, and the cast relies on it being the Windows one.
        FakeBle_Reset();
        if (TBluetoothLEManager::Exists())
            static_cast<platform::winrt::TWinrtManager&>(TBluetoothLEManager::Current())
                .ForgetUnheldDevices();
    }
    void SetAdapterPresent(bool present) override { FakeBle_SetAdapterPresent(present ? 1 : 0); }
    int AddPeripheral(const std::string& address, const std::string& name, int32_t rssi) override {
        // The address is bare hex, as in "001122AABBCC"; strtoull stops at the first other
        // character, so colons would cut it short. Running watchers hear the new peripheral before
        // this returns.
        return FakeBle_AddPeripheral(std::strtoull(address.c_str(), nullptr, 16), Wide(name).c_str(), rssi);
    }
    void SetName(int peripheral, const std::string& name) override {
        FakeBle_SetName(peripheral, Wide(name).c_str());
    }
    // False when the peripheral is set silent or no watcher runs.
    bool Advertise(int peripheral) override { return FakeBle_Advertise(peripheral) != 0; }
    void SetAdvertising(int peripheral, bool advertising) override {
        FakeBle_SetAdvertising(peripheral, advertising ? 1 : 0);
    }
    int AddService(int peripheral, const std::string& uuid) override {
        const GUID g = UuidOf(uuid);
        return FakeBle_AddService(peripheral, &g);
    }
    int AddCharacteristic(int peripheral, int service, const std::string& uuid, uint8_t properties,
                          bool has_cccd) override {
        const GUID g = UuidOf(uuid);
        return FakeBle_AddCharacteristic(peripheral, service, &g, GattProperties(properties),
                                         has_cccd ? 1 : 0);
    }
    void SetValue(int peripheral, int service, int characteristic, const TByteVector& value) override {
        FakeBle_SetValue(peripheral, service, characteristic, value.data(), uint32_t(value.size()));
    }
    TByteVector Value(int peripheral, int service, int characteristic) override {
        // The first call, with capacity 0, only answers the length; the second fills the bytes.
        TByteVector value(FakeBle_GetValue(peripheral, service, characteristic, nullptr, 0));
        FakeBle_GetValue(peripheral, service, characteristic, value.data(), uint32_t(value.size()));
        return value;
    }
    // False without a subscription; otherwise the handlers have run on this thread by the time it
    // returns.
    bool Notify(int peripheral, int service, int characteristic, const TByteVector& value) override {
        return FakeBle_Notify(peripheral, service, characteristic, value.data(), uint32_t(value.size())) != 0;
    }
    int Writes(int peripheral, int service, int characteristic, bool with_response) override {
        return FakeBle_Writes(peripheral, service, characteristic, with_response ? 1 : 0);
    }
    bool IsSubscribed(int peripheral, int service, int characteristic) override {
        return FakeBle_IsSubscribed(peripheral, service, characteristic) != 0;
    }
    // The back end hears of the change from a thread of the fake; it takes
    // effect once that has been handled.
    void DropLink(int peripheral) override {
        // The fake counts its raising thread as busy before this call returns, so the wait that
        // follows cannot miss it.
        FakeBle_DropLink(peripheral);
        WaitIdle(DefaultDeadline);
    }
    void RestoreLink(int peripheral) override {
        FakeBle_RestoreLink(peripheral);
        WaitIdle(DefaultDeadline);
    }
    bool FailNext(int peripheral, TFailure failure) override {
        // The cast needs TFailure to number its cases as the fake does, 0 to 3. An armed failure
        // is used up by one operation.
        return FakeBle_FailNext(peripheral, int(failure)) != 0;
    }
    bool SetAdvertisementData(int peripheral, const TByteVector& advertisement,
                              const TByteVector& scan_response) override {
        // Empty data is sent as an empty packet; it does not bring back the one made from services
        // and name.
        return FakeBle_SetAdvertisementData(peripheral, advertisement.data(), uint32_t(advertisement.size()),
                                            scan_response.data(), uint32_t(scan_response.size())) == 1;
    }
    bool AdvertiseData(int peripheral, const TByteVector& data, bool scan_response) override {
        // 1 means a watcher was running, not that it took the packet: 32 bytes of advertisement go
        // out as extended, which a watcher may not allow.
        return FakeBle_AdvertiseData(peripheral, data.data(), uint32_t(data.size()), scan_response ? 1 : 0) ==
               1;
    }
    bool SetMTU(int peripheral, uint16_t mtu) override { return FakeBle_SetMTU(peripheral, mtu) == 1; }
    int AddDescriptor(int peripheral, int service, int characteristic, const std::string& uuid,
                      const TByteVector& value) override {
        const GUID g = UuidOf(uuid);
        // The configuration descriptor, if present, is position 0, so the first one added answers
        // 1, or 0 without it.
        return FakeBle_AddDescriptor(peripheral, service, characteristic, &g, value.data(),
                                     uint32_t(value.size()));
    }
    TByteVector DescriptorValue(int peripheral, int service, int characteristic, int descriptor) override {
        const int size =
            FakeBle_GetDescriptorValue(peripheral, service, characteristic, descriptor, nullptr, 0);
        // Tested before the conversion to size_t, which would turn -1 into a huge size. A missing
        // descriptor thus reads like an empty one.
        if (size < 0) return {};
        TByteVector value(size_t(size), 0);
        FakeBle_GetDescriptorValue(peripheral, service, characteristic, descriptor, value.data(),
                                   uint32_t(size));
        return value;
    }
    // Windows hands advertisements over as parsed data sections.
    bool PassesMalformedData() const override { return false; }
    // The fake's own threads first (they post into the back end's queues),
    // then the back end's queued work, then the fake's again.
    bool WaitIdle(std::chrono::milliseconds deadline) override {
        const auto ms = uint32_t(deadline.count());
        // Each stage gets the whole deadline, so the wait can last three times as long; the first
        // stage to time out ends it.
        return FakeBle_WaitIdle(ms) != 0 && platform::WaitForIdle(ms) && FakeBle_WaitIdle(ms) != 0;
    }
};

}  // namespace

// Each call of the factory makes a new driver on the same world, so only Reset clears what an
// earlier test scripted.
TWorldDriverFactory FakeStackWorld() {
    return {"FakeStack", [] { return std::make_unique<TFakeStackWorldDriver>(); }};
}

PELORIN_INSTANTIATE_PLATFORM_CONTRACT(FakeStack, FakeStackWorld());
PELORIN_INSTANTIATE_ADVERTISING_CONTRACT(FakeStack, FakeStackWorld());
PELORIN_INSTANTIATE_DESCRIPTOR_CONTRACT(FakeStack, FakeStackWorld());

}  // namespace pelorin::test
