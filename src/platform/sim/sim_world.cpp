/*
 * Keeps the single process-wide model of the air, with lookups by position, fault counting and
 * resets. Apart from World, MakeBytes and EmptyBytes, the functions take no lock and count on the
 * caller holding the world lock, also for as long as it uses a raw pointer they return. Each
 * lookup builds on the level above, so one bad position gives null all the way down.
 */
#include "platform/sim/sim_world.h"

#include "platform/sim/world_driver.h"

namespace pelorin::platform::sim {

// A call with the wrong argument or before `From` uses up neither count. With Skip 1 and Remaining
// 2, the first call passes, the second and third fire, and the fourth passes.
bool TakeFault(TFaults& faults, int fault, int arg) {
    if (fault <= 0 || fault >= FaultKinds) return false;
    auto& f = faults[size_t(fault)];
    if (f.Remaining == 0) return false;
    if (fault == PELORIN_SIM_FAULT_CHARACTERISTICS && f.Arg != arg) return false;
    if (std::chrono::steady_clock::now() < f.From) return false;
    if (f.Skip > 0) {
        --f.Skip;
        return false;
    }
    // A negative count is not lowered, so -1 keeps firing.
    if (f.Remaining > 0) --f.Remaining;
    return true;
}

TWorld& World() {
    static auto* world = new TWorld;
    return *world;
}

TWorldPeripheral* PeripheralAt(int peripheral) {
    if (peripheral < 0 || size_t(peripheral) >= World().Peripherals.size()) return nullptr;
    return World().Peripherals[size_t(peripheral)].get();
}

TWorldService* ServiceAt(int peripheral, int service) {
    auto* p = PeripheralAt(peripheral);
    if (p == nullptr || service < 0 || size_t(service) >= p->Services.size()) return nullptr;
    return p->Services[size_t(service)].get();
}

TWorldCharacteristic* CharacteristicAt(int peripheral, int service, int characteristic) {
    auto* s = ServiceAt(peripheral, service);
    if (s == nullptr || characteristic < 0 || size_t(characteristic) >= s->Characteristics.size())
        return nullptr;
    return s->Characteristics[size_t(characteristic)].get();
}

TWorldDescriptor* DescriptorAt(int peripheral, int service, int characteristic, int descriptor,
                               bool* configuration) {
    *configuration = false;
    auto* c = CharacteristicAt(peripheral, service, characteristic);
    if (c == nullptr || descriptor < 0) return nullptr;
    size_t at = size_t(descriptor);
    if (c->HasCccd) {
        if (at == 0) {
            *configuration = true;
            return nullptr;
        }
        // With a configuration descriptor, position 1 is Descriptors[0]; without one, position 0
        // is.
        --at;
    }
    return at < c->Descriptors.size() ? c->Descriptors[at].get() : nullptr;
}

TBytes ConfigurationValue(const TWorldCharacteristic& characteristic) {
    static const uint8_t off[2] = {0x00, 0x00}, notify[2] = {0x01, 0x00}, indicate[2] = {0x02, 0x00};
    const uint8_t* bytes = off;
    if (characteristic.Subscriber)
        bytes = HasProperty(characteristic.Properties, TBluetoothProperty::Notify) ? notify : indicate;
    return MakeBytes(bytes, 2);
}

std::shared_ptr<TWorldPeripheral> PeripheralWithIdentifier(const TText& identifier) {
    for (auto& p : World().Peripherals)
        if (p->Identifier == identifier) return p;
    return nullptr;
}

void ClearSubscriptions(TWorldPeripheral& peripheral) {
    for (auto& s : peripheral.Services)
        for (auto& c : s->Characteristics) {
            // Both are cleared together, since NotifyLocked tests only Subscriber but posts the
            // two.
            c->Subscriber.reset();
            c->SubscriberDevice.reset();
        }
    WorldChangedLocked();
}

void ClearWorld() {
    for (auto& p : World().Peripherals) {
        ClearSubscriptions(*p);
        // Queued advertisements and discovered services still share this object after the list is
        // emptied; the flag tells them it is gone.
        p->Removed = true;
        p->Linked = false;
    }
    World().Peripherals.clear();
    World().RadioFaults = {};
    World().AdapterPresent = true;
}

TBytes MakeBytes(const uint8_t* data, size_t count) {
    if (count == 0) return EmptyBytes();
    return std::make_shared<const std::vector<uint8_t>>(data, data + count);
}

const TBytes& EmptyBytes() {
    static const auto* empty = new TBytes(std::make_shared<const std::vector<uint8_t>>());
    return *empty;
}

}  // namespace pelorin::platform::sim
