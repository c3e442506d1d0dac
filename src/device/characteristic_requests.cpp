// The device's characteristic requests (by ServChar) and the value and write
// events that answer them.
#include <memory>
#include <stdexcept>
#include <vector>

#include "abi/records.h"
#include "device/shared_ble_device.h"

using pelorin::platform::TBluetoothGattCharacteristic;
using pelorin::platform::TBluetoothGattStatus;
using pelorin::platform::TBluetoothLEDevice;
using pelorin::platform::TBluetoothProperty;
using pelorin::platform::TBluetoothWriteType;

namespace {
// The ATT MTU of a link before an exchange.
constexpr uint64_t DefaultAttMtu = 23;
}  // namespace

std::shared_ptr<TBluetoothGattCharacteristic> TSharedBLEdevice::FindCharacteristic(uint16_t serv_char) const {
    const size_t s = pelorin::ServiceOf(serv_char);
    const size_t c = pelorin::CharacteristicOf(serv_char);
    const auto services = FRealDevRef != nullptr ? FRealDevRef->Services() : nullptr;
    if (services == nullptr || s >= services->size()) throw std::out_of_range("no such service");
    const auto characteristics = (*services)[s]->Characteristics();
    if (characteristics == nullptr || c >= characteristics->size()) {
        throw std::out_of_range("no such characteristic");
    }
    return (*characteristics)[c];
}

uint16_t TSharedBLEdevice::ServCharOf(const TBluetoothGattCharacteristic& characteristic) const {
    return GUIDsToPair(pelorin::ToTGUID(characteristic.GetService().UUID()),
                       pelorin::ToTGUID(characteristic.UUID()));
}

void TSharedBLEdevice::Read(uint16_t serv_char) {
    if (serv_char == pelorin::ServCharNone) return;
    Noting(PELORIN_FAILED_READ, [&] {
        const auto characteristic = FindCharacteristic(serv_char);
        // Set before the request, so that a completion arriving at once is
        // taken as its answer; it stays set if the request raises.
        FForcedRead.store(true);
        FRealDevRef->ReadCharacteristic(*characteristic);
    });
}

void TSharedBLEdevice::Write(uint16_t serv_char, const uint8_t* data, uint64_t count) {
    WriteValue(serv_char, data, count, nullptr);
}

void TSharedBLEdevice::Write(uint16_t serv_char, const uint8_t* data, uint64_t count,
                             TBluetoothWriteType type) {
    WriteValue(serv_char, data, count, &type);
}

void TSharedBLEdevice::WriteValue(uint16_t serv_char, const uint8_t* data, uint64_t count,
                                  const TBluetoothWriteType* type) {
    if (serv_char == pelorin::ServCharNone || count == 0) return;
    Noting(PELORIN_FAILED_WRITE, [&] { SendValue(serv_char, data, count, type); });
}

void TSharedBLEdevice::SendValue(uint16_t serv_char, const uint8_t* data, uint64_t count,
                                 const TBluetoothWriteType* type) {
    const auto characteristic = FindCharacteristic(serv_char);
    if (data == nullptr) throw std::invalid_argument("no bytes to write");
    // No device holds a longer value; refused before a byte is read, so an
    // absurd count never reaches the allocator or the host's buffer.
    if (count > pelorin::platform::MaxAttributeValueLength)
        throw std::length_error("longer than any attribute value");
    if (type != nullptr) {
        const auto needed = *type == TBluetoothWriteType::WithResponse ? TBluetoothProperty::Write
                                                                       : TBluetoothProperty::WriteNoResponse;
        if (!pelorin::platform::HasProperty(characteristic->Properties(), needed))
            throw std::invalid_argument("the characteristic does not take that write");
    }
    // The one copy of the host's bytes; the characteristic keeps the array,
    // and it is what goes out whatever a read answered or a value notified
    // meanwhile stores.
    FRealDevRef->WriteCharacteristicValue(
        *characteristic, std::make_shared<const std::vector<uint8_t>>(data, data + count),
        type != nullptr ? *type : pelorin::platform::DefaultWriteType(characteristic->Properties()));
}

uint64_t TSharedBLEdevice::MTU() const {
    if (!IsConnected() || FRealDevRef == nullptr) return 0;
    const uint16_t mtu = FRealDevRef->MTU();
    return mtu == 0 ? DefaultAttMtu : mtu;
}

bool TSharedBLEdevice::Configure(uint16_t serv_char, bool enable) {
    bool ok = false;
    Noting(PELORIN_FAILED_SUBSCRIBE, [&] {
        const auto characteristic = FindCharacteristic(serv_char);
        ok = FRealDevRef->SetCharacteristicNotification(*characteristic, enable);
    });
    if (!ok) {
        auto reason = FRealDevRef->LastFailure();
        if (reason.Text.empty()) reason.Text = "the device refused the configuration write";
        FFailure.Note(PELORIN_FAILED_SUBSCRIBE, std::move(reason));
    }
    return ok;
}

void TSharedBLEdevice::Subscribe(uint16_t serv_char) {
    if (serv_char == pelorin::ServCharNone) return;
    const bool ok = Configure(serv_char, true);
    const TUEOnSubscribe callback = FUEOnSubscribe.load();
    if (callback != nullptr) callback(FUEdevref.load(), serv_char, ok ? 0 : 255);
}

void TSharedBLEdevice::Unsubscribe(uint16_t serv_char) {
    if (serv_char == pelorin::ServCharNone) return;
    if (!Configure(serv_char, false)) return;
    const TUEOnUnsubscribe callback = FUEOnUnsubscribe.load();
    if (callback != nullptr) callback(FUEdevref.load(), serv_char, 0);
}

void TSharedBLEdevice::DoCharacteristicRead(TBluetoothLEDevice& sender,
                                            TBluetoothGattCharacteristic& characteristic,
                                            TBluetoothGattStatus status) {
    if (status != pelorin::platform::GattSuccess)
        FFailure.Note(PELORIN_FAILED_READ, pelorin::ReasonOfStatus(sender.LastFailure(), status));
    // Held for the whole callback: the bytes stay valid even if a newer value
    // replaces this one meanwhile.
    const pelorin::platform::TBytes value = characteristic.GetValue();
    if (value == nullptr || value->empty()) return;
    // One exchange both tests and takes the pending read, whichever
    // characteristic this value belongs to.
    const bool answers_read = FForcedRead.exchange(false);
    const TUEOnNotify callback = answers_read ? FUEOnRead.load() : FUEOnNotify.load();
    if (callback == nullptr) return;
    void* const devref = FUEdevref.load();
    const uint16_t serv_char = ServCharOf(characteristic);
    pelorin::platform::LeaveReceiver();
    callback(devref, serv_char, pelorin::GattStatusToByte(status), value->data(), value->size());
}

void TSharedBLEdevice::DoCharacteristicWrite(TBluetoothLEDevice& sender,
                                             TBluetoothGattCharacteristic& characteristic,
                                             TBluetoothGattStatus status) {
    if (status != pelorin::platform::GattSuccess)
        FFailure.Note(PELORIN_FAILED_WRITE, pelorin::ReasonOfStatus(sender.LastFailure(), status));
    const TUEOnWrite callback = FUEOnWrite.load();
    if (callback == nullptr) return;
    void* const devref = FUEdevref.load();
    const uint16_t serv_char = ServCharOf(characteristic);
    pelorin::platform::LeaveReceiver();
    callback(devref, serv_char, pelorin::GattStatusToByte(status));
}
