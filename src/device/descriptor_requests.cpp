// The device's descriptors (by ServChar and position): the arrays handed to
// the host, the requests, and the events that answer them.
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "abi/records.h"
#include "device/shared_ble_device.h"

using pelorin::platform::ConfigurationDescriptorUUID;
using pelorin::platform::TBluetoothGattDescriptor;
using pelorin::platform::TBluetoothGattDescriptorList;
using pelorin::platform::TBluetoothGattStatus;
using pelorin::platform::TBluetoothLEDevice;

namespace {
// The position reported for a descriptor that its characteristic no longer
// lists (it cannot be, while the platform keeps the list it handed out).
constexpr uint64_t NoPosition = std::numeric_limits<uint64_t>::max();
}  // namespace

TDescriptorsList TSharedBLEdevice::GetDescriptors(uint16_t serv_char) {
    if (serv_char == pelorin::ServCharNone) return nullptr;
    std::shared_ptr<const pelorin::TServiceTable> table;
    {
        pelorin::TSharedLock lock(FServicesLock);
        table = FServicesList;
    }
    if (table == nullptr) return nullptr;
    TDescriptorsList list = nullptr;
    if (table->FindDescriptors(serv_char, list)) return list;
    const auto characteristic = FindCharacteristic(serv_char);
    if (!IsConnected()) throw std::out_of_range("not connected");
    const auto fetched = characteristic->Descriptors();  // may block and raise
    if (fetched == nullptr) return table->KeepDescriptors(serv_char, TBluetoothGattDescriptorList());
    return table->KeepDescriptors(serv_char, *fetched);
}

std::shared_ptr<TBluetoothGattDescriptor> TSharedBLEdevice::FindDescriptor(uint16_t serv_char,
                                                                           uint64_t index) const {
    if (serv_char == pelorin::ServCharNone) throw std::out_of_range("no characteristic named");
    const auto characteristic = FindCharacteristic(serv_char);
    // Checked here rather than left to the platform: a radio that connects
    // by itself for a request would otherwise take it.
    if (!IsConnected()) throw std::out_of_range("not connected");
    const auto descriptors = characteristic->Descriptors();
    if (descriptors == nullptr || index >= descriptors->size()) throw std::out_of_range("no such descriptor");
    return (*descriptors)[size_t(index)];
}

void TSharedBLEdevice::ReadDescriptor(uint16_t serv_char, uint64_t index) {
    const auto descriptor = FindDescriptor(serv_char, index);
    FRealDevRef->ReadDescriptor(*descriptor);
}

void TSharedBLEdevice::WriteDescriptor(uint16_t serv_char, uint64_t index, const uint8_t* data,
                                       uint64_t count) {
    if (count == 0) return;
    if (data == nullptr) throw std::invalid_argument("no bytes to write");
    if (count > pelorin::platform::MaxAttributeValueLength)
        throw std::length_error("longer than any attribute value");
    const auto descriptor = FindDescriptor(serv_char, index);
    // Subscribe and Unsubscribe own the configuration descriptor; the stacks
    // refuse a direct write of it too.
    if (descriptor->UUID() == ConfigurationDescriptorUUID)
        throw std::invalid_argument("the configuration descriptor is written by subscribing");
    // The one copy of the host's bytes; the descriptor keeps the array, and
    // it is what goes out whatever a read answered meanwhile stores.
    FRealDevRef->WriteDescriptorValue(*descriptor,
                                      std::make_shared<const std::vector<uint8_t>>(data, data + count));
}

namespace {

// The descriptor's position in its characteristic's list.
uint64_t PositionOf(TBluetoothGattDescriptor& descriptor) {
    try {
        const auto list = descriptor.GetCharacteristic().Descriptors();
        if (list == nullptr) return NoPosition;
        for (size_t i = 0; i < list->size(); ++i)
            if ((*list)[i].get() == &descriptor) return i;
    } catch (...) {
    }
    return NoPosition;
}

}  // namespace

void TSharedBLEdevice::DoDescriptorRead(TBluetoothLEDevice&, TBluetoothGattDescriptor& descriptor,
                                        TBluetoothGattStatus status) {
    const TUEOnDescriptorRead callback = FUEOnDescriptorRead.load();
    if (callback == nullptr) return;
    // Held for the whole callback: the bytes stay valid even if a newer value
    // replaces this one meanwhile.
    const pelorin::platform::TBytes value = descriptor.GetValue();
    const bool any = value != nullptr && !value->empty();
    void* const devref = FUEdevref.load();
    const uint16_t serv_char = ServCharOf(descriptor.GetCharacteristic());
    const uint64_t index = PositionOf(descriptor);
    pelorin::platform::LeaveReceiver();
    callback(devref, serv_char, index, pelorin::GattStatusToByte(status), any ? value->data() : nullptr,
             any ? value->size() : 0);
}

void TSharedBLEdevice::DoDescriptorWrite(TBluetoothLEDevice&, TBluetoothGattDescriptor& descriptor,
                                         TBluetoothGattStatus status) {
    const TUEOnDescriptorWrite callback = FUEOnDescriptorWrite.load();
    if (callback == nullptr) return;
    void* const devref = FUEdevref.load();
    const uint16_t serv_char = ServCharOf(descriptor.GetCharacteristic());
    const uint64_t index = PositionOf(descriptor);
    pelorin::platform::LeaveReceiver();
    callback(devref, serv_char, index, pelorin::GattStatusToByte(status));
}
