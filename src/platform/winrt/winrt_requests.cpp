// The request lanes, and a device's reads and writes of characteristics and
// descriptors on them.
#include "platform/winrt/winrt_requests.h"

#include <utility>

#include "platform/winrt/winrt_device.h"
#include "platform/winrt/winrt_manager.h"

namespace pelorin::platform::winrt {

namespace {

// A read's answer as a status; on success `store` takes the bytes read.
// A failure status comes with its reason in `reason`.
template <class TStore>
TBluetoothGattStatus ReadAnswer(const TComPtr<abi::IGattReadResult>& result, TStore&& store,
                                TFailureReason& reason) {
    // Tested before the first call through it; with no status to ask for, the reason is given here
    // in words.
    if (!result) {
        reason = {"the read gave no result"};
        return GattFailure;
    }
    auto s = abi::GattCommunicationStatus::Unreachable;
    Check(result->get_Status(&s), "GattReadResult.Status");
    TComPtr<abi::IReference<BYTE>> protocol_error;
    // The protocol error sits on a second interface that the result may not have. Without it, or
    // when the call fails, the pointer stays empty and StatusOf gets the communication status
    // alone.
    if (auto result2 = result.As<abi::IGattReadResult2>()) result2->get_ProtocolError(protocol_error.Put());
    const auto status = StatusOf(s, protocol_error.Get());
    if (status != GattSuccess) {
        reason = StatusReason(s, status);
        return status;
    }
    // The value is fetched only after success, so a failed read never reaches `store` and leaves
    // the stored value as it was.
    TComPtr<abi::IBuffer> value;
    Check(result->get_Value(value.Put()), "GattReadResult.Value");
    store(BytesOf(value.Get()));
    return GattSuccess;
}

TBluetoothGattStatus WriteAnswer(const TComPtr<abi::IGattWriteResult>& result, TFailureReason& reason) {
    if (!result) {
        reason = {"the write gave no result"};
        return GattFailure;
    }
    auto s = abi::GattCommunicationStatus::Unreachable;
    Check(result->get_Status(&s), "GattWriteResult.Status");
    TComPtr<abi::IReference<BYTE>> protocol_error;
    result->get_ProtocolError(protocol_error.Put());
    const auto status = StatusOf(s, protocol_error.Get());
    if (status != GattSuccess) reason = StatusReason(s, status);
    return status;
}

// A write's answer without a result object: its status alone.
TBluetoothGattStatus StatusAnswer(abi::GattCommunicationStatus s, TFailureReason& reason) {
    // This form of answer carries no protocol error, so the status is worked out from the
    // communication status alone.
    const auto status = StatusOf(s, nullptr);
    if (status != GattSuccess) reason = StatusReason(s, status);
    return status;
}

}  // namespace

// --- the lanes

void TRequestLane::Post(TWinrtManager& manager, std::shared_ptr<void> owner, std::function<void()> request) {
    {
        TLock lock(FMutex);
        FPending.push_back(std::move(request));
        // Tested under the lock that Drain holds when it finds the queue empty and clears the
        // flag, so no request falls between two workers. If A is running when B is posted, B is
        // only queued and A's worker takes it next; if the worker has already left, B starts a new
        // one.
        if (FDraining) return;  // the worker that runs them takes this one too
        FDraining = true;
    }
    // When Quiesce drops the worker's task, the lane forgets its requests
    // (the owner is still held then) and takes new ones again.
    struct TGuard {
        // Shared by the copies of the worker's task; the last one to go runs the destructor. It is
        // not copyable, because each copy would have a Ran of its own and could call Dropped while
        // the worker runs. The destructor's body runs before Owner is released, so the lane still
        // exists when Dropped is called.
        TGuard(std::shared_ptr<void> owner, TRequestLane* lane) : Owner(std::move(owner)), Lane(lane) {}
        TGuard(const TGuard&) = delete;
        TGuard& operator=(const TGuard&) = delete;
        std::shared_ptr<void> Owner;
        TRequestLane* Lane;
        bool Ran = false;
        ~TGuard() {
            if (!Ran) Lane->Dropped();
        }
    };
    // Made after the lock is released: when the pool takes no more work, the task is destroyed at
    // once and Dropped, which takes FMutex, runs before this call returns.
    auto guard = std::make_shared<TGuard>(std::move(owner), this);
    manager.PostRequest([guard] {
        // Set before draining: once Drain has cleared FDraining, another Post may have queued a
        // request with a worker of its own, and a late Dropped would throw that request away.
        guard->Ran = true;
        guard->Lane->Drain();
    });
}

// Keeps one worker until the lane is empty. Each request runs without the lock, so it may itself
// post to this lane; the new request then waits its turn.
void TRequestLane::Drain() {
    for (;;) {
        std::function<void()> next;
        {
            TLock lock(FMutex);
            if (FPending.empty()) {
                FDraining = false;
                return;
            }
            next = std::move(FPending.front());
            FPending.pop_front();
        }
        try {
            // A request that raises, for example from a completion handler, must not end the loop:
            // FDraining would stay set with no worker left, and later requests would wait forever.
            next();
        } catch (...) {
        }
    }
}

void TRequestLane::Dropped() noexcept {
    std::deque<std::function<void()>> dropped;  // released after the lock
    TLock lock(FMutex);
    dropped.swap(FPending);
    // Without this the next Post would count on a worker that never came.
    FDraining = false;
}

// --- reads and writes

std::shared_ptr<TWinrtCharacteristic> TWinrtDevice::RequestTarget(
    TBluetoothGattCharacteristic& characteristic) {
    // Refuses characteristics of another type or another device before the connection is looked
    // at. The shared pointer returned keeps the characteristic alive while its request waits.
    auto* c = dynamic_cast<TWinrtCharacteristic*>(&characteristic);
    if (c == nullptr || !c->Of(*this)) throw EBluetoothError("the characteristic is not this device's");
    TLock lock(FMutex);
    if (!FRequestsOpen || !FLink) throw EBluetoothError("the device is not connected");
    return c->Shared();
}

// Runs `request` to its end on the calling thread when that is a library thread, as the lane's
// workers are. Whatever it raises becomes GattFailure with a reason, so the caller still gets a
// status to raise its completion with.
TBluetoothGattStatus TWinrtDevice::Answer(
    const std::function<TBluetoothGattStatus(TFailureReason&)>& request) {
    TFailureReason reason;
    TBluetoothGattStatus status = GattFailure;
    try {
        status = FManager.RunInMta([&] { return request(reason); });
    } catch (...) {
        status = GattFailure;
        reason = CaughtReason();
    }
    // Noted before returning, and so before the completion is raised.
    if (status != GattSuccess) NoteFailure(std::move(reason));
    return status;
}

// True means only that the read was queued; its outcome comes with OnCharacteristicRead. A wrong
// characteristic or a closed connection raises here, on the caller's thread.
bool TWinrtDevice::ReadCharacteristic(TBluetoothGattCharacteristic& characteristic) {
    auto c = RequestTarget(characteristic);
    c->Lane().Post(FManager, c, [self = Shared(), c] {
        const auto status = self->Answer([&](TFailureReason& reason) {
            TComPtr<abi::IAsyncOperation<abi::IGattReadResult*>> op;
            // Uncached asks the device itself instead of taking the value Windows remembers.
            Check(c->Gatt()->ReadValueWithCacheModeAsync(abi::BluetoothCacheMode::Uncached, op.Put()),
                  "ReadValueWithCacheModeAsync");
            return ReadAnswer(
                AwaitObject(op, "ReadValueWithCacheModeAsync"),
                [&](TBytes value) { c->SetValue(std::move(value)); }, reason);
        });
        // Raised within the lane's turn, after the value is stored: the next request of this
        // characteristic waits until the handlers return.
        self->OnCharacteristicRead.Raise(*self, *c, status);
    });
    return true;
}

bool TWinrtDevice::WriteCharacteristic(TBluetoothGattCharacteristic& characteristic) {
    return WriteCharacteristicAs(characteristic, DefaultWriteType(characteristic.Properties()));
}

bool TWinrtDevice::WriteCharacteristicAs(TBluetoothGattCharacteristic& characteristic,
                                         TBluetoothWriteType type) {
    // The value is picked up at the call, not when the lane reaches the request.
    return SendCharacteristicValue(characteristic, characteristic.GetValue(), type);
}

bool TWinrtDevice::SendCharacteristicValue(TBluetoothGattCharacteristic& characteristic, TBytes value,
                                           TBluetoothWriteType type) {
    auto c = RequestTarget(characteristic);
    c->Lane().Post(FManager, c, [self = Shared(), c, type, value] {
        const auto status = self->Answer([&](TFailureReason& reason) {
            const auto option = type == TBluetoothWriteType::WithoutResponse
                                    ? abi::GattWriteOption::WriteWithoutResponse
                                    : abi::GattWriteOption::WriteWithResponse;
            auto buffer = MakeBuffer(*value);
            // The newer interface gives a result that can name a protocol error; where it is
            // absent, the older call gives a bare status. Both send with the same option.
            if (auto c3 = c->Gatt().As<abi::IGattCharacteristic3>()) {
                TComPtr<abi::IAsyncOperation<abi::IGattWriteResult*>> op;
                Check(c3->WriteValueWithResultAndOptionAsync(buffer.Get(), option, op.Put()),
                      "WriteValueWithResultAndOptionAsync");
                return WriteAnswer(AwaitObject(op, "WriteValueWithResultAndOptionAsync"), reason);
            } else {
                TComPtr<abi::IAsyncOperation<abi::GattCommunicationStatus>> op;
                Check(c->Gatt()->WriteValueWithOptionAsync(buffer.Get(), option, op.Put()),
                      "WriteValueWithOptionAsync");
                return StatusAnswer(Await(op, "WriteValueWithOptionAsync"), reason);
            }
        });
        self->OnCharacteristicWrite.Raise(*self, *c, status);
    });
    return true;
}

std::shared_ptr<TWinrtDescriptor> TWinrtDevice::RequestTarget(TBluetoothGattDescriptor& descriptor) {
    auto* d = dynamic_cast<TWinrtDescriptor*>(&descriptor);
    // The static cast relies on the null test before it: only a descriptor of this back end is
    // asked for its characteristic.
    if (d == nullptr || !static_cast<TWinrtCharacteristic&>(d->GetCharacteristic()).Of(*this))
        throw EBluetoothError("the descriptor is not this device's");
    CheckRequestsOpen();
    return d->Shared();
}

bool TWinrtDevice::ReadDescriptor(TBluetoothGattDescriptor& descriptor) {
    auto d = RequestTarget(descriptor);
    // The descriptor has a lane of its own, so its requests keep their order among themselves but
    // not against those of its characteristic.
    d->Lane().Post(FManager, d, [self = Shared(), d] {
        const auto status = self->Answer([&](TFailureReason& reason) {
            TComPtr<abi::IAsyncOperation<abi::IGattReadResult*>> op;
            Check(d->Gatt()->ReadValueWithCacheModeAsync(abi::BluetoothCacheMode::Uncached, op.Put()),
                  "GattDescriptor.ReadValueWithCacheModeAsync");
            return ReadAnswer(
                AwaitObject(op, "GattDescriptor.ReadValueWithCacheModeAsync"),
                [&](TBytes value) { d->SetValue(std::move(value)); }, reason);
        });
        self->OnDescriptorRead.Raise(*self, *d, status);
    });
    return true;
}

bool TWinrtDevice::WriteDescriptor(TBluetoothGattDescriptor& descriptor) {
    return SendDescriptorValue(descriptor, descriptor.GetValue());
}

bool TWinrtDevice::SendDescriptorValue(TBluetoothGattDescriptor& descriptor, TBytes value) {
    auto d = RequestTarget(descriptor);
    d->Lane().Post(FManager, d, [self = Shared(), d, value] {
        const auto status = self->Answer([&](TFailureReason& reason) {
            auto buffer = MakeBuffer(*value);
            // As for characteristics, the result object is preferred for its protocol error, and
            // the plain status is the fallback.
            if (auto d2 = d->Gatt().As<abi::IGattDescriptor2>()) {
                TComPtr<abi::IAsyncOperation<abi::IGattWriteResult*>> op;
                Check(d2->WriteValueWithResultAsync(buffer.Get(), op.Put()),
                      "GattDescriptor.WriteValueWithResultAsync");
                return WriteAnswer(AwaitObject(op, "GattDescriptor.WriteValueWithResultAsync"), reason);
            } else {
                TComPtr<abi::IAsyncOperation<abi::GattCommunicationStatus>> op;
                Check(d->Gatt()->WriteValueAsync(buffer.Get(), op.Put()), "GattDescriptor.WriteValueAsync");
                return StatusAnswer(Await(op, "GattDescriptor.WriteValueAsync"), reason);
            }
        });
        self->OnDescriptorWrite.Raise(*self, *d, status);
    });
    return true;
}

}  // namespace pelorin::platform::winrt
