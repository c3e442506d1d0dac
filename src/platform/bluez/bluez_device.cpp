#include "platform/bluez/bluez_device.h"

#include <algorithm>

#include "platform/bluez/bluez_manager.h"
#include "platform/bluez/bluez_test_hooks.h"
#include "platform/bluez/bluez_text.h"
#include "platform/bluez/bluez_timeouts.h"
#include "platform/radio_threads.h"

namespace pelorin::platform::bluez {

namespace {

// Widens each char to one UTF-16 unit, which is right for ASCII alone.
TText AsText(const std::string& ascii) {
    return TText(ascii.begin(), ascii.end());
}

// The status of a read or write that BlueZ answered. For the common
// Attribute Protocol errors BlueZ answers a D-Bus error that no longer tells
// the code (NotPermitted for a read or write not permitted and for missing
// authentication or encryption alike, InvalidArguments for a bad offset or
// length, NotSupported), and only other codes survive, in a message's text:
// every failure is the generic one, for characteristics and descriptors
// alike.
TBluetoothGattStatus AnswerStatus(const TMessage* reply) {
    return reply != nullptr ? GattSuccess : GattFailure;
}

// The bytes of a ReadValue answer; null for a failed read or an answer of
// the wrong shape.
TBytes ReadBytes(const TMessage* reply) {
    if (reply == nullptr) return nullptr;
    try {
        const auto bytes = reply->Read("ay").Bytes();
        return std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    } catch (const TWireError&) {
        return nullptr;
    }
}

}  // namespace

TBluezDevice::TBluezDevice(TBluezManager& manager, const std::string& identifier)
    : ServiceList(std::make_shared<const TBluetoothGattServiceList>()),
      FManager(manager),
      FIdentifierText(AsText(identifier)) {}

TText TBluezDevice::DeviceName() const {
    TLock lock(BluezLock());
    return Name;
}

int32_t TBluezDevice::LastRSSI() const {
    TLock lock(BluezLock());
    return RSSI;
}

std::shared_ptr<const TBluetoothGattServiceList> TBluezDevice::Services() const {
    TLock lock(BluezLock());
    return ServiceList;
}

bool TBluezDevice::DiscoverServices() {
    auto session = FManager.Session();
    const auto t = BluezTimeouts();
    std::string path;
    bool connected;
    bool synced;
    {
        TLock lock(BluezLock());
        synced = FManager.SyncedLocked();
    }
    if (!synced) FManager.Refresh(*session);  // BlueZ appeared anew since it was last listed
    bool forgotten;
    {
        TLock lock(BluezLock());
        forgotten = FManager.BluezPresentLocked() && Path.empty();
    }
    // BlueZ removed the device's object (it forgets devices it does not
    // see): a bounded scan brings it back at the path its address gives.
    if (forgotten) {
        const auto expected = FManager.AdapterDevicePath(FIdentifierText);
        if (!expected.empty() && !FManager.Rediscover(expected))
            throw EBluetoothError("the device is not reachable: BlueZ did not see it again");
    }
    {
        TLock lock(BluezLock());
        if (!FManager.BluezPresentLocked() || Path.empty())
            throw EBluetoothError("the device is not reachable");
        path = Path;
        connected = Connected;
        ++Connecting;
    }
    struct TLeave {
        TBluezDevice& D;
        ~TLeave() {
            TLock lock(BluezLock());
            --D.Connecting;
        }
    } leave{*this};

    // Whether the answer of Connect came after ServicesResolved: then every
    // GATT object came before it too (it is read in order with the signals).
    bool resolved_before_answer = false;
    // A connect this discovery started and gives up: BlueZ would go on with
    // it (a pending connect completes whenever the device is heard again,
    // and a link that never resolves stays up), leaving a link nobody asked
    // for. Disconnect cancels either.
    auto abandon = [&] {
        if (connected) return;  // the link was up before: not this discovery's
        try {
            session->CallAndWait(names::Service, path, names::Device, "Disconnect", {}, t.Call, {});
        } catch (const TCallError&) {
            // Not connected, or BlueZ went away: nothing is left either way.
        }
    };
    if (!connected) {
        try {
            session->CallAndWait(names::Service, path, names::Device, "Connect", {}, t.Connect,
                                 [&](const TMessage&) {
                                     TLock lock(BluezLock());
                                     resolved_before_answer = ServicesResolved && Path == path;
                                 });
        } catch (const TCallError& e) {
            if (e.Name != "org.bluez.Error.AlreadyConnected") {
                abandon();
                const auto reason = BluezFailure(e.Name, e.Message, false);
                throw EBluetoothError("cannot connect: " + reason.Text, 0, reason.AttError);
            }
        }
    }
    bool resolved;
    {
        TUniqueLock lock(BluezLock());
        const auto deadline = std::chrono::steady_clock::now() + t.Resolve;
        while (!ServicesResolved && Path == path && FManager.BluezPresentLocked()) {
            if (!lock.WaitUntil(FManager.StateChanged(), deadline)) break;
        }
        resolved = ServicesResolved && Path == path;
    }
    if (!resolved) {
        abandon();
        throw EBluetoothError("the device did not resolve its services");
    }

    // The GATT objects came before ServicesResolved, and any added since
    // came before the answer of a call made after it (Connect's, when it came
    // after ServicesResolved, else a ping): then the manager's copy of
    // BlueZ's objects holds them all.
    if (!resolved_before_answer) {
        try {
            session->CallAndWait(names::Service, "/", "org.freedesktop.DBus.Peer", "Ping", {}, t.Call, {});
        } catch (const TCallError& e) {
            throw EBluetoothError("BlueZ does not answer: " + e.Message);
        }
    }
    FManager.RefreshLinkMtu(*session, path);
    std::shared_ptr<const std::vector<TGattObject>> objects;
    {
        TLock lock(BluezLock());
        objects = FManager.GattObjectsUnderLocked(path);
    }
    auto gatt = BuildSnapshot(*this, *objects);
    auto list = gatt->ServiceList();
    {
        TLock lock(BluezLock());
        Gatt = gatt;
        ServiceList = list;
        Closed = false;
        FManager.RegisterCharacteristicsLocked(*this, gatt->AllCharacteristics());
    }
    OnServicesDiscovered.Raise(*this, *list);  // on the caller's thread
    return true;
}

bool TBluezDevice::Disconnect() {
    std::string path;
    bool call;
    {
        TLock lock(BluezLock());
        Closed = true;
        path = Path;
        call = !path.empty() && FManager.BluezPresentLocked() && (Connected || Connecting > 0);
    }
    if (!call) return true;
    try {
        FManager.Session()->CallAndWait(names::Service, path, names::Device, "Disconnect", {},
                                        BluezTimeouts().Call, {});
    } catch (...) {
        // Not connected, or BlueZ went away: the link is closed either way.
    }
    return true;
}

void TBluezDevice::CheckOpenLocked() const {
    if (Closed) throw EBluetoothError("the device was disconnected");
    if (!FManager.BluezPresentLocked() || Path.empty()) throw EBluetoothError("the device is not reachable");
}

std::shared_ptr<TBluezCharacteristic> TBluezDevice::RequestTarget(
    TBluetoothGattCharacteristic& characteristic) {
    auto* c = dynamic_cast<TBluezCharacteristic*>(&characteristic);
    if (c == nullptr || &c->Device() != this) throw EBluetoothError("not a characteristic of this device");
    TLock lock(BluezLock());
    CheckOpenLocked();
    return c->Shared();
}

std::shared_ptr<TBluezDescriptor> TBluezDevice::RequestTarget(TBluetoothGattDescriptor& descriptor) {
    auto* d = dynamic_cast<TBluezDescriptor*>(&descriptor);
    if (d == nullptr || &d->Device() != this) throw EBluetoothError("not a descriptor of this device");
    TLock lock(BluezLock());
    CheckOpenLocked();
    return d->Shared();
}

void TBluezDevice::Issue(const std::shared_ptr<TBusSession>& session, std::shared_ptr<TRequestQueue> queue,
                         const std::string& path, const std::string& interface, const std::string& method,
                         TBusSession::TArgsFn args, TBusSession::TReplyFn done) {
    // A request waiting here does not keep the session: a session that
    // breaks meanwhile goes with its last other holder.
    auto send = [weak = std::weak_ptr<TBusSession>(session), queue, path, interface, method,
                 args = std::move(args), done = std::move(done), timeout = BluezTimeouts().Request] {
        auto turn = std::make_shared<TTurn>(queue);
        auto answer = [turn, done](const TMessage* reply, const TCallError* error) {
            done(reply, error);
            turn->Passed = true;
            RequestAnswered(*turn->Queue);
        };
        if (auto s = weak.lock()) {
            if (const auto hook = RequestHoldsSessionHook.load()) hook();
            s->GatedCallAsync(names::Service, path, interface, method, args, timeout, std::move(answer));
        } else {
            const TCallError closed{"org.freedesktop.DBus.Error.Disconnected",
                                    "the bus connection is closed"};
            answer(nullptr, &closed);
        }
    };
    {
        TLock lock(BluezLock());
        if (queue->Busy) {
            // Counted as queued radio work until it is sent.
            WorkPosted(1);
            queue->Waiting.push_back(std::move(send));
            return;
        }
        queue->Busy = true;
    }
    send();
}

TBluezDevice::TTurn::~TTurn() {
    if (Passed) return;
    // The call went with its session, unanswered (the radio stopped): the
    // requests waiting behind it go too, unanswered like it.
    std::list<std::function<void()>> dropped;
    {
        TLock lock(BluezLock());
        dropped.swap(Queue->Waiting);
        Queue->Busy = false;
    }
    const auto count = int64_t(dropped.size());
    dropped.clear();
    if (count > 0) WorkDone(count);
}

void TBluezDevice::RequestAnswered(TRequestQueue& queue) {
    std::function<void()> next;
    {
        TLock lock(BluezLock());
        if (queue.Waiting.empty()) {
            queue.Busy = false;
            return;
        }
        next = std::move(queue.Waiting.front());
        queue.Waiting.pop_front();
    }
    next();
    WorkDone(1);
}

bool TBluezDevice::ReadCharacteristic(TBluetoothGattCharacteristic& characteristic) {
    auto c = RequestTarget(characteristic);
    auto session = FManager.Session();
    {
        TLock lock(BluezLock());
        ++c->ReadsInFlight;
    }
    auto* manager = &FManager;
    Issue(session, std::shared_ptr<TRequestQueue>(c, &c->Requests), c->Path(), names::GattCharacteristic,
          "ReadValue", WriteNoProperties,
          [manager, d = Shared(), c](const TMessage* reply, const TCallError* error) {
              const TBytes value = ReadBytes(reply);
              if (!value) d->NoteAnswerFailure(error, false);
              std::vector<TBytes> held;
              {
                  TLock lock(BluezLock());
                  --c->ReadsInFlight;
                  held.swap(c->Held);
                  if (value) {
                      // BlueZ announces the value it read as a change of Value
                      // just before it answers: that is no notification.
                      const auto echo = std::find_if(held.rbegin(), held.rend(),
                                                     [&](const TBytes& h) { return *h == *value; });
                      if (echo != held.rend()) held.erase(std::next(echo).base());
                  }
              }
              for (auto& h : held) manager->Deliver([d, c, h] { d->RaiseValue(c, h, GattSuccess); });
              const auto status = value ? GattSuccess : GattFailure;
              manager->Deliver([d, c, value, status] { d->RaiseValue(c, value, status); });
          });
    return true;
}

bool TBluezDevice::WriteCharacteristic(TBluetoothGattCharacteristic& characteristic) {
    return WriteCharacteristicAs(characteristic, DefaultWriteType(characteristic.Properties()));
}

bool TBluezDevice::WriteCharacteristicAs(TBluetoothGattCharacteristic& characteristic,
                                         TBluetoothWriteType kind) {
    return SendCharacteristicValue(characteristic, characteristic.GetValue(), kind);
}

bool TBluezDevice::SendCharacteristicValue(TBluetoothGattCharacteristic& characteristic, TBytes bytes,
                                           TBluetoothWriteType kind) {
    auto c = RequestTarget(characteristic);
    auto session = FManager.Session();
    // BlueZ's WriteValue option: a write command or a write request.
    const std::string type = kind == TBluetoothWriteType::WithoutResponse ? "command" : "request";
    auto* manager = &FManager;
    Issue(
        session, std::shared_ptr<TRequestQueue>(c, &c->Requests), c->Path(), names::GattCharacteristic,
        "WriteValue",
        [bytes, type](TWireWriter& w) {
            w.Bytes(bytes->data(), bytes->size());
            w.Array("{sv}",
                    [&] { w.Entry([&] { w.String("type").Variant("s", [&] { w.String(type); }); }); });
        },
        [manager, d = Shared(), c](const TMessage* reply, const TCallError* error) {
            const auto status = AnswerStatus(reply);
            if (status != GattSuccess) d->NoteAnswerFailure(error, true);
            manager->Deliver([d, c, status] { d->RaiseWrite(c, status); });
        });
    return true;
}

// A descriptor's ReadValue and WriteValue take no options: BlueZ reads a
// long value whole by itself and picks a long write when the value does not
// fit the link's MTU.
bool TBluezDevice::ReadDescriptor(TBluetoothGattDescriptor& descriptor) {
    auto t = RequestTarget(descriptor);
    auto session = FManager.Session();
    auto* manager = &FManager;
    Issue(session, std::shared_ptr<TRequestQueue>(t, &t->Requests), t->Path(), names::GattDescriptor,
          "ReadValue", WriteNoProperties,
          [manager, d = Shared(), t](const TMessage* reply, const TCallError*) {
              const TBytes value = ReadBytes(reply);
              const auto status = value ? GattSuccess : GattFailure;
              manager->Deliver([d, t, value, status] { d->RaiseDescriptorRead(t, value, status); });
          });
    return true;
}

bool TBluezDevice::WriteDescriptor(TBluetoothGattDescriptor& descriptor) {
    return SendDescriptorValue(descriptor, descriptor.GetValue());
}

bool TBluezDevice::SendDescriptorValue(TBluetoothGattDescriptor& descriptor, TBytes bytes) {
    auto t = RequestTarget(descriptor);
    auto session = FManager.Session();
    auto* manager = &FManager;
    Issue(
        session, std::shared_ptr<TRequestQueue>(t, &t->Requests), t->Path(), names::GattDescriptor,
        "WriteValue",
        [bytes](TWireWriter& w) {
            w.Bytes(bytes->data(), bytes->size());
            WriteNoProperties(w);
        },
        [manager, d = Shared(), t](const TMessage* reply, const TCallError*) {
            const auto status = AnswerStatus(reply);
            manager->Deliver([d, t, status] { d->RaiseDescriptorWrite(t, status); });
        });
    return true;
}

uint16_t TBluezDevice::MTU() const {
    TLock lock(BluezLock());
    if (Closed || !Connected || Path.empty() || !FManager.BluezPresentLocked()) return 0;
    return FManager.LinkMtuLocked(Path);
}

bool TBluezDevice::SetCharacteristicNotification(TBluetoothGattCharacteristic& characteristic, bool enable) {
    auto c = RequestTarget(characteristic);
    const auto props = c->Properties();
    if (!HasProperty(props, TBluetoothProperty::Notify) &&
        !HasProperty(props, TBluetoothProperty::Indicate)) {
        NoteFailure({"the characteristic can neither notify nor indicate"});
        return false;
    }
    if (!c->HasConfigDescriptor()) {
        NoteFailure({"the characteristic has no configuration descriptor"});
        return false;
    }
    auto session = FManager.Session();
    const auto timeout = BluezTimeouts().Notify;
    if (enable) {
        bool was;
        {
            // Values are taken from the moment the request goes out.
            TLock lock(BluezLock());
            was = c->NotifyOn;
            c->NotifyOn = true;
        }
        try {
            session->CallAndWait(names::Service, c->Path(), names::GattCharacteristic, "StartNotify", {},
                                 timeout, {});
            return true;
        } catch (const TCallError& e) {
            NoteFailure(BluezFailure(e.Name, e.Message, true));
            TLock lock(BluezLock());
            c->NotifyOn = was;
            return false;
        }
    }
    try {
        session->CallAndWait(names::Service, c->Path(), names::GattCharacteristic, "StopNotify", {}, timeout,
                             {});
    } catch (const TCallError& e) {
        NoteFailure(BluezFailure(e.Name, e.Message, true));
        return false;
    }
    TLock lock(BluezLock());
    c->NotifyOn = false;
    return true;
}

void TBluezDevice::NoteAnswerFailure(const TCallError* error, bool write) {
    NoteFailure(error != nullptr ? BluezFailure(error->Name, error->Message, write)
                                 : TFailureReason{"BlueZ's answer holds no value"});
}

void TBluezDevice::RaiseConnection(bool connected) {
    try {
        if (connected) {
            OnConnect.Raise(*this);
        } else {
            OnDisconnect.Raise(*this);
        }
    } catch (...) {
    }
}

// The value is stored before the event, so the handler finds it with GetValue; a null value leaves
// the old one. What a handler throws ends here and does not reach the delivering thread.
void TBluezDevice::RaiseValue(const std::shared_ptr<TBluezCharacteristic>& characteristic, TBytes value,
                              TBluetoothGattStatus status) {
    if (value) characteristic->SetValue(std::move(value));
    try {
        OnCharacteristicRead.Raise(*this, *characteristic, status);
    } catch (...) {
    }
}

// Reports the status alone; the characteristic's value is not touched, whether the write succeeded
// or failed.
void TBluezDevice::RaiseWrite(const std::shared_ptr<TBluezCharacteristic>& characteristic,
                              TBluetoothGattStatus status) {
    try {
        OnCharacteristicWrite.Raise(*this, *characteristic, status);
    } catch (...) {
    }
}

void TBluezDevice::RaiseDescriptorRead(const std::shared_ptr<TBluezDescriptor>& descriptor, TBytes value,
                                       TBluetoothGattStatus status) {
    if (value) descriptor->SetValue(std::move(value));
    try {
        OnDescriptorRead.Raise(*this, *descriptor, status);
    } catch (...) {
    }
}

void TBluezDevice::RaiseDescriptorWrite(const std::shared_ptr<TBluezDescriptor>& descriptor,
                                        TBluetoothGattStatus status) {
    try {
        OnDescriptorWrite.Raise(*this, *descriptor, status);
    } catch (...) {
    }
}

}  // namespace pelorin::platform::bluez
