// The platform contract suite's world, played by the BlueZ mock.
#include <map>

#include "contract_suite.h"
#include "platform/bluez/bluez_manager.h"
#include "platform/bluez/bluez_timeouts.h"
#include "support/bluez_fixture.h"
#include "support/bluez_idle.h"
#include "support/mock_bluez.h"

namespace pelorin::test {
namespace {

// Four digits are a 16-bit UUID and are set into the Bluetooth base: "2902" becomes
// "00002902-0000-1000-8000-00805f9b34fb". Any other length passes through unchanged.
std::string FullUUID(const std::string& uuid) {
    if (uuid.size() == 4) return "0000" + uuid + "-0000-1000-8000-00805f9b34fb";
    return uuid;
}

// The suite writes addresses as bare digits, the mock takes them with colons: "A1B2C3D4E5F6"
// becomes "A1:B2:C3:D4:E5:F6". A colon goes before every even position but the first.
std::string WithColons(const std::string& address) {
    std::string out;
    for (size_t i = 0; i < address.size(); ++i) {
        if (i > 0 && i % 2 == 0) out.push_back(':');
        out.push_back(address[i]);
    }
    return out;
}

// The reverse of the back end's FlagsToProperties. The names come in the table's order, whatever
// the bits: read with notify gives "notify", "read".
std::vector<std::string> Flags(uint8_t properties) {
    static const std::pair<TBluetoothProperty, const char*> table[] = {
        {TBluetoothProperty::Broadcast, "broadcast"},
        {TBluetoothProperty::ExtendedProps, "extended-properties"},
        {TBluetoothProperty::Notify, "notify"},
        {TBluetoothProperty::Indicate, "indicate"},
        {TBluetoothProperty::Read, "read"},
        {TBluetoothProperty::Write, "write"},
        {TBluetoothProperty::WriteNoResponse, "write-without-response"},
        {TBluetoothProperty::SignedWrite, "authenticated-signed-writes"},
    };
    std::vector<std::string> flags;
    for (const auto& [p, name] : table)
        if (HasProperty(properties, p)) flags.push_back(name);
    return flags;
}

// The suite names peripherals, services, characteristics and descriptors by index, the mock by
// object path; this class keeps the tree that turns one into the other. Entries are only appended
// until Reset, so an index handed out stays good for the whole test. Changes the back end must
// have noticed before the test goes on end in Settle.
class TBluezWorldDriver final : public TWorldDriver {
   public:
    TBluezWorldDriver() {
        bluez::SetBluezTimeouts(TestTimeouts());
        FBus = std::make_unique<TPrivateBus>();
        FMock = std::make_unique<TMockBluez>(*FBus);
        FMock->Start();
    }

    // Each test gets an adapter under a new number, hci0, then hci1, so an object path from an
    // earlier test does not come up again.
    void Reset() override {
        if (!FAdapter.empty()) FMock->RemoveAdapter(FAdapter);
        FPeripherals.clear();
        FAdapter = FMock->AddAdapter("hci" + std::to_string(FAdapters++));
    }
    void SetAdapterPresent(bool present) override {
        // An empty path stands for "no adapter", so this returns when the world is already as
        // asked.
        if (present == !FAdapter.empty()) return;
        if (present) {
            FAdapter = FMock->AddAdapter("hci" + std::to_string(FAdapters++));
            // The peripherals outlive the adapter in this list; their devices are added again
            // under the new one, whose name differs, so each path is replaced.
            for (auto& p : FPeripherals) p.Path = AddDevice(p);
        } else {
            FMock->RemoveAdapter(FAdapter);
            FAdapter.clear();
        }
        Settle();
    }

    // The strength is narrowed to 16 bits, the type in which BlueZ reports RSSI.
    int AddPeripheral(const std::string& address, const std::string& name, int32_t rssi) override {
        TPeripheral p;
        p.Address = WithColons(address);
        p.Name = name;
        p.Rssi = int16_t(rssi);
        p.Path = AddDevice(p);
        FPeripherals.push_back(std::move(p));
        return int(FPeripherals.size()) - 1;
    }
    void SetName(int peripheral, const std::string& name) override {
        auto& p = FPeripherals.at(size_t(peripheral));
        p.Name = name;
        // The name travels with the advertising state, which is set to on here.
        FMock->SetAdvertising(p.Path, true, name);
    }
    bool Advertise(int peripheral) override {
        auto& p = FPeripherals.at(size_t(peripheral));
        // Read before the advertisement goes out: the result tells whether a scan was running to
        // hear it. Without an adapter the mock is not asked.
        const bool scanning = !FAdapter.empty() && FMock->Discovering(FAdapter);
        FMock->Advertise(p.Path, p.Rssi, p.Name);
        return scanning;
    }
    void SetAdvertising(int peripheral, bool advertising) override {
        auto& p = FPeripherals.at(size_t(peripheral));
        FMock->SetAdvertising(p.Path, advertising, p.Name);
    }

    int AddService(int peripheral, const std::string& uuid) override {
        auto& p = FPeripherals.at(size_t(peripheral));
        // A service takes one handle, the next free one; the first on a peripheral gets 1.
        p.Services.push_back({FMock->AddService(p.Path, p.NextHandle++, FullUUID(uuid)), {}});
        return int(p.Services.size()) - 1;
    }
    int AddCharacteristic(int peripheral, int service, const std::string& uuid, uint8_t properties,
                          bool has_cccd) override {
        auto& p = FPeripherals.at(size_t(peripheral));
        auto& s = p.Services.at(size_t(service));
        // The characteristic's descriptors take the handles after its own.
        TCharacteristic c;
        c.Handle = p.NextHandle;
        // The whole room is set aside at once, so descriptors added later still fit before the
        // next element. After a service at 1, the characteristic takes 2, its descriptors may use
        // 3 to 17, and the next element starts at 18.
        p.NextHandle += DescriptorRoom + 1;
        c.Path = FMock->AddCharacteristic(s.Path, c.Handle, FullUUID(uuid), Flags(properties));
        // The CCCD, when there is one, is descriptor 0, so those added by AddDescriptor are then
        // numbered from 1.
        if (has_cccd) c.Descriptors.push_back(FMock->AddDescriptor(c.Path, c.Handle + 1, FullUUID("2902")));
        s.Characteristics.push_back(std::move(c));
        return int(s.Characteristics.size()) - 1;
    }
    int AddDescriptor(int peripheral, int service, int characteristic, const std::string& uuid,
                      const TByteVector& value) override {
        auto& c = CharOf(peripheral, service, characteristic);
        // A sixteenth descriptor would take the handle of the next element; -1 tells the caller
        // that none was added.
        if (c.Descriptors.size() >= DescriptorRoom) return -1;
        // With the characteristic at 2 and one descriptor present, the new one gets 2 + 1 + 1 = 4.
        const auto handle = c.Handle + 1 + uint32_t(c.Descriptors.size());
        c.Descriptors.push_back(FMock->AddDescriptor(c.Path, handle, FullUUID(uuid), value));
        return int(c.Descriptors.size()) - 1;
    }
    TByteVector DescriptorValue(int peripheral, int service, int characteristic, int descriptor) override {
        return FMock->DescriptorValue(
            CharOf(peripheral, service, characteristic).Descriptors.at(size_t(descriptor)));
    }
    bool SetMTU(int peripheral, uint16_t mtu) override {
        // The ATT MTU is 23 to 517 (BlueZ's largest).
        if (mtu < 23 || mtu > 517) return false;
        FMock->SetMTU(FPeripherals.at(size_t(peripheral)).Path, mtu);
        Settle();
        return true;
    }
    void SetValue(int peripheral, int service, int characteristic, const TByteVector& value) override {
        FMock->SetCharacteristicValue(Char(peripheral, service, characteristic), value);
    }
    TByteVector Value(int peripheral, int service, int characteristic) override {
        return FMock->CharacteristicValue(Char(peripheral, service, characteristic));
    }
    bool Notify(int peripheral, int service, int characteristic, const TByteVector& value) override {
        const auto c = Char(peripheral, service, characteristic);
        // Without a subscription nothing is sent, and false says so.
        if (!FMock->IsNotifying(c)) return false;
        FMock->Notify(c, {value});
        return true;
    }
    int Writes(int peripheral, int service, int characteristic, bool with_response) override {
        int n = 0;
        // The mock records how each value was written: "request" is a write with response, and any
        // other type counts as one without.
        for (const auto& w : FMock->Writes(Char(peripheral, service, characteristic)))
            n += (w.Type == "request") == with_response ? 1 : 0;
        return n;
    }
    bool IsSubscribed(int peripheral, int service, int characteristic) override {
        return FMock->IsNotifying(Char(peripheral, service, characteristic));
    }

    void DropLink(int peripheral) override {
        FMock->DropLink(FPeripherals.at(size_t(peripheral)).Path);
        Settle();
    }
    void RestoreLink(int peripheral) override {
        FMock->RestoreLink(FPeripherals.at(size_t(peripheral)).Path);
        Settle();
    }

    // Each failure is laid on the BlueZ method the back end calls for that step, and is used up by
    // one call. False is left for a value the switch does not know.
    bool FailNext(int peripheral, TFailure failure) override {
        auto& p = FPeripherals.at(size_t(peripheral));
        switch (failure) {
            case TFailure::Unreachable:
                // BlueZ's answer when the device does not respond.
                return Fail(p, "Connect");
            case TFailure::ReadFails:
                return Fail(p, "ReadValue");
            case TFailure::WriteFails:
                return Fail(p, "WriteValue");
            case TFailure::SubscribeRefused:
                return Fail(p, "StartNotify");
        }
        return false;
    }

    bool WaitIdle(std::chrono::milliseconds deadline) override { return WaitBluezIdle(deadline); }

   private:
    // The back end hears of a change in the world through signals on its own
    // connection; a change takes effect once it has handled them.
    void Settle() {
        // Without a manager there is no back end whose signals could be waited for.
        if (TBluetoothLEManager::Exists()) WaitIdle(DefaultDeadline);
    }

    // Handles a characteristic keeps for its descriptors.
    static constexpr uint32_t DescriptorRoom = 15;
    struct TCharacteristic {
        std::string Path;
        uint32_t Handle = 0;
        // The position is the index the suite uses, and the handle is the characteristic's own
        // plus 1 plus that position.
        std::vector<std::string> Descriptors;  // in handle order
    };
    struct TService {
        std::string Path;
        std::vector<TCharacteristic> Characteristics;
    };
    struct TPeripheral {
        std::string Address, Name, Path;
        int16_t Rssi = -60;
        // Handle 0 is reserved in ATT, so counting starts at 1.
        uint32_t NextHandle = 1;
        std::vector<TService> Services;
    };

    std::string AddDevice(const TPeripheral& p) {
        // The mock is told whether a scan is running at the moment the device appears.
        const bool scanning = FMock->Discovering(FAdapter);
        const auto path = FMock->AddDevice(FAdapter, p.Address, p.Name, p.Rssi, scanning);
        FMock->SetAdvertising(path, true, p.Name);
        return path;
    }
    // An index out of range throws std::out_of_range, a negative one too, since the cast makes it
    // huge. The reference holds only until an element is added to one of the lists it passes
    // through.
    TCharacteristic& CharOf(int peripheral, int service, int characteristic) {
        return FPeripherals.at(size_t(peripheral))
            .Services.at(size_t(service))
            .Characteristics.at(size_t(characteristic));
    }
    std::string Char(int peripheral, int service, int characteristic) {
        return CharOf(peripheral, service, characteristic).Path;
    }
    // The next such call on the device or any object under it fails.
    bool Fail(TPeripheral& p, const std::string& method) {
        FMock->FailNext(p.Path, method, "org.bluez.Error.Failed", 1);
        return true;
    }

    // The mock works on this bus, so the bus is declared first and destroyed last.
    std::unique_ptr<TPrivateBus> FBus;
    std::unique_ptr<TMockBluez> FMock;
    // Object path of the present adapter; empty while there is none.
    std::string FAdapter;
    // Adapters made so far, which numbers the next one; Reset does not set it back.
    int FAdapters = 0;
    std::vector<TPeripheral> FPeripherals;
};

}  // namespace

// Each call builds a fresh driver, with a bus and a mock of its own.
const TWorldDriverFactory BluezWorld{"BlueZ", [] { return std::make_unique<TBluezWorldDriver>(); }};

PELORIN_INSTANTIATE_PLATFORM_CONTRACT(BlueZ, BluezWorld);
PELORIN_INSTANTIATE_DESCRIPTOR_CONTRACT(BlueZ, BluezWorld);
PELORIN_INSTANTIATE_MTU_CONTRACT(BlueZ, BluezWorld);

}  // namespace pelorin::test
