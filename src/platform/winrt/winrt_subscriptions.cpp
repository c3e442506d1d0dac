// A device's subscriptions: notifications and indications switched on and
// off, and the values they bring. A registration is the device's, not its
// discovery's: a later discovery leaves it (and the services it lives on)
// in place, and switching the same attribute on through a characteristic
// of the later discovery moves only where its values are raised, so that
// each value comes once.
#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/winrt/winrt_device.h"
#include "platform/winrt/winrt_manager.h"

namespace pelorin::platform::winrt {

namespace {

std::atomic<void (*)()> ValueHandlerPause{nullptr};

}  // namespace

void SetValueHandlerPause(void (*pause)()) {
    ValueHandlerPause.store(pause);
}

std::shared_ptr<TSubscription> TWinrtDevice::SubscriptionLocked(
    const TWinrtCharacteristic& characteristic) const {
    for (const auto& s : FSubscriptions)
        if (s->Gatt.Get() == characteristic.Gatt().Get() || s->Target->SameAttribute(characteristic))
            return s;
    return nullptr;
}

void TWinrtDevice::Subscribe(const std::shared_ptr<TWinrtCharacteristic>& characteristic) {
    {
        TLock lock(FMutex);
        if (auto listed = SubscriptionLocked(*characteristic)) {
            listed->Target = characteristic;
            return;
        }
    }
    auto made = std::make_shared<TSubscription>();
    made->Gatt = characteristic->Gatt();
    made->Home = characteristic->Snapshot().shared_from_this();
    made->Service = &static_cast<const TWinrtService&>(characteristic->GetService());
    made->Target = characteristic;
    // On a thread of the Windows Runtime, possibly before add_ returns, and
    // possibly still after remove_ has returned: the handler holds the
    // device and the registration while it runs, and finds nothing once
    // either has gone. The values go to the delivery thread in the order
    // they arrive.
    std::weak_ptr<TWinrtDevice> weak_device = Shared();
    std::weak_ptr<TSubscription> weak = made;
    auto handler = MakeEventHandler<abi::IGattCharacteristic*, abi::IGattValueChangedEventArgs*>(
        [weak_device, weak](abi::IGattCharacteristic*, abi::IGattValueChangedEventArgs* args) {
            auto device = weak_device.lock();
            auto subscription = weak.lock();
            if (!device || !subscription || args == nullptr) return;
            if (auto pause = ValueHandlerPause.load()) pause();
            TComPtr<abi::IBuffer> value;
            if (FAILED(args->get_CharacteristicValue(value.Put()))) return;
            device->Manager().PostValue({device, subscription, BytesOf(value.Get())});
        });
    Check(made->Gatt->add_ValueChanged(handler.Get(), &made->Token), "add_ValueChanged");
    {
        TLock lock(FMutex);
        auto listed = SubscriptionLocked(*characteristic);
        if (!listed) {
            FSubscriptions.push_back(std::move(made));
            return;
        }
        listed->Target = characteristic;
    }
    made->Gatt->remove_ValueChanged(made->Token);  // a racing subscription registered first
}

void TWinrtDevice::Unsubscribe(const TWinrtCharacteristic& characteristic) {
    std::shared_ptr<TSubscription> ended;
    std::vector<std::function<void()>> calls;
    {
        TLock lock(FMutex);
        ended = SubscriptionLocked(characteristic);
        if (!ended) return;
        std::erase(FSubscriptions, ended);
        CloseRetiredLocked(calls, false);
    }
    ended->Gatt->remove_ValueChanged(ended->Token);
    for (auto& call : calls) call();
}

void TWinrtDevice::DropSubscriptionsLocked(std::vector<std::function<void()>>& calls) {
    for (auto& s : FSubscriptions)
        calls.push_back([gatt = s->Gatt, token = s->Token] { gatt->remove_ValueChanged(token); });
    FSubscriptions.clear();
}

void TWinrtDevice::CloseRetiredLocked(std::vector<std::function<void()>>& calls, bool all) {
    for (auto it = FRetired.begin(); it != FRetired.end();) {
        CloseServicesLocked(**it, calls, all);
        bool home = false;
        for (const auto& s : FSubscriptions) home = home || s->Home == *it;
        it = all || !home ? FRetired.erase(it) : it + 1;
    }
}

bool TWinrtDevice::SetCharacteristicNotification(TBluetoothGattCharacteristic& characteristic, bool enable) {
    auto c = RequestTarget(characteristic);
    const bool notify = HasProperty(c->Properties(), TBluetoothProperty::Notify);
    const bool indicate = HasProperty(c->Properties(), TBluetoothProperty::Indicate);
    if (!notify && !indicate) {
        NoteFailure({"the characteristic can neither notify nor indicate"});
        return false;
    }
    return FManager.RunInMta([&]() -> bool {
        // Registered before the descriptor is written, so that no value sent
        // right after it is missed; an attribute already registered (also
        // through a characteristic of an earlier discovery) keeps its
        // registration, and its values are raised on this characteristic.
        if (enable) Subscribe(c);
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
            if (enable) Unsubscribe(*c);
            throw;
        }
        if (!enable || status != abi::GattCommunicationStatus::Success) Unsubscribe(*c);
        if (status != abi::GattCommunicationStatus::Success) NoteFailure(StatusReason(status, GattFailure));
        return status == abi::GattCommunicationStatus::Success;
    });
}

void TWinrtDevice::RaiseValue(const TSubscription& subscription, TBytes value) {
    std::shared_ptr<TWinrtCharacteristic> target;
    {
        TLock lock(FMutex);
        const bool listed = std::any_of(FSubscriptions.begin(), FSubscriptions.end(),
                                        [&](const auto& s) { return s.get() == &subscription; });
        if (!listed) return;  // switched off meanwhile
        target = subscription.Target;
    }
    target->SetValue(std::move(value));
    OnCharacteristicRead.Raise(*this, *target, GattSuccess);
}

}  // namespace pelorin::platform::winrt
