/*
 * Runs a Bluetooth LE device over the Windows Runtime: discovery opens the link and builds a
 * snapshot that owns the service objects, and characteristics and descriptors are added to it when
 * first asked for. Reads and writes are queued on a lane, wait for their operation inside RunInMta
 * and report through an event; switching notifications is done while the caller waits. FMutex
 * guards the link, session, snapshot and connection flags, and is released before blocking waits.
 * Requests are refused until a discovery has succeeded, and again once the link is lost or closed.
 */
#include "platform/winrt/winrt_device.h"

#include <algorithm>

#include "platform/uuid_names.h"
#include "platform/winrt/winrt_manager.h"

namespace pelorin::platform::winrt {

namespace {

constexpr char16_t DeviceClass[] = u"Windows.Devices.Bluetooth.BluetoothLEDevice";
constexpr char16_t SessionClass[] = u"Windows.Devices.Bluetooth.GenericAttributeProfile.GattSession";

// Copies field by field, so the three integers keep their values and no byte order is changed.
TBluetoothUUID UuidOf(const GUID& g) {
    TBluetoothUUID u;
    u.D1 = g.Data1;
    u.D2 = g.Data2;
    u.D3 = g.Data3;
    for (int i = 0; i < 8; ++i) u.D4[i] = g.Data4[i];
    return u;
}

// True when the two sets share at least one bit; called with a single property, that means the
// property is present.
bool Has(abi::GattCharacteristicProperties set, abi::GattCharacteristicProperties p) {
    return (UINT32(set) & UINT32(p)) != 0;
}

// A read's answer as a status; on success `store` takes the bytes read.
template <class TStore>
TBluetoothGattStatus ReadAnswer(const TComPtr<abi::IGattReadResult>& result, TStore&& store) {
    if (!result) return GattFailure;
    // Starts from a failing value, so the answer counts as a success only when the getter has
    // written one.
    auto s = abi::GattCommunicationStatus::Unreachable;
    Check(result->get_Status(&s), "GattReadResult.Status");
    TComPtr<abi::IReference<BYTE>> protocol_error;
    // IGattReadResult2 is optional. Without it, or when its getter fails, protocol_error stays
    // null and StatusOf answers GattFailure for a protocol error instead of the ATT code.
    if (auto result2 = result.As<abi::IGattReadResult2>()) result2->get_ProtocolError(protocol_error.Put());
    const auto status = StatusOf(s, protocol_error.Get());
    // `store` is not called on this path, so a failed read leaves the value cached earlier as it
    // was.
    if (status != GattSuccess) return status;
    TComPtr<abi::IBuffer> value;
    Check(result->get_Value(value.Put()), "GattReadResult.Value");
    store(BytesOf(value.Get()));
    return GattSuccess;
}

// The write counterpart of ReadAnswer, without a value to fetch. A failing get_Status throws, and
// the callers' catch turns that into GattFailure; a failing get_ProtocolError only loses the ATT
// code.
TBluetoothGattStatus WriteAnswer(const TComPtr<abi::IGattWriteResult>& result) {
    if (!result) return GattFailure;
    auto s = abi::GattCommunicationStatus::Unreachable;
    Check(result->get_Status(&s), "GattWriteResult.Status");
    TComPtr<abi::IReference<BYTE>> protocol_error;
    result->get_ProtocolError(protocol_error.Put());
    return StatusOf(s, protocol_error.Get());
}

}  // namespace

// Builds the flags by testing each table row in turn: a set with Read and Notify gives
// PropertyBit(Read) | PropertyBit(Notify). Bits that have no row are dropped, so a new property
// needs a row here.
TBluetoothPropertyFlags PropertiesOf(abi::GattCharacteristicProperties properties) {
    using P = abi::GattCharacteristicProperties;
    static constexpr struct {
        P From;
        TBluetoothProperty To;
    } map[] = {
        {P::Broadcast, TBluetoothProperty::Broadcast},
        {P::ExtendedProperties, TBluetoothProperty::ExtendedProps},
        {P::Notify, TBluetoothProperty::Notify},
        {P::Indicate, TBluetoothProperty::Indicate},
        {P::Read, TBluetoothProperty::Read},
        {P::Write, TBluetoothProperty::Write},
        {P::WriteWithoutResponse, TBluetoothProperty::WriteNoResponse},
        {P::AuthenticatedSignedWrites, TBluetoothProperty::SignedWrite},
    };
    TBluetoothPropertyFlags flags = 0;
    for (const auto& m : map)
        if (Has(properties, m.From)) flags |= PropertyBit(m.To);
    return flags;
}

// A protocol error with code 0x05 gives the status 5. Code 0 is not passed on, since it names no
// ATT error, and becomes GattFailure like an unreachable device or an unreadable code.
TBluetoothGattStatus StatusOf(abi::GattCommunicationStatus status, abi::IReference<BYTE>* protocol_error) {
    if (status == abi::GattCommunicationStatus::Success) return GattSuccess;
    if (status == abi::GattCommunicationStatus::ProtocolError && protocol_error != nullptr) {
        BYTE code = 0;
        if (SUCCEEDED(protocol_error->get_Value(&code)) && code != 0)
            return code;  // the ATT error as it stands
    }
    return GattFailure;
}

TText IdentifierOf(uint64_t address) {
    // Fills twelve hex digits from the right, four bits at a time: 0x1A puts A at index 11 and 1
    // at index 10, and the rest become 0, giving "00000000001A". Bits above the low 48 do not
    // show.
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    TText text(12, u'0');
    for (int i = 11; i >= 0; --i, address >>= 4) text[size_t(i)] = digits[address & 0xF];
    return text;
}

// --- characteristics and services

TWinrtCharacteristic::TWinrtCharacteristic(TWinrtService& service, TComPtr<abi::IGattCharacteristic> gatt,
                                           TBluetoothUUID uuid, TBluetoothPropertyFlags properties)
    : FService(service),
      FGatt(std::move(gatt)),
      FUUID(uuid),
      FName(StandardUUIDName(uuid)),
      FProperties(properties),
      FValue(std::make_shared<const std::vector<uint8_t>>()) {}

TBluetoothGattService& TWinrtCharacteristic::GetService() const {
    return FService;
}

// The lock covers only the copy of the pointer. SetValue swaps in another vector instead of
// changing this one, so a caller can go on reading its bytes while a new value arrives.
TBytes TWinrtCharacteristic::GetValue() const {
    TLock lock(FValueMutex);
    return FValue;
}

void TWinrtCharacteristic::SetValue(TBytes value) {
    // Keeps FValue from ever being null, which the write path relies on when it dereferences what
    // GetValue answered.
    if (!value) value = std::make_shared<const std::vector<uint8_t>>();
    TLock lock(FValueMutex);
    FValue = std::move(value);
}

TWinrtDevice& TWinrtCharacteristic::Device() const {
    return FService.Snapshot().Device;
}

// The characteristic is an element of the snapshot and has no count of its own. The aliasing
// pointer points at it but counts on the snapshot, so holding one characteristic keeps its service
// and all its siblings alive too.
std::shared_ptr<TWinrtCharacteristic> TWinrtCharacteristic::Shared() {
    return std::shared_ptr<TWinrtCharacteristic>(FService.Snapshot().shared_from_this(), this);
}

TWinrtService::TWinrtService(TGattSnapshot& snapshot, TComPtr<abi::IGattDeviceService> gatt,
                             TBluetoothUUID uuid)
    : FSnapshot(snapshot), FGatt(std::move(gatt)), FUUID(uuid), FName(StandardUUIDName(uuid)) {}

// Asks the device on the first call and answers the kept list afterwards. FListMutex is not held
// during the wait, so two first calls may both ask. A failure throws before anything is kept, so
// the next call tries again.
std::shared_ptr<const TBluetoothGattCharacteristicList> TWinrtService::Characteristics() {
    {
        TLock lock(FListMutex);
        if (FList) return FList;
    }
    auto list = FSnapshot.Device.Manager().RunInMta([this] {
        auto service3 = FGatt.As<abi::IGattDeviceService3>();
        if (!service3) throw EBluetoothError("the service object lacks IGattDeviceService3");
        TComPtr<abi::IAsyncOperation<abi::IGattCharacteristicsResult*>> op;
        Check(service3->GetCharacteristicsWithCacheModeAsync(abi::BluetoothCacheMode::Uncached, op.Put()),
              "GetCharacteristicsWithCacheModeAsync");
        auto result = AwaitObject(op, "GetCharacteristicsWithCacheModeAsync");
        if (!result) throw EBluetoothError("no characteristics result");
        abi::GattCommunicationStatus status = abi::GattCommunicationStatus::Unreachable;
        Check(result->get_Status(&status), "GattCharacteristicsResult.Status");
        if (status != abi::GattCommunicationStatus::Success)
            throw EBluetoothError("the characteristics cannot be read");
        TComPtr<abi::IVectorView<abi::IGattCharacteristic*>> found;
        Check(result->get_Characteristics(found.Put()), "GattCharacteristicsResult.Characteristics");
        UINT32 count = 0;
        // A null vector leaves the count at 0 and gives an empty list, not an error.
        if (found) Check(found->get_Size(&count), "IVectorView.get_Size");
        auto made = std::make_shared<TBluetoothGattCharacteristicList>();
        // The list's entries share this one owner. shared_from_this needs the snapshot to be held
        // by a shared_ptr already, as DiscoverServices makes it.
        auto block = FSnapshot.shared_from_this();
        // Taken after the wait, so the mutex is not held while the device answers. It also keeps
        // TakeLinkLocked from walking the container while elements are being added.
        TLock lock(FSnapshot.CharacteristicsMutex);
        for (UINT32 i = 0; i < count; ++i) {
            TComPtr<abi::IGattCharacteristic> c;
            Check(found->GetAt(i, c.Put()), "IVectorView.GetAt");
            if (!c) continue;
            GUID uuid{};
            auto properties = abi::GattCharacteristicProperties::None;
            Check(c->get_Uuid(&uuid), "GattCharacteristic.Uuid");
            Check(c->get_CharacteristicProperties(&properties),
                  "GattCharacteristic.CharacteristicProperties");
            // The address of the new element goes into the list and into later aliasing pointers,
            // so the container must not move its elements when it grows.
            auto& made_one = FSnapshot.Characteristics.emplace_back(*this, std::move(c), UuidOf(uuid),
                                                                    PropertiesOf(properties));
            made->push_back(std::shared_ptr<TBluetoothGattCharacteristic>(block, &made_one));
        }
        return std::shared_ptr<const TBluetoothGattCharacteristicList>(std::move(made));
    });
    TLock lock(FListMutex);
    // Every caller gets the list that was stored first, so all of them work on the same objects,
    // with one value and one Subscribed flag per characteristic.
    if (!FList) FList = std::move(list);  // a racing first call may have been first
    return FList;
}

// --- descriptors

void TRequestLane::Post(TWinrtManager& manager, std::shared_ptr<void> owner, std::function<void()> request) {
    {
        // Queueing and the FDraining test share one lock, so a lane has at most one worker and its
        // requests run one after another in the order posted. If A starts the worker and B is
        // posted while A runs, B is only queued; once both are done, C starts a new worker.
        TLock lock(FMutex);
        FPending.push_back(std::move(request));
        if (FDraining) return;  // the worker that runs them takes this one too
        FDraining = true;
    }
    // When Quiesce drops the worker's task, the lane forgets its requests
    // (the owner is still held then) and takes new ones again.
    struct TGuard {
        // The owner is what the lane is embedded in, so holding it keeps the raw Lane pointer
        // valid until the task has run or been dropped.
        TGuard(std::shared_ptr<void> owner, TRequestLane* lane) : Owner(std::move(owner)), Lane(lane) {}
        TGuard(const TGuard&) = delete;
        TGuard& operator=(const TGuard&) = delete;
        std::shared_ptr<void> Owner;
        TRequestLane* Lane;
        bool Ran = false;
        ~TGuard() {
            // Without this FDraining would stay true after a dropped task, and later requests
            // would be queued with no worker to run them.
            if (!Ran) Lane->Dropped();
        }
    };
    // Shared because std::function copies its closure: the destructor then runs once, when the
    // last copy goes, and not for every copy.
    auto guard = std::make_shared<TGuard>(std::move(owner), this);
    manager.PostRequest([guard] {
        // Set before draining, so the guard's destructor does not clear a lane whose worker did
        // run.
        guard->Ran = true;
        guard->Lane->Drain();
    });
}

void TRequestLane::Drain() {
    for (;;) {
        std::function<void()> next;
        {
            TLock lock(FMutex);
            // Finding the queue empty and giving up the worker role happen under one lock. A Post
            // at that moment either adds its request before the test, and it is run here, or sees
            // FDraining false and starts another worker.
            if (FPending.empty()) {
                FDraining = false;
                return;
            }
            // Moved out so that it runs without the lock. An event handler called by the request
            // can then post to the same lane without deadlock.
            next = std::move(FPending.front());
            FPending.pop_front();
        }
        // A request raises the user's events, which may throw. Dropping the exception here lets
        // the requests behind it still run.
        try {
            next();
        } catch (...) {
        }
    }
}

// Declared before the lock, `dropped` is destroyed after it. That matters because the requests
// hold the device and its target, and letting go of them may run destructors that should not run
// under FMutex.
void TRequestLane::Dropped() noexcept {
    std::deque<std::function<void()>> dropped;  // released after the lock
    TLock lock(FMutex);
    dropped.swap(FPending);
    FDraining = false;
}

TWinrtDescriptor::TWinrtDescriptor(TWinrtCharacteristic& characteristic, TComPtr<abi::IGattDescriptor> gatt,
                                   TBluetoothUUID uuid)
    : FCharacteristic(characteristic),
      FGatt(std::move(gatt)),
      FUUID(uuid),
      FName(StandardUUIDName(uuid)),
      FValue(std::make_shared<const std::vector<uint8_t>>()) {}

TBluetoothGattCharacteristic& TWinrtDescriptor::GetCharacteristic() const {
    return FCharacteristic;
}

TBytes TWinrtDescriptor::GetValue() const {
    TLock lock(FValueMutex);
    return FValue;
}

// Same rule as for a characteristic: null becomes an empty vector, and the old vector is replaced,
// not changed, so earlier readers keep theirs.
void TWinrtDescriptor::SetValue(TBytes value) {
    if (!value) value = std::make_shared<const std::vector<uint8_t>>();
    TLock lock(FValueMutex);
    FValue = std::move(value);
}

TWinrtDevice& TWinrtDescriptor::Device() const {
    return FCharacteristic.Device();
}

// Counts on the snapshot, as TWinrtCharacteristic::Shared does. The static cast holds because a
// TWinrtCharacteristic is constructed with a TWinrtService and answers that one.
std::shared_ptr<TWinrtDescriptor> TWinrtDescriptor::Shared() {
    auto& service = static_cast<TWinrtService&>(FCharacteristic.GetService());
    return std::shared_ptr<TWinrtDescriptor>(service.Snapshot().shared_from_this(), this);
}

// Works like TWinrtService::Characteristics, but a first call also needs an open link and throws
// otherwise. A list that is already kept is answered even after the link has closed.
std::shared_ptr<const TBluetoothGattDescriptorList> TWinrtCharacteristic::Descriptors() {
    {
        TLock lock(FListMutex);
        if (FDescriptors) return FDescriptors;
    }
    auto& device = Device();
    device.CheckRequestsOpen();
    auto& snapshot = FService.Snapshot();
    auto list = device.Manager().RunInMta([this, &snapshot] {
        auto c3 = FGatt.As<abi::IGattCharacteristic3>();
        if (!c3) throw EBluetoothError("the characteristic object lacks IGattCharacteristic3");
        TComPtr<abi::IAsyncOperation<abi::IGattDescriptorsResult*>> op;
        Check(c3->GetDescriptorsWithCacheModeAsync(abi::BluetoothCacheMode::Uncached, op.Put()),
              "GetDescriptorsWithCacheModeAsync");
        auto result = AwaitObject(op, "GetDescriptorsWithCacheModeAsync");
        if (!result) throw EBluetoothError("no descriptors result");
        auto status = abi::GattCommunicationStatus::Unreachable;
        Check(result->get_Status(&status), "GattDescriptorsResult.Status");
        if (status != abi::GattCommunicationStatus::Success)
            throw EBluetoothError("the descriptors cannot be read");
        TComPtr<abi::IVectorView<abi::IGattDescriptor*>> found;
        Check(result->get_Descriptors(found.Put()), "GattDescriptorsResult.Descriptors");
        UINT32 count = 0;
        if (found) Check(found->get_Size(&count), "IVectorView.get_Size");
        struct TFound {
            UINT16 Handle;
            GUID Uuid;
            TComPtr<abi::IGattDescriptor> Gatt;
        };
        // Collected here first, because the order has to be settled before the objects are made in
        // the snapshot and listed.
        std::vector<TFound> all;
        for (UINT32 i = 0; i < count; ++i) {
            TFound f{0, {}, nullptr};
            Check(found->GetAt(i, f.Gatt.Put()), "IVectorView.GetAt");
            if (!f.Gatt) continue;
            Check(f.Gatt->get_Uuid(&f.Uuid), "GattDescriptor.Uuid");
            // A handle that cannot be read counts as 0 and sorts to the front: handles 12,
            // unreadable, 10 come out as unreadable, 10, 12. The stable sort leaves equal handles
            // in the order the runtime gave.
            if (FAILED(f.Gatt->get_AttributeHandle(&f.Handle))) f.Handle = 0;
            all.push_back(std::move(f));
        }
        // The device's order is the handles' order.
        std::stable_sort(all.begin(), all.end(),
                         [](const TFound& a, const TFound& b) { return a.Handle < b.Handle; });
        auto made = std::make_shared<TBluetoothGattDescriptorList>();
        auto block = snapshot.shared_from_this();
        TLock lock(snapshot.CharacteristicsMutex);
        for (auto& f : all) {
            auto& d = snapshot.Descriptors.emplace_back(*this, std::move(f.Gatt), UuidOf(f.Uuid));
            made->push_back(std::shared_ptr<TBluetoothGattDescriptor>(block, &d));
        }
        return std::shared_ptr<const TBluetoothGattDescriptorList>(std::move(made));
    });
    TLock lock(FListMutex);
    if (!FDescriptors) FDescriptors = std::move(list);  // a racing first call may have been first
    return FDescriptors;
}

// --- the device

TWinrtDevice::TWinrtDevice(TWinrtManager& manager, uint64_t address)
    : FManager(manager), FAddress(address), FIdentifier(IdentifierOf(address)) {}

// The runtime's event handlers hold only weak pointers to the device, so an event that arrives
// during or after this finds nothing to lock and returns.
TWinrtDevice::~TWinrtDevice() {
    // A device that nothing holds any more goes: its objects are closed on
    // the thread that let go of it (the objects are agile, and no call here
    // waits for a completion).
    std::vector<std::function<void()>> calls;
    {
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

// Not null even before the first discovery, when the list is empty. The last list stays available
// after a disconnect.
std::shared_ptr<const TBluetoothGattServiceList> TWinrtDevice::Services() const {
    TLock lock(FMutex);
    if (FServices) return FServices;
    return std::make_shared<const TBluetoothGattServiceList>();
}

void TWinrtDevice::Sighted(const TText& name, bool shortened, int32_t rssi) {
    TLock lock(FMutex);
    // A shortened name does not replace a longer one it begins: with "Heart Sensor" known, a
    // shortened "Heart" is ignored, while a shortened "Lung" or a complete "Heart" is taken. An
    // empty name keeps the old one.
    if (!name.empty() && !(shortened && FName.starts_with(name))) FName = name;
    FRSSI = rssi;
}

bool TWinrtDevice::LinkOpen() const {
    TLock lock(FMutex);
    return bool(FLink);
}

// Blocks in AwaitObject, so it has to run inside RunInMta, as DiscoverServices does. An open link
// is used again; otherwise the object is made and its handler registered before the link is stored
// under the lock.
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
    auto handler = MakeEventHandler<abi::IBluetoothLEDevice*, IInspectable*>(
        [weak](abi::IBluetoothLEDevice* sender, IInspectable*) {
            // Capturing a strong pointer would make a cycle: the device holds the link, the link
            // its handler, and the handler the device.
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
        // The lock was released during the wait, so another discovery may have stored a link. The
        // first one stays, and the token is stored with the link it belongs to.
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

// The session serves only to learn the MTU, so nothing that goes wrong here may fail the discovery
// that called it; hence noexcept and the catch below.
void TWinrtDevice::OpenSession(const TComPtr<abi::IBluetoothLEDevice>& link) noexcept {
    {
        TLock lock(FMutex);
        // Skips the work when a session exists already, or when `link` is no longer the device's
        // current one.
        if (FSession || FLink.Get() != link.Get()) return;
    }
    try {
        auto link4 = link.As<abi::IBluetoothLEDevice4>();
        if (!link4) return;  // before Windows 10 1703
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
                // A size from a session that was replaced, closed or not yet stored is ignored, so
                // it cannot overwrite the MTU of the current one.
                if (self->FSession.Get() == sender) self->FMtu = size;
            });
        EventRegistrationToken token{};
        Check(session->add_MaxPduSizeChanged(handler.Get(), &token), "GattSession.add_MaxPduSizeChanged");
        // The handler ignores sizes until FSession is set, so the starting size has to be read
        // here.
        UINT16 size = 0;
        const bool known = SUCCEEDED(session->get_MaxPduSize(&size));
        {
            TLock lock(FMutex);
            // Both conditions are tested again because the lock was free during the wait. Storing
            // a session for a link closed meanwhile would leave it open with no link to go with
            // it.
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
    // FMtu can outlast a lost connection, because only closing the session clears it. With 247
    // stored and FConnected false, the answer is 0.
    return FLink && FConnected ? FMtu : 0;
}

// Reached from the runtime's status event and from DiscoverServices, often for the same change.
// The comparison under the lock lets only the first report through, so one change raises one
// event.
void TWinrtDevice::ConnectionChanged(bool connected) {
    {
        TLock lock(FMutex);
        if (connected && !FLink) return;  // closed meanwhile
        if (FConnected == connected) return;
        FConnected = connected;
        if (!connected) FRequestsOpen = false;  // until the next discovery, as after Disconnect
    }
    // Posted after the lock is released, so a handler may call methods that take FMutex. The
    // captured pointer keeps the device alive until the event has been raised.
    FManager.PostEvent([self = Shared(), connected] {
        if (connected) {
            self->OnConnect.Raise(*self);
        } else {
            self->OnDisconnect.Raise(*self);
        }
    });
}

// Each call asks the device afresh and builds a new snapshot. Objects from an earlier discovery
// stay alive for as long as a caller holds them. A failure throws before the new snapshot is
// stored, leaving the previous list in place.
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
        if (services) Check(services->get_Size(&count), "IVectorView.get_Size");
        // The services keep a reference to the snapshot, so it is created in its final place on
        // the heap first and filled there.
        auto snapshot = std::make_shared<TGattSnapshot>(*this);
        for (UINT32 i = 0; i < count; ++i) {
            TComPtr<abi::IGattDeviceService> s;
            Check(services->GetAt(i, s.Put()), "IVectorView.GetAt");
            if (!s) continue;
            GUID uuid{};
            Check(s->get_Uuid(&uuid), "GattDeviceService.Uuid");
            snapshot->Services.emplace_back(*snapshot, std::move(s), UuidOf(uuid));
        }
        auto list = std::make_shared<TBluetoothGattServiceList>();
        // Run only after the last service is in, so the list takes pointers into a container that
        // is complete.
        for (auto& s : snapshot->Services)
            list->push_back(std::shared_ptr<TBluetoothGattService>(snapshot, &s));
        OpenSession(link);
        auto link_status = abi::BluetoothConnectionStatus::Disconnected;
        connected = SUCCEEDED(link->get_ConnectionStatus(&link_status)) &&
                    link_status == abi::BluetoothConnectionStatus::Connected;
        std::shared_ptr<const TBluetoothGattServiceList> shared = std::move(list);
        // The snapshot, the list and the open flag change under one lock, so a request that finds
        // the gate open also finds the services that go with it.
        TLock lock(FMutex);
        FSnapshot = std::move(snapshot);
        FServices = shared;
        FRequestsOpen = true;
        return shared;
    });
    // The services came from the device, so the link is up even when the
    // status change has not been raised yet.
    ConnectionChanged(connected || !found->empty());
    OnServicesDiscovered.Raise(*this, *found);  // on this thread; what it throws passes on
    return true;
}

// The caller must hold FMutex, and must run `calls` after releasing it. State is cleared here,
// while the runtime calls that may take time are only collected. Each closure holds its own COM
// pointer and token, so the resets below do not take them away. Handlers come off first, then
// services, session and link are closed.
void TWinrtDevice::TakeLinkLocked(std::vector<std::function<void()>>& calls) {
    FRequestsOpen = false;
    if (FSnapshot) {
        {
            // Taken while FMutex is held, so the order is FMutex first and CharacteristicsMutex
            // second. Code that holds CharacteristicsMutex must not go on to take FMutex.
            TLock chars(FSnapshot->CharacteristicsMutex);
            for (auto& c : FSnapshot->Characteristics) {
                if (!c.Subscribed) continue;
                // Clearing the flag also makes RaiseValue drop values that were already on their
                // way to delivery.
                c.Subscribed = false;
                calls.push_back(
                    [gatt = c.Gatt(), token = c.ValueChangedToken] { gatt->remove_ValueChanged(token); });
            }
        }
        for (auto& s : FSnapshot->Services) {
            calls.push_back([gatt = s.Gatt()] {
                if (auto closable = gatt.As<abi::IClosable>()) closable->Close();
            });
        }
    }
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

// Closes from this side and waits for the closing calls. A second call finds no connection and
// raises no further OnDisconnect.
bool TWinrtDevice::Disconnect() {
    bool was_connected;
    std::vector<std::function<void()>> calls;
    {
        TLock lock(FMutex);
        TakeLinkLocked(calls);
        // Cleared in the same step that takes the link. A Disconnected status arriving later then
        // finds no change in ConnectionChanged, and OnDisconnect is raised once.
        was_connected = std::exchange(FConnected, false);
    }
    // Removing the handlers and closing the services and the device object
    // ends the link when no other program holds one.
    FManager.RunInMta([&calls] {
        for (auto& call : calls) call();
        // Drops the closures, and the COM references they hold, before leaving the apartment.
        calls.clear();
    });
    if (was_connected) FManager.PostEvent([self = Shared()] { self->OnDisconnect.Raise(*self); });
    return true;
}

// The gate for reads, writes and subscriptions. It refuses objects of another device or another
// implementation, and throws while requests are closed. The link is checked at the time of the
// call only: a request still queued when the link closes runs anyway and reports what comes of it.
std::shared_ptr<TWinrtCharacteristic> TWinrtDevice::RequestTarget(
    TBluetoothGattCharacteristic& characteristic) {
    auto* c = dynamic_cast<TWinrtCharacteristic*>(&characteristic);
    if (c == nullptr || &c->Device() != this)
        throw EBluetoothError("the characteristic is not this device's");
    TLock lock(FMutex);
    if (!FRequestsOpen || !FLink) throw EBluetoothError("the device is not connected");
    return c->Shared();
}

// True means queued, not read; the outcome arrives through OnCharacteristicRead. The closure holds
// the device and the characteristic, so both outlast the caller's own references.
bool TWinrtDevice::ReadCharacteristic(TBluetoothGattCharacteristic& characteristic) {
    auto c = RequestTarget(characteristic);
    c->Lane().Post(FManager, c, [self = Shared(), c] {
        TBluetoothGattStatus status = GattFailure;
        try {
            self->FManager.RunInMta([&] {
                TComPtr<abi::IAsyncOperation<abi::IGattReadResult*>> op;
                Check(c->Gatt()->ReadValueWithCacheModeAsync(abi::BluetoothCacheMode::Uncached, op.Put()),
                      "ReadValueWithCacheModeAsync");
                // The new value is stored before the event below is raised, so a handler finds it
                // with GetValue.
                status = ReadAnswer(AwaitObject(op, "ReadValueWithCacheModeAsync"),
                                    [&](TBytes value) { c->SetValue(std::move(value)); });
            });
        } catch (...) {
            // Covers whatever was thrown on the way, including an operation that outlived
            // OperationDeadline, so that the caller still gets its one event.
            status = GattFailure;
        }
        // Raised by the lane's worker, so the next request of this lane waits until the handlers
        // have returned.
        self->OnCharacteristicRead.Raise(*self, *c, status);
    });
    return true;
}

bool TWinrtDevice::WriteCharacteristic(TBluetoothGattCharacteristic& characteristic) {
    return WriteCharacteristicAs(characteristic, DefaultWriteType(characteristic.Properties()));
}

bool TWinrtDevice::WriteCharacteristicAs(TBluetoothGattCharacteristic& characteristic,
                                         TBluetoothWriteType type) {
    // The value is taken now, not when the request runs. A SetValue made while the write is still
    // queued does not change the bytes sent.
    return SendCharacteristicValue(characteristic, characteristic.GetValue(), type);
}

// `value` must not be null, because it is dereferenced when the request runs; GetValue meets this.
// The status is reported through OnCharacteristicWrite, and the characteristic's own stored value
// is not touched.
bool TWinrtDevice::SendCharacteristicValue(TBluetoothGattCharacteristic& characteristic, TBytes value,
                                           TBluetoothWriteType type) {
    auto c = RequestTarget(characteristic);
    c->Lane().Post(FManager, c, [self = Shared(), c, type, value] {
        TBluetoothGattStatus status = GattFailure;
        try {
            self->FManager.RunInMta([&] {
                const auto option = type == TBluetoothWriteType::WithoutResponse
                                        ? abi::GattWriteOption::WriteWithoutResponse
                                        : abi::GattWriteOption::WriteWithResponse;
                auto buffer = MakeBuffer(*value);
                // The newer interface answers a result object that can carry the ATT error. The
                // older one answers only a communication status, so there every failure is
                // reported as GattFailure.
                if (auto c3 = c->Gatt().As<abi::IGattCharacteristic3>()) {
                    TComPtr<abi::IAsyncOperation<abi::IGattWriteResult*>> op;
                    Check(c3->WriteValueWithResultAndOptionAsync(buffer.Get(), option, op.Put()),
                          "WriteValueWithResultAndOptionAsync");
                    status = WriteAnswer(AwaitObject(op, "WriteValueWithResultAndOptionAsync"));
                } else {
                    TComPtr<abi::IAsyncOperation<abi::GattCommunicationStatus>> op;
                    Check(c->Gatt()->WriteValueWithOptionAsync(buffer.Get(), option, op.Put()),
                          "WriteValueWithOptionAsync");
                    status = StatusOf(Await(op, "WriteValueWithOptionAsync"), nullptr);
                }
            });
        } catch (...) {
            status = GattFailure;
        }
        self->OnCharacteristicWrite.Raise(*self, *c, status);
    });
    return true;
}

// Both conditions are needed: a lost connection closes the gate but may leave FLink set, and only
// another successful discovery opens it again.
void TWinrtDevice::CheckRequestsOpen() const {
    TLock lock(FMutex);
    if (!FRequestsOpen || !FLink) throw EBluetoothError("the device is not connected");
}

// The same gate for descriptors; the device is found through the characteristic, its service and
// the snapshot.
std::shared_ptr<TWinrtDescriptor> TWinrtDevice::RequestTarget(TBluetoothGattDescriptor& descriptor) {
    auto* d = dynamic_cast<TWinrtDescriptor*>(&descriptor);
    if (d == nullptr || &d->Device() != this) throw EBluetoothError("the descriptor is not this device's");
    CheckRequestsOpen();
    return d->Shared();
}

// Follows ReadCharacteristic: true means queued, a success updates the descriptor's value first,
// and then OnDescriptorRead reports the status.
bool TWinrtDevice::ReadDescriptor(TBluetoothGattDescriptor& descriptor) {
    auto d = RequestTarget(descriptor);
    d->Lane().Post(FManager, d, [self = Shared(), d] {
        TBluetoothGattStatus status = GattFailure;
        try {
            self->FManager.RunInMta([&] {
                TComPtr<abi::IAsyncOperation<abi::IGattReadResult*>> op;
                Check(d->Gatt()->ReadValueWithCacheModeAsync(abi::BluetoothCacheMode::Uncached, op.Put()),
                      "GattDescriptor.ReadValueWithCacheModeAsync");
                status = ReadAnswer(AwaitObject(op, "GattDescriptor.ReadValueWithCacheModeAsync"),
                                    [&](TBytes value) { d->SetValue(std::move(value)); });
            });
        } catch (...) {
            status = GattFailure;
        }
        self->OnDescriptorRead.Raise(*self, *d, status);
    });
    return true;
}

bool TWinrtDevice::WriteDescriptor(TBluetoothGattDescriptor& descriptor) {
    return SendDescriptorValue(descriptor, descriptor.GetValue());
}

// As with SendCharacteristicValue, `value` must not be null and is sent as it was at the call.
bool TWinrtDevice::SendDescriptorValue(TBluetoothGattDescriptor& descriptor, TBytes value) {
    auto d = RequestTarget(descriptor);
    d->Lane().Post(FManager, d, [self = Shared(), d, value] {
        TBluetoothGattStatus status = GattFailure;
        try {
            self->FManager.RunInMta([&] {
                auto buffer = MakeBuffer(*value);
                // IGattDescriptor2 can report the ATT error; the fallback knows only success or
                // GattFailure.
                if (auto d2 = d->Gatt().As<abi::IGattDescriptor2>()) {
                    TComPtr<abi::IAsyncOperation<abi::IGattWriteResult*>> op;
                    Check(d2->WriteValueWithResultAsync(buffer.Get(), op.Put()),
                          "GattDescriptor.WriteValueWithResultAsync");
                    status = WriteAnswer(AwaitObject(op, "GattDescriptor.WriteValueWithResultAsync"));
                } else {
                    TComPtr<abi::IAsyncOperation<abi::GattCommunicationStatus>> op;
                    Check(d->Gatt()->WriteValueAsync(buffer.Get(), op.Put()),
                          "GattDescriptor.WriteValueAsync");
                    status = StatusOf(Await(op, "GattDescriptor.WriteValueAsync"), nullptr);
                }
            });
        } catch (...) {
            status = GattFailure;
        }
        self->OnDescriptorWrite.Raise(*self, *d, status);
    });
    return true;
}

// Unlike reads and writes this does not go through the lane: it waits and answers whether the
// device accepted the setting. A characteristic with neither Notify nor Indicate gives false
// without asking the device. Failures to start or finish the operation are thrown.
bool TWinrtDevice::SetCharacteristicNotification(TBluetoothGattCharacteristic& characteristic, bool enable) {
    auto c = RequestTarget(characteristic);
    const bool notify = HasProperty(c->Properties(), TBluetoothProperty::Notify);
    const bool indicate = HasProperty(c->Properties(), TBluetoothProperty::Indicate);
    if (!notify && !indicate) return false;
    // The flag is cleared under the lock and the handler removed outside it, so of two calls at
    // once only one removes the token. It captures `c` by reference and must not outlive this
    // call.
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
            // When already subscribed, only the descriptor is written again; a second handler
            // would deliver each value twice.
            if (!subscribed) {
                // Registered before the descriptor is written, so that no
                // value sent right after it is missed. On a thread of the
                // Windows Runtime; the values go to the delivery thread in
                // the order they arrive.
                std::weak_ptr<TWinrtCharacteristic> weak = c;
                auto handler = MakeEventHandler<abi::IGattCharacteristic*, abi::IGattValueChangedEventArgs*>(
                    [weak](abi::IGattCharacteristic*, abi::IGattValueChangedEventArgs* args) {
                        // The weak pointer avoids a cycle from the characteristic through its COM
                        // object and handler back to itself. Once locked, it keeps the snapshot
                        // alive while the value is handed over.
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
                    // Two calls may both have seen no subscription and registered. The exchange
                    // lets the first keep its token, and the second removes its own handler below.
                    twice = std::exchange(c->Subscribed, true);
                    if (!twice) c->ValueChangedToken = token;
                }
                if (twice) c->Gatt()->remove_ValueChanged(token);  // a racing subscription registered first
            }
        }
        // A characteristic that offers both gets Notify; Indicate is chosen only when Notify is
        // absent.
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
            // The handler was registered before the write, so a failed switch-on has to take it
            // off again, or values would be delivered for a subscription reported as failed.
            if (enable) unsubscribe();
            throw;
        }
        // Switching off removes the handler even when the device answers with a failure, so no
        // more values are raised here although the result is false.
        if (!enable || status != abi::GattCommunicationStatus::Success) unsubscribe();
        return status == abi::GattCommunicationStatus::Success;
    });
}

// The delivery end of a notification. The flag is tested again because the value may have waited
// in the queue while the subscription was switched off or the link closed. A value that passes is
// stored first and then raised through OnCharacteristicRead, the same event that a finished read
// uses.
void TWinrtDevice::RaiseValue(TWinrtCharacteristic& characteristic, TBytes value) {
    {
        TLock lock(FMutex);
        if (!characteristic.Subscribed) return;  // switched off meanwhile
    }
    characteristic.SetValue(std::move(value));
    OnCharacteristicRead.Raise(*this, characteristic, GattSuccess);
}

}  // namespace pelorin::platform::winrt
