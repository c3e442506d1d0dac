// A device's link: the BluetoothLEDevice object and its connection status,
// the GATT session that tells the MTU, service discovery and Disconnect.
#include <algorithm>
#include <utility>

#include "platform/platform_text.h"
#include "platform/winrt/winrt_device.h"
#include "platform/winrt/winrt_manager.h"

namespace pelorin::platform::winrt {

namespace {

// Opens, watches and tears down the connection to one remote device. DiscoverServices drives the
// way up: OpenLink gets the device object, an uncached query fills a new snapshot, OpenSession
// adds the MTU source, and the result is swapped in under FMutex. The way down is TakeLinkLocked,
// shared by Disconnect and the destructor, which empties the state under the lock and leaves the
// Windows Runtime calls in a list to run after it. Status changes reach ConnectionChanged on
// Windows Runtime threads, and it posts the connect and disconnect events to the manager. FMutex
// guards the shared state and is let go before waiting for a completion or raising an event.
constexpr char16_t DeviceClass[] = u"Windows.Devices.Bluetooth.BluetoothLEDevice";
constexpr char16_t SessionClass[] = u"Windows.Devices.Bluetooth.GenericAttributeProfile.GattSession";

}  // namespace

// The manager keys its device table by this text, so a sighting and a lookup by the same address
// find the same device object.
TText IdentifierOf(uint64_t address) {
    return AddressIdentifier(address);
}

TWinrtDevice::TWinrtDevice(TWinrtManager& manager, uint64_t address)
    : FManager(manager), FAddress(address), FIdentifier(IdentifierOf(address)) {}

TWinrtDevice::~TWinrtDevice() {
    // A device that nothing holds any more goes: its objects are closed on
    // the thread that let go of it (the objects are agile, and no call here
    // waits for a completion).
    std::vector<std::function<void()>> calls;
    {
        // The calls are gathered under the lock and run after it, because a status or MTU handler
        // running at that moment takes the same lock. Such handlers hold the device weakly and can
        // no longer lock it once destruction has begun.
        TLock lock(FMutex);
        TakeLinkLocked(calls);
    }
    for (auto& call : calls) call();
}

TText TWinrtDevice::DeviceName() const {
    TLock lock(FMutex);
    return FName;
}

int32_t TWinrtDevice::LastRSSI() const {
    TLock lock(FMutex);
    return FRSSI;
}

std::shared_ptr<const TBluetoothGattServiceList> TWinrtDevice::Services() const {
    TLock lock(FMutex);
    // Before the first discovery the caller gets an empty list, not null. After a disconnect the
    // last list is still given out, though its services are closed.
    if (FServices) return FServices;
    return std::make_shared<const TBluetoothGattServiceList>();
}

void TWinrtDevice::Sighted(const TText& name, bool shortened, int32_t rssi) {
    TLock lock(FMutex);
    // A shortened name does not replace a longer one it begins: with "Heart Monitor" known, a
    // shortened "Heart" is dropped, while a complete "Heart" or a shortened "Lamp" is taken. An
    // empty name leaves the known one alone.
    if (!name.empty() && !(shortened && FName.starts_with(name))) FName = name;
    FRSSI = rssi;
}

bool TWinrtDevice::LinkOpen() const {
    TLock lock(FMutex);
    // Tells whether the device object is held, not whether the device is connected. The manager
    // does not forget a device while this is true.
    return bool(FLink);
}

// Returns the held device object or makes one and watches its status. The lock is not held while
// waiting, so two callers may both make an object; the second check under the lock keeps the first
// one stored, and the loser takes its handler off again.
TComPtr<abi::IBluetoothLEDevice> TWinrtDevice::OpenLink() {
    {
        TLock lock(FMutex);
        if (FLink) return FLink;
    }
    auto statics = ActivationFactory<abi::IBluetoothLEDeviceStatics>(DeviceClass);
    TComPtr<abi::IAsyncOperation<abi::IBluetoothLEDevice*>> op;
    Check(statics->FromBluetoothAddressAsync(FAddress, op.Put()),
          "BluetoothLEDevice.FromBluetoothAddressAsync");
    auto link = AwaitObject(op, "BluetoothLEDevice.FromBluetoothAddressAsync");
    if (!link) throw EBluetoothError("the device cannot be reached");
    // On a thread of the Windows Runtime, possibly before add_ returns.
    std::weak_ptr<TBluetoothLEDevice> weak = weak_from_this();
    // The device holds the link and the link holds this handler, so a strong pointer here would be
    // a cycle that keeps the device alive for good.
    auto handler = MakeEventHandler<abi::IBluetoothLEDevice*, IInspectable*>(
        [weak](abi::IBluetoothLEDevice* sender, IInspectable*) {
            auto self = weak.lock();
            auto status = abi::BluetoothConnectionStatus::Disconnected;
            if (!self || sender == nullptr || FAILED(sender->get_ConnectionStatus(&status))) return;
            static_cast<TWinrtDevice&>(*self).ConnectionChanged(status ==
                                                                abi::BluetoothConnectionStatus::Connected);
        });
    EventRegistrationToken token{};
    Check(link->add_ConnectionStatusChanged(handler.Get(), &token), "add_ConnectionStatusChanged");
    {
        TLock lock(FMutex);
        // Link and token are stored together, since TakeLinkLocked needs this very token to remove
        // the handler from this very object.
        if (!FLink) {
            FLink = link;
            FStatusToken = token;
            return link;
        }
    }
    link->remove_ConnectionStatusChanged(token);  // a racing discovery opened it first
    TLock lock(FMutex);
    return FLink;
}

// Answers whether Windows yields a device object for the address, and leaves that link open for a
// later discovery. A failed or empty name does not make it fail and keeps the name already known.
bool TWinrtDevice::Locate() {
    TComPtr<abi::IBluetoothLEDevice> link;
    try {
        link = OpenLink();
    } catch (const EBluetoothError&) {
        return false;
    }
    THString name;
    if (SUCCEEDED(link->get_Name(name.Put()))) {
        const TText text = TextOf(name.Get());
        TLock lock(FMutex);
        if (!text.empty()) FName = text;
    }
    return true;
}

// Failure here must not fail the discovery that called it, so whatever is thrown ends inside. A
// session already held is kept across later discoveries, and a link that is no longer the current
// one gets none.
void TWinrtDevice::OpenSession(const TComPtr<abi::IBluetoothLEDevice>& link) noexcept {
    {
        TLock lock(FMutex);
        if (FSession || FLink.Get() != link.Get()) return;
    }
    try {
        auto link4 = link.As<abi::IBluetoothLEDevice4>();
        if (!link4) return;  // before Windows 10 1709 (10.0.16299)
        TComPtr<IInspectable> id;
        Check(link4->get_BluetoothDeviceId(id.Put()), "BluetoothLEDevice.BluetoothDeviceId");
        auto statics = ActivationFactory<abi::IGattSessionStatics>(SessionClass);
        TComPtr<abi::IAsyncOperation<abi::IGattSession*>> op;
        Check(statics->FromDeviceIdAsync(id.Get(), op.Put()), "GattSession.FromDeviceIdAsync");
        auto session = AwaitObject(op, "GattSession.FromDeviceIdAsync");
        if (!session) return;
        // On a thread of the Windows Runtime, possibly before add_ returns.
        std::weak_ptr<TBluetoothLEDevice> weak = weak_from_this();
        auto handler = MakeEventHandler<abi::IGattSession*, IInspectable*>(
            [weak](abi::IGattSession* sender, IInspectable*) {
                auto self = std::static_pointer_cast<TWinrtDevice>(weak.lock());
                UINT16 size = 0;
                if (!self || sender == nullptr || FAILED(sender->get_MaxPduSize(&size))) return;
                TLock lock(self->FMutex);
                // A session that lost the race or was already dropped may still report, and its
                // size must not overwrite the current one.
                if (self->FSession.Get() == sender) self->FMtu = size;
            });
        EventRegistrationToken token{};
        Check(session->add_MaxPduSizeChanged(handler.Get(), &token), "GattSession.add_MaxPduSizeChanged");
        UINT16 size = 0;
        // The handler ignores this session until it is stored in FSession, so the starting size
        // has to be read here.
        const bool known = SUCCEEDED(session->get_MaxPduSize(&size));
        {
            TLock lock(FMutex);
            // Checked again because the lock was free during the wait: storing a session for a
            // link closed meanwhile would leave it behind after that link's teardown.
            if (!FSession && FLink.Get() == link.Get()) {
                FSession = session;
                FPduToken = token;
                if (known) FMtu = size;
                return;
            }
        }
        // A racing discovery made one first, or the link closed meanwhile.
        session->remove_MaxPduSizeChanged(token);
        if (auto closable = session.As<abi::IClosable>()) closable->Close();
    } catch (...) {
        // No session: the MTU stays unknown (0).
    }
}

uint16_t TWinrtDevice::MTU() const {
    TLock lock(FMutex);
    // FMtu keeps its value when the connection drops but the link object stays. With 247 stored,
    // this gives 0 while disconnected and 247 again after a reconnect, unless the session has
    // reported another size.
    return FLink && FConnected ? FMtu : 0;
}

// Both the status handler and DiscoverServices report here, and the comparison with FConnected
// turns repeated reports of one state into a single event.
void TWinrtDevice::ConnectionChanged(bool connected) {
    {
        TLock lock(FMutex);
        if (connected && !FLink) return;  // closed meanwhile
        if (FConnected == connected) return;
        FConnected = connected;
        if (!connected) FRequestsOpen = false;  // until the next discovery, as after Disconnect
    }
    // The event holds a strong pointer, so the device lives until its handlers have run. It is
    // posted after the lock is released, which lets a handler call back into the device.
    FManager.PostEvent([self = Shared(), connected] {
        if (connected) {
            self->OnConnect.Raise(*self);
        } else {
            self->OnDisconnect.Raise(*self);
        }
    });
}

// Everything that can fail while querying comes before the swap under the lock, so a discovery
// that throws there leaves the earlier services in place.
bool TWinrtDevice::DiscoverServices() {
    bool connected = false;
    auto found = FManager.RunInMta([this, &connected] {
        auto link = OpenLink();
        auto link3 = link.As<abi::IBluetoothLEDevice3>();
        if (!link3) throw EBluetoothError("the device object lacks IBluetoothLEDevice3");
        TComPtr<abi::IAsyncOperation<abi::IGattDeviceServicesResult*>> op;
        Check(link3->GetGattServicesWithCacheModeAsync(abi::BluetoothCacheMode::Uncached, op.Put()),
              "GetGattServicesWithCacheModeAsync");
        auto result = AwaitObject(op, "GetGattServicesWithCacheModeAsync");
        if (!result) throw EBluetoothError("no services result");
        auto status = abi::GattCommunicationStatus::Unreachable;
        Check(result->get_Status(&status), "GattDeviceServicesResult.Status");
        if (status != abi::GattCommunicationStatus::Success)
            throw EBluetoothError("the device cannot be reached");
        TComPtr<abi::IVectorView<abi::IGattDeviceService*>> services;
        Check(result->get_Services(services.Put()), "GattDeviceServicesResult.Services");
        UINT32 count = 0;
        // A missing vector leaves the count at 0, which gives a successful discovery with an empty
        // list.
        if (services) Check(services->get_Size(&count), "IVectorView.get_Size");
        auto snapshot = std::make_shared<TGattSnapshot>(Shared());
        for (UINT32 i = 0; i < count; ++i) {
            TComPtr<abi::IGattDeviceService> s;
            Check(services->GetAt(i, s.Put()), "IVectorView.GetAt");
            if (!s) continue;
            GUID uuid{};
            Check(s->get_Uuid(&uuid), "GattDeviceService.Uuid");
            // A deque does not move its elements when it grows at the end. The list pointers, the
            // characteristics' references and the subscriptions' service pointers rely on these
            // addresses.
            snapshot->Services.emplace_back(*snapshot, std::move(s), BluetoothUuidOf(uuid));
        }
        auto list = std::make_shared<TBluetoothGattServiceList>();
        for (auto& s : snapshot->Services)
            list->push_back(std::shared_ptr<TBluetoothGattService>(snapshot, &s));
        OpenSession(link);
        auto link_status = abi::BluetoothConnectionStatus::Disconnected;
        connected = SUCCEEDED(link->get_ConnectionStatus(&link_status)) &&
                    link_status == abi::BluetoothConnectionStatus::Connected;
        std::shared_ptr<const TBluetoothGattServiceList> shared = std::move(list);
        // The earlier discovery's objects are closed, but for those that a
        // value registration lives on (subscriptions outlast a discovery).
        std::vector<std::function<void()>> closing;
        {
            TLock lock(FMutex);
            // The old snapshot is retired, not dropped, so that services skipped now because of a
            // subscription can still be closed later.
            if (FSnapshot) FRetired.push_back(std::move(FSnapshot));
            FSnapshot = std::move(snapshot);
            FServices = shared;
            FRequestsOpen = true;
            CloseRetiredLocked(closing, false);
        }
        for (auto& call : closing) call();
        return shared;
    });
    // The services came from the device, so the link is up even when the
    // status change has not been raised yet.
    ConnectionChanged(connected || !found->empty());
    OnServicesDiscovered.Raise(*this, *found);  // on this thread; what it throws passes on
    return true;
}

// Queues a close for each service still open; without `all`, those with a subscription are passed
// over. With services A, B and C and a subscription on B, a first call without `all` queues A and
// C, and a later one with it queues just B.
void TWinrtDevice::CloseServicesLocked(TGattSnapshot& snapshot, std::vector<std::function<void()>>& calls,
                                       bool all) {
    for (auto& s : snapshot.Services) {
        if (s.Closed) continue;
        if (!all && std::any_of(FSubscriptions.begin(), FSubscriptions.end(),
                                [&](const auto& subscription) { return subscription->Service == &s; }))
            continue;
        // Marked under the lock before the close has run, so a second caller cannot queue the same
        // service again. The call holds its own reference to the object and does not need the
        // snapshot.
        s.Closed = true;
        calls.push_back([gatt = s.Gatt()] {
            if (auto closable = gatt.As<abi::IClosable>()) closable->Close();
        });
    }
}

// The caller holds FMutex and runs the calls, in order, after releasing it: subscriptions first,
// then services, session and device object. A second run finds the members reset and the services
// marked closed, so it queues none of those again. FConnected is left to the caller.
void TWinrtDevice::TakeLinkLocked(std::vector<std::function<void()>>& calls) {
    FRequestsOpen = false;
    DropSubscriptionsLocked(calls);
    CloseRetiredLocked(calls, true);
    if (FSnapshot) CloseServicesLocked(*FSnapshot, calls, true);
    if (FSession) {
        calls.push_back([session = FSession, token = FPduToken] {
            session->remove_MaxPduSizeChanged(token);
            if (auto closable = session.As<abi::IClosable>()) closable->Close();
        });
        FSession.Reset();
        FMtu = 0;
    }
    if (FLink) {
        calls.push_back([link = FLink, token = FStatusToken] {
            link->remove_ConnectionStatusChanged(token);
            if (auto closable = link.As<abi::IClosable>()) closable->Close();
        });
        FLink.Reset();
    }
}

bool TWinrtDevice::Disconnect() {
    bool was_connected;
    std::vector<std::function<void()>> calls;
    {
        TLock lock(FMutex);
        TakeLinkLocked(calls);
        // Taking the old value under the lock decides who reports the disconnect: if the status
        // handler has already cleared it, no second event is posted, and a handler that comes
        // later finds nothing changed.
        was_connected = std::exchange(FConnected, false);
    }
    // Removing the handlers and closing the services and the device object
    // ends the link when no other program holds one.
    FManager.RunInMta([&calls] {
        for (auto& call : calls) call();
        // Clearing here also releases the references the calls captured within the MTA run, not
        // later on the caller's thread.
        calls.clear();
    });
    if (was_connected) FManager.PostEvent([self = Shared()] { self->OnDisconnect.Raise(*self); });
    return true;
}

void TWinrtDevice::CheckRequestsOpen() const {
    TLock lock(FMutex);
    // Both are tested because a dropped connection clears FRequestsOpen but leaves FLink set. Even
    // if the device reconnects by itself, requests stay refused until a new discovery.
    if (!FRequestsOpen || !FLink) throw EBluetoothError("the device is not connected");
}

}  // namespace pelorin::platform::winrt
