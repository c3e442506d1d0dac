#include "platform/sim/sim_device.h"

#include "platform/sim/sim_gatt.h"
#include "platform/sim/sim_manager.h"
#include "platform/sim/world_driver.h"

namespace pelorin::platform::sim {

namespace {

const std::shared_ptr<const TBluetoothGattServiceList>& NoServices() {
    static const auto* none =
        new std::shared_ptr<const TBluetoothGattServiceList>(std::make_shared<TBluetoothGattServiceList>());
    return *none;
}

using TRetired = std::vector<std::shared_ptr<const TBluetoothGattCharacteristicList>>;

void Retire(const std::shared_ptr<const TBluetoothGattServiceList>& services, TRetired& retired)
    REQUIRES(World().Mutex) {
    if (!services) return;
    for (const auto& s : *services) retired.push_back(static_cast<TSimService&>(*s).Retire());
}

}  // namespace

TSimDevice::TSimDevice(TSimManager& radio, TText identifier)
    : FRadio(radio), FIdentifier(std::move(identifier)), FServices(NoServices()) {}

TText TSimDevice::DeviceName() const {
    TLock lock(World().Mutex);
    return FName;
}

int32_t TSimDevice::LastRSSI() const {
    TLock lock(World().Mutex);
    return FRssi;
}

std::shared_ptr<const TBluetoothGattServiceList> TSimDevice::Services() const {
    TLock lock(World().Mutex);
    return FServices;
}

void TSimDevice::Advertised(const std::shared_ptr<TWorldPeripheral>& peripheral) {
    FName = peripheral->Name;
    FRssi = peripheral->Rssi;
}

bool TSimDevice::LinkOpenLocked() const {
    if (FOpen) return true;
    const auto peripheral = PeripheralWithIdentifier(FIdentifier);
    return peripheral && peripheral->Linked;
}

bool TSimDevice::DiscoverServices() {
    std::shared_ptr<const TBluetoothGattServiceList> found;
    std::shared_ptr<const TBluetoothGattServiceList> replaced;
    TRetired retired;
    bool report = true;
    {
        TLock lock(World().Mutex);
        auto peripheral = PeripheralWithIdentifier(FIdentifier);
        if (!peripheral) throw EBluetoothError("the device cannot be reached");
        auto& faults = peripheral->Faults;
        if (TakeFault(faults, PELORIN_SIM_FAULT_UNREACHABLE))
            throw EBluetoothError("the device cannot be reached (the virtual radio's fault: unreachable)");
        if (!peripheral->Linked) {
            peripheral->Linked = true;
            FRadio.PostLinkChange(*this, true);
            WorldChangedLocked();
        }
        FOpen = true;
        auto list = std::make_shared<TBluetoothGattServiceList>();
        if (!TakeFault(faults, PELORIN_SIM_FAULT_DISCOVERY_EMPTY)) {
            list->reserve(peripheral->Services.size());
            int position = 0;
            for (const auto& s : peripheral->Services)
                list->push_back(std::make_shared<TSimService>(*this, peripheral, s, position++));
        }
        report = !TakeFault(faults, PELORIN_SIM_FAULT_DISCOVERY_NO_EVENT);
        found = std::move(list);
        replaced = FServices;
        Retire(replaced, retired);
        FServices = found;
    }
    retired.clear();
    replaced.reset();
    if (report) OnServicesDiscovered.Raise(*this, *found);  // on this thread; what it throws passes on
    return report;
}

bool TSimDevice::Disconnect() {
    TLock lock(World().Mutex);
    auto peripheral = PeripheralWithIdentifier(FIdentifier);
    if (peripheral && TakeFault(peripheral->Faults, PELORIN_SIM_FAULT_DISCONNECT_RAISES))
        throw EBluetoothError("closing the connection failed");
    FOpen = false;
    if (peripheral && peripheral->Linked) {
        peripheral->Linked = false;
        ClearSubscriptions(*peripheral);
        FRadio.PostLinkChange(*this, false);
    }
    return true;
}

TSimCharacteristic& TSimDevice::Own(TBluetoothGattCharacteristic& characteristic) const {
    auto* own = dynamic_cast<TSimCharacteristic*>(&characteristic);
    if (own == nullptr || &own->Service().Device() != this)
        throw EBluetoothError("the characteristic is not one of this device");
    return *own;
}

TSimDescriptor& TSimDevice::Own(TBluetoothGattDescriptor& descriptor) const {
    auto* own = dynamic_cast<TSimDescriptor*>(&descriptor);
    if (own == nullptr || &own->Characteristic().Service().Device() != this)
        throw EBluetoothError("the descriptor is not one of this device");
    return *own;
}

TWorldPeripheral& TSimDevice::CheckRequest(TSimCharacteristic& characteristic) const {
    auto& peripheral = characteristic.Service().Peripheral();
    if (!FOpen || peripheral.Removed || !peripheral.Linked)
        throw EBluetoothError("the device is not connected");
    if (TakeFault(peripheral.Faults, PELORIN_SIM_FAULT_REQUEST_RAISES))
        throw EBluetoothError("the request cannot be issued");
    return peripheral;
}

bool TSimDevice::ReadCharacteristic(TBluetoothGattCharacteristic& characteristic) {
    auto& own = Own(characteristic);
    TBytes value;
    TBluetoothGattStatus status = GattSuccess;
    {
        TLock lock(World().Mutex);
        auto& peripheral = CheckRequest(own);
        if (TakeFault(peripheral.Faults, PELORIN_SIM_FAULT_READ_FAILS))
            status = GattFailure;
        else
            value = own.Node().Value;
    }
    FRadio.PostCompletion([d = Shared(), c = own.shared_from_this(), value = std::move(value), status] {
        if (status == GattSuccess)
            c->SetValue(value);
        else
            d->NoteFailure({"the virtual radio's fault: read-fails"});
        d->OnCharacteristicRead.Raise(*d, *c, status);
    });
    return true;
}

bool TSimDevice::WriteCharacteristic(TBluetoothGattCharacteristic& characteristic) {
    return WriteCharacteristicAs(characteristic, DefaultWriteType(characteristic.Properties()));
}

uint16_t TSimDevice::MTU() const {
    TLock lock(World().Mutex);
    const auto peripheral = PeripheralWithIdentifier(FIdentifier);
    return FOpen && peripheral && peripheral->Linked ? peripheral->Mtu : 0;
}

bool TSimDevice::WriteCharacteristicAs(TBluetoothGattCharacteristic& characteristic,
                                       TBluetoothWriteType type) {
    return SendCharacteristicValue(characteristic, characteristic.GetValue(), type);
}

bool TSimDevice::SendCharacteristicValue(TBluetoothGattCharacteristic& characteristic, TBytes value,
                                         TBluetoothWriteType type) {
    auto& own = Own(characteristic);
    TBluetoothGattStatus status = GattSuccess;
    {
        TLock lock(World().Mutex);
        auto& peripheral = CheckRequest(own);
        auto& node = own.Node();
        if (TakeFault(peripheral.Faults, PELORIN_SIM_FAULT_WRITE_FAILS)) {
            status = GattFailure;
        } else {
            node.Value = value;
            if (type == TBluetoothWriteType::WithoutResponse)
                ++node.WritesWithoutResponse;
            else
                ++node.WritesWithResponse;
            FRadio.EchoLocked(peripheral, node, value);
        }
    }
    FRadio.PostCompletion([d = Shared(), c = own.shared_from_this(), status] {
        if (status != GattSuccess) d->NoteFailure({"the virtual radio's fault: write-fails"});
        d->OnCharacteristicWrite.Raise(*d, *c, status);
    });
    return true;
}

bool TSimDevice::SetCharacteristicNotification(TBluetoothGattCharacteristic& characteristic, bool enable) {
    auto& own = Own(characteristic);
    const auto props = own.Properties();
    if (!HasProperty(props, TBluetoothProperty::Notify) &&
        !HasProperty(props, TBluetoothProperty::Indicate)) {
        NoteFailure({"the characteristic can neither notify nor indicate"});
        return false;
    }
    std::shared_ptr<TSimCharacteristic> dropped;
    TLock lock(World().Mutex);
    auto& node = own.Node();
    if (!node.HasCccd) {
        NoteFailure({"the characteristic has no configuration descriptor"});
        return false;
    }
    auto& peripheral = CheckRequest(own);
    if (TakeFault(peripheral.Faults, PELORIN_SIM_FAULT_SUBSCRIBE_REFUSED)) {
        NoteFailure({"the virtual radio's fault: subscribe-refused"});
        return false;
    }
    dropped = std::move(node.Subscriber);
    if (enable) {
        node.Subscriber = own.shared_from_this();
        node.SubscriberDevice = Shared();
    } else {
        node.SubscriberDevice.reset();
    }
    WorldChangedLocked();
    return true;
}

bool TSimDevice::ReadDescriptor(TBluetoothGattDescriptor& descriptor) {
    auto& own = Own(descriptor);
    TBytes value;
    TBluetoothGattStatus status = GattSuccess;
    {
        TLock lock(World().Mutex);
        auto& peripheral = CheckRequest(own.Characteristic());
        if (TakeFault(peripheral.Faults, PELORIN_SIM_FAULT_READ_FAILS))
            status = GattFailure;
        else if (own.Node() == nullptr)
            value = ConfigurationValue(own.Characteristic().Node());
        else
            value = own.Node()->Value;
    }
    FRadio.PostCompletion([d = Shared(), c = own.shared_from_this(), value = std::move(value), status] {
        if (status == GattSuccess) c->SetValue(value);
        d->OnDescriptorRead.Raise(*d, *c, status);
    });
    return true;
}

bool TSimDevice::WriteDescriptor(TBluetoothGattDescriptor& descriptor) {
    return SendDescriptorValue(descriptor, descriptor.GetValue());
}

bool TSimDevice::SendDescriptorValue(TBluetoothGattDescriptor& descriptor, TBytes value) {
    auto& own = Own(descriptor);
    TBluetoothGattStatus status = GattSuccess;
    {
        TLock lock(World().Mutex);
        auto& peripheral = CheckRequest(own.Characteristic());
        auto* node = own.Node();
        // As a real stack does: the configuration descriptor belongs to
        // SetCharacteristicNotification.
        if (node == nullptr) throw EBluetoothError("the configuration descriptor is not written directly");
        if (TakeFault(peripheral.Faults, PELORIN_SIM_FAULT_WRITE_FAILS)) {
            status = GattFailure;
        } else {
            node->Value = value;
            ++node->Writes;
        }
    }
    FRadio.PostCompletion(
        [d = Shared(), c = own.shared_from_this(), status] { d->OnDescriptorWrite.Raise(*d, *c, status); });
    return true;
}

std::vector<std::shared_ptr<const TBluetoothGattCharacteristicList>> TSimDevice::RetireServices() {
    TRetired retired;
    Retire(FServices, retired);
    FServices = NoServices();
    return retired;
}

}  // namespace pelorin::platform::sim
