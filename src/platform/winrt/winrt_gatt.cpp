// The GATT objects of one discovery, and the first fetch of a service's
// characteristics and of a characteristic's descriptors.
#include "platform/winrt/winrt_gatt.h"

#include <algorithm>
#include <cstdio>

#include "platform/uuid_names.h"
#include "platform/winrt/winrt_device.h"
#include "platform/winrt/winrt_manager.h"

namespace pelorin::platform::winrt {

namespace {

// True when the two sets share at least one bit, so a `p` of several flags would match on any one
// of them; the caller passes one flag at a time.
bool Has(abi::GattCharacteristicProperties set, abi::GattCharacteristicProperties p) {
    return (UINT32(set) & UINT32(p)) != 0;
}

}  // namespace

// Copied field by field: D1 to D3 go over as integers and D4 as bytes in their order, so no byte
// swapping takes place.
TBluetoothUUID BluetoothUuidOf(const GUID& g) {
    TBluetoothUUID u;
    u.D1 = g.Data1;
    u.D2 = g.Data2;
    u.D3 = g.Data3;
    for (int i = 0; i < 8; ++i) u.D4[i] = g.Data4[i];
    return u;
}

// Translates through a table because the two sides number their flags independently. A Windows
// flag without a row is dropped: Read and Notify plus an unlisted flag gives just the bits of Read
// and Notify.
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

// Folds the two Windows answers into one status. `protocol_error` may be null and is consulted
// only for ProtocolError: with a code of 5 the result is 5, while Unreachable and AccessDenied
// become GattFailure whatever it holds.
TBluetoothGattStatus StatusOf(abi::GattCommunicationStatus status, abi::IReference<BYTE>* protocol_error) {
    if (status == abi::GattCommunicationStatus::Success) return GattSuccess;
    if (status == abi::GattCommunicationStatus::ProtocolError && protocol_error != nullptr) {
        BYTE code = 0;
        // An unreadable code, or a code of 0, which names no ATT error, falls through to
        // GattFailure, so a failed request is not answered with 0 as its error.
        if (SUCCEEDED(protocol_error->get_Value(&code)) && code != 0)
            return code;  // the ATT error as it stands
    }
    return GattFailure;
}

// Builds the reason from both forms of the result: the Windows status gives the name and number,
// the folded status the ATT error. ProtocolError with status 5 reads
// "GattCommunicationStatus.ProtocolError (ATT error 0x05)" and sets AttError to 5.
TFailureReason StatusReason(abi::GattCommunicationStatus communication, TBluetoothGattStatus status) {
    using abi::GattCommunicationStatus;
    const char* name = "GattCommunicationStatus.Success";
    if (communication == GattCommunicationStatus::Unreachable)
        name = "GattCommunicationStatus.Unreachable";
    else if (communication == GattCommunicationStatus::ProtocolError)
        name = "GattCommunicationStatus.ProtocolError";
    else if (communication == GattCommunicationStatus::AccessDenied)
        name = "GattCommunicationStatus.AccessDenied";
    TFailureReason reason{name, int64_t(communication), 0};
    // An ATT error is one byte, so the range check must come before the narrowing cast; a status
    // outside 1 to 255 leaves AttError at 0 and the text without a suffix.
    if (status >= 1 && status <= 255) {
        reason.AttError = uint8_t(status);
        // The suffix always has two hex digits here, 17 characters and the terminator, so it fits.
        char att[24];
        std::snprintf(att, sizeof att, " (ATT error 0x%02X)", unsigned(status));
        reason.Text += att;
    }
    return reason;
}

// Call it only from inside a catch handler: it rethrows the current exception to learn its type,
// and a rethrow with none active ends the process. The outer try also catches what copying the
// text may throw, such as bad_alloc, and any exception of another type; both give an empty reason.
TFailureReason CaughtReason() noexcept {
    try {
        try {
            throw;
        } catch (const EBluetoothError& e) {
            // This handler stands first because it carries the code and ATT error over; the one
            // for std::exception keeps only the text.
            return {e.what(), e.Code, e.AttError};
        } catch (const std::exception& e) {
            return {e.what()};
        }
    } catch (...) {
    }
    return {};
}

// `device` must not be null. Owner is kept beside Device so that ownership can be tested by
// address without locking the device, and Manager so that a fetch can reach the library threads
// directly.
TGattSnapshot::TGattSnapshot(const std::shared_ptr<TWinrtDevice>& device)
    : Device(device), Owner(device.get()), Manager(device->Manager()) {}

// --- services and characteristics

TWinrtCharacteristic::TWinrtCharacteristic(TWinrtService& service, TComPtr<abi::IGattCharacteristic> gatt,
                                           TBluetoothUUID uuid, TBluetoothPropertyFlags properties,
                                           UINT16 handle)
    : FService(service),
      FGatt(std::move(gatt)),
      FUUID(uuid),
      FName(StandardUUIDName(uuid)),
      FProperties(properties),
      FHandle(handle),
      FValue(std::make_shared<const std::vector<uint8_t>>()) {}

TBluetoothGattService& TWinrtCharacteristic::GetService() const {
    return FService;
}

// Hands out the shared pointer, not a copy of the bytes. SetValue replaces the pointer and leaves
// the old bytes untouched, so a caller can go on reading what it got without the lock.
TBytes TWinrtCharacteristic::GetValue() const {
    TLock lock(FValueMutex);
    return FValue;
}

void TWinrtCharacteristic::SetValue(TBytes value) {
    // Null becomes an empty value, as in the constructor, so GetValue's callers can dereference
    // the result unchecked.
    if (!value) value = std::make_shared<const std::vector<uint8_t>>();
    TLock lock(FValueMutex);
    FValue = std::move(value);
}

// Null once the device object is gone, since a snapshot can outlive it; check the result before
// use, as Descriptors does.
std::shared_ptr<TWinrtDevice> TWinrtCharacteristic::Device() const {
    return FService.Snapshot().Device.lock();
}

// Compares addresses only and never dereferences Owner.
bool TWinrtCharacteristic::Of(const TWinrtDevice& device) const {
    return FService.Snapshot().Owner == &device;
}

TGattSnapshot& TWinrtCharacteristic::Snapshot() const {
    return FService.Snapshot();
}

// Recognises one attribute across discoveries, where each discovery has its own objects: equal
// handles count only together with equal characteristic and service UUIDs. Handle 0 stands for one
// that could not be read, so two such characteristics match only if they share the same Windows
// object.
bool TWinrtCharacteristic::SameAttribute(const TWinrtCharacteristic& other) const {
    if (FGatt.Get() == other.FGatt.Get()) return true;
    return FHandle != 0 && FHandle == other.FHandle && FUUID == other.FUUID &&
           FService.UUID() == other.FService.UUID();
}

// The pointer shares the snapshot's ownership while pointing at this element, so holding one
// characteristic keeps its whole discovery alive. The snapshot must itself be owned by a
// shared_ptr, or shared_from_this throws.
std::shared_ptr<TWinrtCharacteristic> TWinrtCharacteristic::Shared() {
    return std::shared_ptr<TWinrtCharacteristic>(FService.Snapshot().shared_from_this(), this);
}

TWinrtService::TWinrtService(TGattSnapshot& snapshot, TComPtr<abi::IGattDeviceService> gatt,
                             TBluetoothUUID uuid)
    : FSnapshot(snapshot), FGatt(std::move(gatt)), FUUID(uuid), FName(StandardUUIDName(uuid)) {}

// The first call asks the device and waits for the answer; later calls get the kept list. Keep is
// reached only after a complete fetch, so an exception leaves no partial list behind.
std::shared_ptr<const TBluetoothGattCharacteristicList> TWinrtService::Characteristics() {
    if (auto list = FList.Find(FSnapshot.shared_from_this())) return list;
    auto fetched = FSnapshot.Manager.RunInMta([this] {
        auto service3 = FGatt.As<abi::IGattDeviceService3>();
        if (!service3) throw EBluetoothError("the service object lacks IGattDeviceService3");
        TComPtr<abi::IAsyncOperation<abi::IGattCharacteristicsResult*>> op;
        Check(service3->GetCharacteristicsWithCacheModeAsync(abi::BluetoothCacheMode::Uncached, op.Put()),
              "GetCharacteristicsWithCacheModeAsync");
        auto result = AwaitObject(op, "GetCharacteristicsWithCacheModeAsync");
        if (!result) throw EBluetoothError("no characteristics result");
        // Starts as a failure value, so only a status Windows actually wrote can pass the test
        // below.
        abi::GattCommunicationStatus status = abi::GattCommunicationStatus::Unreachable;
        Check(result->get_Status(&status), "GattCharacteristicsResult.Status");
        if (status != abi::GattCommunicationStatus::Success)
            throw EBluetoothError("the characteristics cannot be read");
        TComPtr<abi::IVectorView<abi::IGattCharacteristic*>> found;
        Check(result->get_Characteristics(found.Put()), "GattCharacteristicsResult.Characteristics");
        UINT32 count = 0;
        if (found) Check(found->get_Size(&count), "IVectorView.get_Size");
        std::vector<TBluetoothGattCharacteristic*> made;
        // The services of a discovery put their characteristics into one shared container, so the
        // lock covers the whole loop. It is taken after the wait, so a slow device does not hold
        // up others.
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
            UINT16 handle = 0;
            // A missing handle is not fatal: 0 marks it as unknown, which SameAttribute refuses to
            // match on.
            if (FAILED(c->get_AttributeHandle(&handle))) handle = 0;
            // The list keeps this element's address, and the element a reference to its service,
            // so the container must never move elements as it grows.
            auto& made_one = FSnapshot.Characteristics.emplace_back(
                *this, std::move(c), BluetoothUuidOf(uuid), PropertiesOf(properties), handle);
            made.push_back(&made_one);
        }
        return made;
    });
    return FList.Keep(FSnapshot.shared_from_this(), std::move(fetched));
}

// --- descriptors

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

void TWinrtDescriptor::SetValue(TBytes value) {
    if (!value) value = std::make_shared<const std::vector<uint8_t>>();
    TLock lock(FValueMutex);
    FValue = std::move(value);
}

std::shared_ptr<TWinrtDevice> TWinrtDescriptor::Device() const {
    return FCharacteristic.Device();
}

std::shared_ptr<TWinrtDescriptor> TWinrtDescriptor::Shared() {
    // The cast holds because a TWinrtCharacteristic is only ever constructed with a TWinrtService.
    auto& service = static_cast<TWinrtService&>(FCharacteristic.GetService());
    return std::shared_ptr<TWinrtDescriptor>(service.Snapshot().shared_from_this(), this);
}

std::shared_ptr<const TBluetoothGattDescriptorList> TWinrtCharacteristic::Descriptors() {
    auto& snapshot = FService.Snapshot();
    // Looked up before the device checks, so descriptors already fetched stay available after the
    // link or the device has gone; only a new fetch needs both.
    if (auto list = FDescriptors.Find(snapshot.shared_from_this())) return list;
    // Held until the function returns, which keeps the device alive during the fetch.
    const auto device = Device();
    if (!device) throw EBluetoothError("the device is gone");
    device->CheckRequestsOpen();
    auto fetched = snapshot.Manager.RunInMta([this, &snapshot] {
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
        // Descriptors are gathered here first and made only after sorting, so that both the
        // container and the returned list follow handle order.
        struct TFound {
            UINT16 Handle;
            GUID Uuid;
            TComPtr<abi::IGattDescriptor> Gatt;
        };
        std::vector<TFound> all;
        for (UINT32 i = 0; i < count; ++i) {
            TFound f{0, {}, nullptr};
            Check(found->GetAt(i, f.Gatt.Put()), "IVectorView.GetAt");
            if (!f.Gatt) continue;
            Check(f.Gatt->get_Uuid(&f.Uuid), "GattDescriptor.Uuid");
            // An unread handle counts as 0 and sorts to the front; equal handles keep the order
            // Windows gave. Handles 0x12, unread, 0x11 come out as unread, 0x11, 0x12.
            if (FAILED(f.Gatt->get_AttributeHandle(&f.Handle))) f.Handle = 0;
            all.push_back(std::move(f));
        }
        // The device's order is the handles' order.
        std::stable_sort(all.begin(), all.end(),
                         [](const TFound& a, const TFound& b) { return a.Handle < b.Handle; });
        std::vector<TBluetoothGattDescriptor*> made;
        // Guards the snapshot's Descriptors too, which the characteristics of the discovery share.
        TLock lock(snapshot.CharacteristicsMutex);
        for (auto& f : all)
            made.push_back(
                &snapshot.Descriptors.emplace_back(*this, std::move(f.Gatt), BluetoothUuidOf(f.Uuid)));
        return made;
    });
    return FDescriptors.Keep(snapshot.shared_from_this(), std::move(fetched));
}

}  // namespace pelorin::platform::winrt
