// A device's subscriptions: notifications and indications switched on and
// off, and the values they bring.
#include <utility>

#include "platform/winrt/winrt_device.h"
#include "platform/winrt/winrt_manager.h"

namespace pelorin::platform::winrt {

bool TWinrtDevice::SetCharacteristicNotification(TBluetoothGattCharacteristic& characteristic, bool enable) {
    auto c = RequestTarget(characteristic);
    const bool notify = HasProperty(c->Properties(), TBluetoothProperty::Notify);
    const bool indicate = HasProperty(c->Properties(), TBluetoothProperty::Indicate);
    if (!notify && !indicate) return false;
    auto unsubscribe = [this, &c] {
        EventRegistrationToken token{};
        {
            TLock lock(FMutex);
            if (!c->Subscribed) return;
            c->Subscribed = false;
            token = c->ValueChangedToken;
        }
        c->Gatt()->remove_ValueChanged(token);
    };
    return FManager.RunInMta([&]() -> bool {
        if (enable) {
            bool subscribed;
            {
                TLock lock(FMutex);
                subscribed = c->Subscribed;
            }
            if (!subscribed) {
                // Registered before the descriptor is written, so that no
                // value sent right after it is missed. On a thread of the
                // Windows Runtime; the values go to the delivery thread in
                // the order they arrive.
                std::weak_ptr<TWinrtCharacteristic> weak = c;
                auto handler = MakeEventHandler<abi::IGattCharacteristic*, abi::IGattValueChangedEventArgs*>(
                    [weak](abi::IGattCharacteristic*, abi::IGattValueChangedEventArgs* args) {
                        auto target = weak.lock();
                        if (!target || args == nullptr) return;
                        TComPtr<abi::IBuffer> value;
                        if (FAILED(args->get_CharacteristicValue(value.Put()))) return;
                        auto& device = target->Device();
                        device.Manager().PostValue({device.Shared(), target, BytesOf(value.Get())});
                    });
                EventRegistrationToken token{};
                Check(c->Gatt()->add_ValueChanged(handler.Get(), &token), "add_ValueChanged");
                bool twice = false;
                {
                    TLock lock(FMutex);
                    twice = std::exchange(c->Subscribed, true);
                    if (!twice) c->ValueChangedToken = token;
                }
                if (twice) c->Gatt()->remove_ValueChanged(token);  // a racing subscription registered first
            }
        }
        const auto value = !enable  ? abi::GattClientCharacteristicConfigurationDescriptorValue::None
                           : notify ? abi::GattClientCharacteristicConfigurationDescriptorValue::Notify
                                    : abi::GattClientCharacteristicConfigurationDescriptorValue::Indicate;
        TComPtr<abi::IAsyncOperation<abi::GattCommunicationStatus>> op;
        abi::GattCommunicationStatus status = abi::GattCommunicationStatus::Unreachable;
        try {
            Check(c->Gatt()->WriteClientCharacteristicConfigurationDescriptorAsync(value, op.Put()),
                  "WriteClientCharacteristicConfigurationDescriptorAsync");
            status = Await(op, "WriteClientCharacteristicConfigurationDescriptorAsync");
        } catch (...) {
            if (enable) unsubscribe();
            throw;
        }
        if (!enable || status != abi::GattCommunicationStatus::Success) unsubscribe();
        return status == abi::GattCommunicationStatus::Success;
    });
}

void TWinrtDevice::RaiseValue(TWinrtCharacteristic& characteristic, TBytes value) {
    {
        TLock lock(FMutex);
        if (!characteristic.Subscribed) return;  // switched off meanwhile
    }
    characteristic.SetValue(std::move(value));
    OnCharacteristicRead.Raise(*this, characteristic, GattSuccess);
}

}  // namespace pelorin::platform::winrt
