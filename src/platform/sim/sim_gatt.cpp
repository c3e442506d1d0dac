/*
 * Gives callers a peripheral's GATT tree as objects built level by level: a service makes its
 * characteristic list on the first Characteristics call, a characteristic its descriptor list on
 * the first Descriptors call, and later calls return the same list. Children hold their parents
 * through shared pointers and the stored lists hold the children, a cycle that lasts until Retire
 * breaks it. The world lock guards the lists and retired flags, while each value has its own mutex
 * and can be read without the world lock.
 */
#include "platform/sim/sim_gatt.h"

#include "platform/sim/sim_delivery.h"
#include "platform/sim/sim_device.h"
#include "platform/uuid_names.h"

namespace pelorin::platform::sim {

// The initialisers read FNode because `node` has already been moved from, so FNode must stay
// declared before the fields copied from it. The node's fields are guarded by the world lock,
// which the maker must hold.
TSimCharacteristic::TSimCharacteristic(std::shared_ptr<TSimService> service,
                                       std::shared_ptr<TWorldCharacteristic> node)
    : FService(std::move(service)),
      FNode(std::move(node)),
      FUUID(FNode->UUID),
      FName(StandardUUIDName(FNode->UUID)),
      FProperties(FNode->Properties),
      FValue(EmptyBytes()) {}

TBluetoothGattService& TSimCharacteristic::GetService() const {
    return *FService;
}

TBytes TSimCharacteristic::GetValue() const {
    TLock lock(FValueMutex);
    return FValue;
}

void TSimCharacteristic::SetValue(TBytes value) {
    // Null is stored as the empty value, so GetValue never returns null.
    if (!value) value = EmptyBytes();
    {
        TLock lock(FValueMutex);
        FValue.swap(value);
    }
    // the old value is released here, outside the lock
}

std::shared_ptr<const TBluetoothGattDescriptorList> TSimCharacteristic::Descriptors() {
    TLock lock(World().Mutex);
    // Checked before the link, so a list already made is still returned after a disconnect.
    if (FDescriptors) return FDescriptors;
    if (FRetired) throw EBluetoothError("the characteristic belongs to an earlier service discovery");
    const auto& peripheral = FService->Peripheral();
    if (peripheral.Removed || !peripheral.Linked) throw EBluetoothError("the device is not connected");
    auto list = std::make_shared<TBluetoothGattDescriptorList>();
    list->reserve(FNode->Descriptors.size() + 1);
    auto self = shared_from_this();
    // The configuration descriptor comes first, in the order DescriptorAt counts by: with one and
    // two others, the list has three entries and the node's Descriptors[0] is at position 1.
    if (FNode->HasCccd) list->push_back(std::make_shared<TSimDescriptor>(self, nullptr));
    for (const auto& d : FNode->Descriptors) list->push_back(std::make_shared<TSimDescriptor>(self, d));
    FDescriptors = std::move(list);
    return FDescriptors;
}

void TSimCharacteristic::Retire() {
    FRetired = true;
    FDescriptors.reset();
}

TSimDescriptor::TSimDescriptor(std::shared_ptr<TSimCharacteristic> characteristic,
                               std::shared_ptr<TWorldDescriptor> node)
    : FCharacteristic(std::move(characteristic)),
      FNode(std::move(node)),
      FUUID(FNode ? FNode->UUID : ConfigurationDescriptorUUID),
      FName(StandardUUIDName(FUUID)),
      FValue(EmptyBytes()) {}

TBluetoothGattCharacteristic& TSimDescriptor::GetCharacteristic() const {
    return *FCharacteristic;
}

TBytes TSimDescriptor::GetValue() const {
    TLock lock(FValueMutex);
    return FValue;
}

void TSimDescriptor::SetValue(TBytes value) {
    if (!value) value = EmptyBytes();
    {
        TLock lock(FValueMutex);
        FValue.swap(value);
    }
}

TSimService::TSimService(TSimDevice& device, std::shared_ptr<TWorldPeripheral> peripheral,
                         std::shared_ptr<TWorldService> node, int position)
    : FDevice(device),
      FPeripheral(std::move(peripheral)),
      FNode(std::move(node)),
      FPosition(position),
      FUUID(FNode->UUID),
      FName(StandardUUIDName(FNode->UUID)) {}

std::shared_ptr<const TBluetoothGattCharacteristicList> TSimService::Characteristics() {
    TLock lock(World().Mutex);
    if (FCharacteristics) return FCharacteristics;
    if (FRetired) throw EBluetoothError("the service belongs to an earlier service discovery");
    if (FPeripheral->Removed || !FPeripheral->Linked) throw EBluetoothError("the device is not connected");
    // Tested after the stored list and the link, so calls answered or refused earlier use up no
    // firing. The throw leaves FCharacteristics null, and the next call tries again.
    if (TakeFault(FPeripheral->Faults, PELORIN_SIM_FAULT_CHARACTERISTICS, FPosition))
        throw EBluetoothError("fetching the characteristics failed");
    auto list = std::make_shared<TBluetoothGattCharacteristicList>();
    list->reserve(FNode->Characteristics.size());
    auto self = shared_from_this();
    for (const auto& c : FNode->Characteristics)
        list->push_back(std::make_shared<TSimCharacteristic>(self, c));
    FCharacteristics = std::move(list);
    return FCharacteristics;
}

std::shared_ptr<const TBluetoothGattCharacteristicList> TSimService::Retire() {
    FRetired = true;
    if (FCharacteristics)
        for (const auto& c : *FCharacteristics) static_cast<TSimCharacteristic&>(*c).Retire();
    // The move leaves FCharacteristics null. The result is null when the characteristics were
    // never fetched.
    return std::move(FCharacteristics);
}

void TDeliverValue::operator()(TDelivery& delivery) const {
    // Stored before the event is raised, so a handler calling GetValue does not find the previous
    // value.
    delivery.Characteristic->SetValue(delivery.Value);
    delivery.Device->OnCharacteristicRead.Raise(*delivery.Device, *delivery.Characteristic, GattSuccess);
}

}  // namespace pelorin::platform::sim
