// The Windows Runtime interfaces that the back end calls and implements,
// declared by hand: the Bluetooth LE classes of Windows.Devices.Bluetooth,
// the few Windows.Foundation generics they use, and the byte buffer.
//
// Every interface ID, method order and enum value here is taken from the
// golden ABI table (abi.tsv in the shared folder); tests/winrt/abi_table_test
// checks each of them against it. Methods the back end does not call are
// declared all the same, so that each later slot is where the table has it;
// their arguments of types this file does not declare are void pointers or
// INT32 (an enum), which have the same ABI.
//
// Generic interfaces are templates over the ABI type of their argument (a
// runtime class becomes the pointer to its default interface, an enum stays
// the enum); their instances get their IIDs below, as the Windows Runtime
// computes them, since no template can.
//
// On Windows the base types come from the system headers. Elsewhere (the
// native build of the golden-table test) a minimal stand-in of them is
// declared, enough to lay out the vtables.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
// windows.h first
#include <eventtoken.h>
#include <inspectable.h>
#else
using HRESULT = int32_t;
using ULONG = uint32_t;
using INT16 = int16_t;
using INT32 = int32_t;
using INT64 = int64_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using BYTE = uint8_t;
using boolean = unsigned char;
// The fields add up to 4 + 2 + 2 + 8 = 16 bytes with no padding, the size of the Windows GUID.
// Several methods below take a GUID by value, so another size here would change how those calls
// pass their arguments.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;
using HSTRING = struct HSTRING__*;
// An add_ method writes this token and the matching remove_ method takes it back by value, so a
// subscriber has to keep it for as long as it is subscribed.
struct EventRegistrationToken {
    INT64 value;
};
enum TrustLevel { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };
#define STDMETHODCALLTYPE
// Slots 0 to 2 of every vtable below. There is no virtual destructor: it would take slots of its
// own and shift every later method. Objects therefore end through Release, not through delete of
// an interface pointer.
struct IUnknown {
    // On success the pointer written carries a reference of its own, which the caller gives back
    // with Release. If the object lacks the interface, the result is a failure HRESULT and a null
    // pointer.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    // ULONG is 32 bits wide here, as on Windows, where unsigned long has 4 bytes. On many other
    // 64-bit systems unsigned long has 8.
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
// Adds slots 3 to 5, so the first method that a Windows Runtime interface declares itself is in
// slot 6. The handler types below derive from IUnknown directly and have their Invoke in slot 3.
struct IInspectable : IUnknown {
    // The callee allocates the array with the COM task allocator, and the caller frees it.
    virtual HRESULT STDMETHODCALLTYPE GetIids(ULONG* iidCount, IID** iids) = 0;
    // The string handed back belongs to the caller, who frees it with WindowsDeleteString. The
    // same holds for the HSTRING results of the getters below.
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* trustLevel) = 0;
};
#endif

namespace pelorin::platform::winrt::abi {

using ::boolean;
using ::BYTE;
using ::EventRegistrationToken;
using ::GUID;
using ::HRESULT;
using ::HSTRING;
using ::IID;
using ::IInspectable;
using ::INT16;
using ::INT32;
using ::INT64;
using ::IUnknown;
using ::UINT16;
using ::UINT32;
using ::UINT64;
using ::ULONG;

// A GUID from its text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
constexpr GUID GuidFromText(const char (&text)[37]) {
    // Reads a run of hex characters as one number, most significant digit first. Eight digits fill
    // the 32 bits of v exactly, so that is the longest run it can take. The characters are not
    // checked: the text must have hex digits at these positions.
    auto hex = [&](int at, int digits) {
        uint32_t v = 0;
        for (int i = 0; i < digits; ++i) {
            const char c = text[at + i];
            // Decimal digits come before the letters in ASCII, so one comparison tells them apart,
            // and | 0x20 turns an upper-case letter into its lower-case form. For "af", 'a' gives
            // 10 and 'f' then gives 10 * 16 + 15 = 175; 'C' (0x43) becomes 'c' (0x63) and gives
            // 12.
            v = v * 16 + uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return v;
    };
    // The braces are needed: before C++20 a constexpr function may not define a variable without
    // initializing it.
    GUID g{};
    // The dashes stand at 8, 13, 18 and 23, so the groups start at 0, 9, 14, 19 and 24. The first
    // three groups are stored as numbers: "af86e2e0-b12d-4c6a-..." gives Data1 = 0xaf86e2e0, Data2
    // = 0xb12d and Data3 = 0x4c6a, each in the byte order of the machine.
    g.Data1 = hex(0, 8);
    g.Data2 = uint16_t(hex(9, 4));
    g.Data3 = uint16_t(hex(14, 4));
    // From here on the bytes keep the order of the text, whatever the byte order of the machine: a
    // fourth group "9c5a" becomes 0x9c, then 0x5a.
    g.Data4[0] = uint8_t(hex(19, 2));
    g.Data4[1] = uint8_t(hex(21, 2));
    // The last group has 12 digits, two for each byte: i = 0 reads characters 24 and 25, i = 5
    // reads 34 and 35, the last ones before the terminating zero.
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = uint8_t(hex(24 + 2 * i, 2));
    return g;
}

// The IID of interface I (Value) and its Windows Runtime name as the table
// gives it (Name).
template <class I>
struct TInterfaceId;

// The type comes last and as the variadic part because an instance such as ITypedEventHandler<A*,
// B*> has a comma in it, which the preprocessor would otherwise take as the start of another
// argument. GuidFromText takes an array of 37 characters, so a text of another length does not
// compile. The use supplies the closing semicolon.
#define PELORIN_WINRT_IID(name, text, ...)                \
    template <>                                           \
    struct TInterfaceId<__VA_ARGS__> {                    \
        static constexpr const char* Name = name;         \
        static constexpr GUID Value = GuidFromText(text); \
    }

// TInterfaceId has no general definition, so asking for the IID of a type that has no
// PELORIN_WINRT_IID entry is a compile error and not a wrong IID at run time. A new interface or
// generic instance needs its entry before IidOf is used on it.
template <class I>
constexpr const GUID& IidOf() {
    // Value is a static constexpr member and so has static storage: the reference stays valid for
    // the whole run and can be passed on as a REFIID.
    return TInterfaceId<I>::Value;
}

PELORIN_WINRT_IID("IUnknown", "00000000-0000-0000-c000-000000000046", IUnknown);
// Not covered by the IUnknown entry: an IID names one interface and nothing is inherited, so an
// implementation's QueryInterface has to answer for each base interface separately.
PELORIN_WINRT_IID("IInspectable", "af86e2e0-b12d-4c6a-9c5a-d7aa65101e90", IInspectable);

// A runtime class's factory (what DllGetActivationFactory hands out).
struct IActivationFactory : IInspectable {
    // The new object comes back as a plain IInspectable, to be queried for the interface that is
    // wanted. A class without a default constructor fails this call; its objects come from a
    // factory or statics interface, for which the activation factory is queried.
    virtual HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) = 0;
};
PELORIN_WINRT_IID("IActivationFactory", "00000035-0000-0000-c000-000000000046", IActivationFactory);

// Marks an object as callable from any thread without marshaling.
struct IAgileObject : IUnknown {};
// The interface adds no method, so an object takes part merely by answering QueryInterface for
// this IID. A handler that does so can be called directly on whatever thread raises the event, and
// has to do its own locking.
PELORIN_WINRT_IID("IAgileObject", "94ea2b94-e9cc-49e0-c0ff-ee64ca8f5b90", IAgileObject);

// The bytes of a buffer (an IUnknown interface, not an inspectable one).
struct IBufferByteAccess : IUnknown {
    // Hands out a pointer into the buffer's own memory, not a copy, so it is valid only while a
    // reference to the buffer is held. No size comes with it: a reader takes get_Length of IBuffer
    // as the bound, a writer get_Capacity.
    virtual HRESULT STDMETHODCALLTYPE Buffer(BYTE** value) = 0;
};
// Got by QueryInterface on an IBuffer; the two interfaces do not derive from each other.
PELORIN_WINRT_IID("Windows.Storage.Streams.IBufferByteAccess", "905a0fef-bc53-11df-8c49-001e4fc686da",
                  IBufferByteAccess);

// --- enums

enum class AsyncStatus : INT32 {
    // Started is the one state that is not final. A completed handler is called with one of the
    // other three, and GetResults has a result to give only after Completed.
    Started = 0,
    Completed = 1,
    Canceled = 2,
    Error = 3,
};
// Cached lets the system answer from what it stored about the device earlier, perhaps without
// using the link. Uncached asks the device itself, so it needs the device in reach.
enum class BluetoothCacheMode : INT32 {
    Cached = 0,
    Uncached = 1,
};
enum class BluetoothConnectionStatus : INT32 {
    Disconnected = 0,
    Connected = 1,
};
// Starts at Success = 0, so a value is an error when it is not zero. The watcher's stopped event
// carries one of these.
enum class BluetoothError : INT32 {
    Success = 0,
    RadioNotAvailable = 1,
    ResourceInUse = 2,
    DeviceNotConnected = 3,
    OtherError = 4,
    DisabledByPolicy = 5,
    NotSupported = 6,
    DisabledByUser = 7,
    ConsentRequired = 8,
    TransportNotSupported = 9,
};
// The first five values are the legacy advertising kinds. An extended advertisement is reported as
// Extended whatever its properties are, so whether it can be connected to or scanned has to be
// read from IBluetoothLEAdvertisementReceivedEventArgs2.
enum class BluetoothLEAdvertisementType : INT32 {
    ConnectableUndirected = 0,
    ConnectableDirected = 1,
    ScannableUndirected = 2,
    NonConnectableUndirected = 3,
    ScanResponse = 4,
    Extended = 5,
};
// Stop leads through Stopping to Stopped, so a watcher is not idle yet when the call returns.
// Aborted means that it ended through an error and not by Stop.
enum class BluetoothLEAdvertisementWatcherStatus : INT32 {
    Created = 0,
    Started = 1,
    Stopping = 2,
    Stopped = 3,
    Aborted = 4,
};
// Passive listens without sending; Active also sends scan requests, which is what brings in the
// ScanResponse advertisements.
enum class BluetoothLEScanningMode : INT32 {
    Passive = 0,
    Active = 1,
    None = 2,
};
// Bit flags, unlike the other enums here: a characteristic with Read and Notify has 2 + 16 = 18.
// Scoped enums have no built-in & or |, so a test has to convert to UINT32 first. The values up to
// 128 are the bits of the property byte in the characteristic's declaration; 256 and 512 do not
// fit in that byte.
enum class GattCharacteristicProperties : UINT32 {
    None = 0,
    Broadcast = 1,
    Read = 2,
    WriteWithoutResponse = 4,
    Write = 8,
    Notify = 16,
    Indicate = 32,
    AuthenticatedSignedWrites = 64,
    ExtendedProperties = 128,
    ReliableWrites = 256,
    WritableAuxiliaries = 512,
};
// What a client writes to subscribe: Notify is bit 0 and Indicate bit 1 of the descriptor's value,
// and None ends the subscription.
enum class GattClientCharacteristicConfigurationDescriptorValue : INT32 {
    None = 0,
    Notify = 1,
    Indicate = 2,
};
// The outcome of a GATT request once the operation itself has completed, so two things are to be
// checked: the AsyncStatus of the operation and then this status. Only ProtocolError comes with an
// ATT error code, in get_ProtocolError of the result.
enum class GattCommunicationStatus : INT32 {
    Success = 0,
    Unreachable = 1,
    ProtocolError = 2,
    AccessDenied = 3,
};
enum class GattSessionStatus : INT32 {
    Closed = 0,
    Active = 1,
};
// WriteWithResponse is zero, so a zeroed option asks for the acknowledged write. Without a
// response, success does not show that the device took the value.
enum class GattWriteOption : INT32 {
    WriteWithResponse = 0,
    WriteWithoutResponse = 1,
};
// The result of asking to switch the radio. Unspecified is zero, so a test for success has to
// compare with Allowed and not with zero.
enum class RadioAccessStatus : INT32 {
    Unspecified = 0,
    Allowed = 1,
    DeniedByUser = 2,
    DeniedBySystem = 3,
};
// On is the one state in which the radio can be used; a test for Off alone would miss Disabled and
// Unknown.
enum class RadioState : INT32 {
    Unknown = 0,
    On = 1,
    Off = 2,
    Disabled = 3,
};

// --- generic interfaces

template <class T>
struct IAsyncOperation;

// The back end implements this one and Windows calls it. T has to be the same as that of the
// operation, since each instance has an IID of its own and Windows queries for that one.
template <class T>
struct IAsyncOperationCompletedHandler : IUnknown {
    // The status says how the operation ended; the result is then fetched from asyncInfo with
    // GetResults. asyncInfo is lent for the call, so a handler that keeps it longer takes a
    // reference with AddRef.
    virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperation<T>* asyncInfo, AsyncStatus status) = 0;
};

// Does not derive from IAsyncInfo, though the objects implement both: to read the status or the
// error code, or to cancel, query the operation for IAsyncInfo.
template <class T>
struct IAsyncOperation : IInspectable {
    // Can be set once for an operation. If the operation has already ended the handler is still
    // called, so there is no gap to close between starting and setting it. The call can come on
    // another thread and before this method returns, so whatever the handler uses must be ready
    // beforehand.
    virtual HRESULT STDMETHODCALLTYPE put_Completed(IAsyncOperationCompletedHandler<T>* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(IAsyncOperationCompletedHandler<T>** handler) = 0;
    // Valid once the operation has completed; it fails before that, and returns the error of an
    // operation that failed. When T is an interface pointer, the caller owns the reference it
    // gets.
    virtual HRESULT STDMETHODCALLTYPE GetResults(T* results) = 0;
};

// The first argument is the object that raises the event, the second what the event carries. An
// event without data of its own has IInspectable* there, as with the name and connection changes
// of a device.
template <class TSender, class TArgs>
struct ITypedEventHandler : IUnknown {
    // Both arguments are lent for the duration of the call, so a handler that hands them to
    // another thread takes references first.
    virtual HRESULT STDMETHODCALLTYPE Invoke(TSender sender, TArgs e) = 0;
};

// A read-only list. Indexes run from 0 to get_Size - 1, and GetAt beyond that fails. Elements that
// are interface pointers come with a reference that the caller releases.
template <class T>
struct IVectorView : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T* item) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE IndexOf(T item, UINT32* index, boolean* found) = 0;
    // Copies up to capacity items from startIndex into the caller's array and writes how many
    // there were to actual. With 5 items, a start of 3 and a capacity of 4, actual is 2 and the
    // last two array entries hold no item.
    virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 startIndex, UINT32 capacity, T* items,
                                              UINT32* actual) = 0;
};

// Not derived from IVectorView, and the slots differ: GetView sits in slot 8, where IVectorView
// has IndexOf. A pointer to one must not be cast to the other; GetView gives a real view.
template <class T>
struct IVector : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, T* item) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetView(IVectorView<T>** view) = 0;
    virtual HRESULT STDMETHODCALLTYPE IndexOf(T item, UINT32* index, boolean* found) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAt(UINT32 index, T item) = 0;
    virtual HRESULT STDMETHODCALLTYPE InsertAt(UINT32 index, T item) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAt(UINT32 index) = 0;
    virtual HRESULT STDMETHODCALLTYPE Append(T item) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAtEnd() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 startIndex, UINT32 capacity, T* items,
                                              UINT32* actual) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReplaceAll(UINT32 count, T* value) = 0;
};

// A boxed value, used for what may be absent: the getter that returns the reference gives a null
// pointer when there is no value, so that pointer is checked before get_Value is called.
template <class T>
struct IReference : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Value(T* value) = 0;
};

// --- interfaces (declared before use by the ones that name them)

struct IAsyncInfo;
// Declared ahead because the interfaces name each other, as the service does the characteristic,
// and the generics are used with pointers to them. A pointer to a type that is not yet defined is
// enough for a method's declaration.
struct IClosable;
struct IBuffer;
struct IBufferFactory;
struct IRadio;
struct IBluetoothAdapterStatics;
struct IBluetoothAdapter;
struct IBluetoothLEDeviceStatics;
struct IBluetoothLEDevice;
struct IBluetoothLEDevice3;
struct IBluetoothLEAdvertisementWatcher;
struct IBluetoothLEAdvertisementReceivedEventArgs;
struct IBluetoothLEAdvertisement;
struct IBluetoothLEAdvertisementWatcherStoppedEventArgs;
struct IGattDeviceServicesResult;
struct IGattDeviceService;
struct IGattDeviceService3;
struct IGattCharacteristicsResult;
struct IGattCharacteristic;
struct IGattCharacteristic3;
struct IGattReadResult;
struct IGattReadResult2;
struct IGattWriteResult;
struct IGattValueChangedEventArgs;
struct IBluetoothLEDevice4;
struct IBluetoothLEAdvertisementWatcher2;
struct IBluetoothLEAdvertisementReceivedEventArgs2;
struct IBluetoothLEAdvertisementDataSection;
struct IGattSessionStatics;
struct IGattSession;
struct IGattDescriptorsResult;
struct IGattDescriptor;
struct IGattDescriptor2;

// Common to the asynchronous operations whatever their result type, so code that only cancels or
// reads an error can work without knowing T.
struct IAsyncInfo : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
    // The HRESULT with which an operation in the Error state failed.
    virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* errorCode) = 0;
    // A request, not a wait: the operation may still complete normally, so the completed handler
    // has to be prepared for either end.
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    // Takes slot 10 here but slot 6 in IClosable: the two interfaces are unrelated, and the
    // pointer has to be of the one that is called.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};
PELORIN_WINRT_IID("Windows.Foundation.IAsyncInfo", "00000036-0000-0000-c000-000000000046", IAsyncInfo);

// Got by QueryInterface from objects that hold system resources. Close lets go of the resources at
// once, however many references remain; the caller's own reference still has to be released.
struct IClosable : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};
PELORIN_WINRT_IID("Windows.Foundation.IClosable", "30d5a829-7fa4-4026-83bb-d75bae4ea99e", IClosable);

// Capacity is the size of the memory and Length the part of it that counts as data, so Length is
// never above Capacity. The bytes themselves are reached through IBufferByteAccess.
struct IBuffer : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Length(UINT32* value) = 0;
    // Fails for a value above the capacity. Whoever fills a buffer through its raw bytes has to
    // call this too, since writing to the memory does not move the length.
    virtual HRESULT STDMETHODCALLTYPE put_Length(UINT32 value) = 0;
};
PELORIN_WINRT_IID("Windows.Storage.Streams.IBuffer", "905a0fe0-bc53-11df-8c49-001e4fc686da", IBuffer);

struct IBufferFactory : IInspectable {
    // The new buffer has the given capacity and a length of 0. To send 3 bytes: create with 3,
    // copy them in, then put_Length(3); without the last step the buffer counts as empty.
    virtual HRESULT STDMETHODCALLTYPE Create(UINT32 capacity, IBuffer** value) = 0;
};
PELORIN_WINRT_IID("Windows.Storage.Streams.IBufferFactory", "71af914d-c10f-484b-bc50-14bc623b3a27",
                  IBufferFactory);

// The radio behind an adapter, from GetRadioAsync of IBluetoothAdapter. A change of state comes
// through the event, which passes no new value: the handler reads get_State.
struct IRadio : IInspectable {
    // The result says whether the caller may switch the radio, not which state it is in.
    virtual HRESULT STDMETHODCALLTYPE SetStateAsync(RadioState value,
                                                    IAsyncOperation<RadioAccessStatus>** retval) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_StateChanged(ITypedEventHandler<IRadio*, IInspectable*>* handler,
                                                       EventRegistrationToken* eventCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken eventCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(RadioState* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Kind(INT32* value) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Radios.IRadio", "252118df-b33e-416a-875f-1cf38ae2d83e", IRadio);

// Statics interfaces belong to the class and not to an object: this one is queried from the
// class's activation factory.
struct IBluetoothAdapterStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE FromIdAsync(HSTRING deviceId,
                                                  IAsyncOperation<IBluetoothAdapter*>** operation) = 0;
    // On a machine without an adapter the operation can complete normally with a null result, so
    // the pointer is checked even after Completed.
    virtual HRESULT STDMETHODCALLTYPE GetDefaultAsync(IAsyncOperation<IBluetoothAdapter*>** operation) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.IBluetoothAdapterStatics",
                  "8b02fb6a-ac4c-4741-8661-8eab7d17ea9f", IBluetoothAdapterStatics);

// The boolean getters write one byte, so the variable passed has to be a boolean; with an INT32
// the three other bytes would keep what was there.
struct IBluetoothAdapter : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING* value) = 0;
    // The 48-bit address as a number, in the low 48 bits of the value; the upper 16 bits are not
    // part of it.
    virtual HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsClassicSupported(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsLowEnergySupported(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsPeripheralRoleSupported(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsCentralRoleSupported(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsAdvertisementOffloadSupported(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRadioAsync(IAsyncOperation<IRadio*>** operation) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.IBluetoothAdapter", "7974f04c-5f7a-4a34-9225-a855f84b1a8b",
                  IBluetoothAdapter);

// Two ways to a device object, by the system's id or by the address an advertisement came with.
// Neither is a connection in itself: the link comes up when something such as a GATT request or a
// maintained session needs it.
struct IBluetoothLEDeviceStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE FromIdAsync(HSTRING deviceId,
                                                  IAsyncOperation<IBluetoothLEDevice*>** operation) = 0;
    // Can complete normally with a null result when the system does not know the address, so
    // Completed alone does not mean that there is a device.
    virtual HRESULT STDMETHODCALLTYPE
    FromBluetoothAddressAsync(UINT64 bluetoothAddress, IAsyncOperation<IBluetoothLEDevice*>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING* deviceSelector) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.IBluetoothLEDeviceStatics",
                  "c8cf1a19-f0b6-4bf0-8689-41303de2d9f4", IBluetoothLEDeviceStatics);

// The first version of the device's interface. The later ones do not derive from it:
// IBluetoothLEDevice3 and IBluetoothLEDevice4 are got from the same object by QueryInterface.
struct IBluetoothLEDevice : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_GattServices(IVectorView<IGattDeviceService*>** value) = 0;
    // The state at the moment of the call. add_ConnectionStatusChanged tells of later changes but
    // passes no status, so its handler reads this getter.
    virtual HRESULT STDMETHODCALLTYPE get_ConnectionStatus(BluetoothConnectionStatus* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGattService(GUID serviceUuid, IGattDeviceService** service) = 0;
    // This event and the next two share one handler type and so one IID: a handler object cannot
    // tell from its Invoke arguments which of them it was called for.
    virtual HRESULT STDMETHODCALLTYPE add_NameChanged(
        ITypedEventHandler<IBluetoothLEDevice*, IInspectable*>* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NameChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_GattServicesChanged(
        ITypedEventHandler<IBluetoothLEDevice*, IInspectable*>* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_GattServicesChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ConnectionStatusChanged(
        ITypedEventHandler<IBluetoothLEDevice*, IInspectable*>* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ConnectionStatusChanged(EventRegistrationToken token) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.IBluetoothLEDevice", "b5ee2f7b-4ad8-4642-ac48-80a0b500e887",
                  IBluetoothLEDevice);

// The asynchronous discovery of services. In slot order it starts with two methods about access,
// so GetGattServicesAsync is slot 8.
struct IBluetoothLEDevice3 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_DeviceAccessInformation(void** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE RequestAccessAsync(void** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetGattServicesAsync(IAsyncOperation<IGattDeviceServicesResult*>** operation) = 0;
    // The overloads of one Windows Runtime method have different names here. C++ overloads would
    // not do: some compilers do not put overloaded virtual functions in the vtable in the order of
    // their declaration.
    virtual HRESULT STDMETHODCALLTYPE GetGattServicesWithCacheModeAsync(
        BluetoothCacheMode cacheMode, IAsyncOperation<IGattDeviceServicesResult*>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGattServicesForUuidAsync(
        GUID serviceUuid, IAsyncOperation<IGattDeviceServicesResult*>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetGattServicesForUuidWithCacheModeAsync(GUID serviceUuid, BluetoothCacheMode cacheMode,
                                             IAsyncOperation<IGattDeviceServicesResult*>** operation) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.IBluetoothLEDevice3", "aee9e493-44ac-40dc-af33-b2c13c01ca46",
                  IBluetoothLEDevice3);

// The device's BluetoothDeviceId is passed on to GattSession.FromDeviceIdAsync
// as it came, as an inspectable.
struct IBluetoothLEDevice4 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_BluetoothDeviceId(IInspectable** value) = 0;
};
// A separate interface with its own IID, so an older Windows that lacks it answers the query with
// a failure instead of a call running past the end of its vtable.
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.IBluetoothLEDevice4", "2b605031-2248-4b2f-acf0-7cee36fc5870",
                  IBluetoothLEDevice4);

// Set up first, then started: the scanning mode and the handlers are put in place before Start, so
// that no early advertisement is missed. After Stop, the end of the scan is known from the stopped
// event.
struct IBluetoothLEAdvertisementWatcher : IInspectable {
    // The four intervals are TimeSpan structures in the Windows Runtime, each a single 64-bit
    // count of 100 ns units, so an INT64 has the same layout: 1 ms is 10,000.
    virtual HRESULT STDMETHODCALLTYPE get_MinSamplingInterval(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MaxSamplingInterval(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MinOutOfRangeTimeout(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MaxOutOfRangeTimeout(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Status(BluetoothLEAdvertisementWatcherStatus* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ScanningMode(BluetoothLEScanningMode* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ScanningMode(BluetoothLEScanningMode value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SignalStrengthFilter(void** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SignalStrengthFilter(void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AdvertisementFilter(void** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdvertisementFilter(void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // The handler runs once for each advertisement, on a thread of the system's choosing. Each
    // add_ needs its own token, as remove_ takes away just the handler that the token stands for.
    virtual HRESULT STDMETHODCALLTYPE add_Received(
        ITypedEventHandler<IBluetoothLEAdvertisementWatcher*, IBluetoothLEAdvertisementReceivedEventArgs*>*
            handler,
        EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Received(EventRegistrationToken token) = 0;
    // Raised when scanning ends, by Stop as well as by an error such as the radio being switched
    // off; the error in the arguments tells the two apart.
    virtual HRESULT STDMETHODCALLTYPE
    add_Stopped(ITypedEventHandler<IBluetoothLEAdvertisementWatcher*,
                                   IBluetoothLEAdvertisementWatcherStoppedEventArgs*>* handler,
                EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_Stopped(EventRegistrationToken token) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.Advertisement.IBluetoothLEAdvertisementWatcher",
                  "a6ac336f-f3d3-4297-8d6c-c81ea6623f40", IBluetoothLEAdvertisementWatcher);

// Windows 10 2004 (10.0.19041) and later.
struct IBluetoothLEAdvertisementWatcher2 : IInspectable {
    // Query the watcher for this interface and take a failure as extended advertisements not being
    // available.
    virtual HRESULT STDMETHODCALLTYPE get_AllowExtendedAdvertisements(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowExtendedAdvertisements(boolean value) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.Advertisement.IBluetoothLEAdvertisementWatcher2",
                  "01bf26bc-b164-5805-90a3-e8a7997ff225", IBluetoothLEAdvertisementWatcher2);

// Valid as an object of its own after the event, provided that a reference is held. An
// advertisement and its scan response arrive as two events, to be joined by the address.
struct IBluetoothLEAdvertisementReceivedEventArgs : IInspectable {
    // Signed and 16 bits wide: the strength is in dBm and normally negative.
    virtual HRESULT STDMETHODCALLTYPE get_RawSignalStrengthInDBm(INT16* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AdvertisementType(BluetoothLEAdvertisementType* value) = 0;
    // A DateTime in the Windows Runtime, a single 64-bit count of 100 ns units since the start of
    // 1601 (UTC). To get seconds since 1970, divide by 10,000,000 and subtract 11,644,473,600.
    virtual HRESULT STDMETHODCALLTYPE get_Timestamp(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Advertisement(IBluetoothLEAdvertisement** value) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.Advertisement.IBluetoothLEAdvertisementReceivedEventArgs",
                  "27987ddf-e596-41be-8d43-9e6731d4a913", IBluetoothLEAdvertisementReceivedEventArgs);

// Windows 10 2004 (10.0.19041) and later.
struct IBluetoothLEAdvertisementReceivedEventArgs2 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_BluetoothAddressType(INT32* value) = 0;
    // A null reference means that the advertisement did not state its power, which is different
    // from a stated 0 dBm.
    virtual HRESULT STDMETHODCALLTYPE get_TransmitPowerLevelInDBm(IReference<INT16>** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsAnonymous(boolean* value) = 0;
    // These flags describe legacy and extended advertisements alike, where get_AdvertisementType
    // has just the one value Extended for the latter.
    virtual HRESULT STDMETHODCALLTYPE get_IsConnectable(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsScannable(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsDirected(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsScanResponse(boolean* value) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.Advertisement.IBluetoothLEAdvertisementReceivedEventArgs2",
                  "12d9c87b-0399-5f0e-a348-53b02b6b162e", IBluetoothLEAdvertisementReceivedEventArgs2);

// The parsed fields and the raw sections are two views of the same bytes. The getters of types
// that are void pointers here still take a slot: get_DataSections is in slot 12 because of them.
struct IBluetoothLEAdvertisement : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Flags(void** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Flags(void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LocalName(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_LocalName(HSTRING value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ServiceUuids(void** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ManufacturerData(void** value) = 0;
    // The writable list type, as the class also serves to compose advertisements;
    // GetSectionsByType below gives a read-only view instead, with a different vtable.
    virtual HRESULT STDMETHODCALLTYPE
    get_DataSections(IVector<IBluetoothLEAdvertisementDataSection*>** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetManufacturerDataByCompanyId(UINT16 companyId, void** dataList) = 0;
    // Filters by the AD type byte. Since a type may occur more than once, the result is a list,
    // and it is empty when there is no such section.
    virtual HRESULT STDMETHODCALLTYPE
    GetSectionsByType(BYTE type, IVectorView<IBluetoothLEAdvertisementDataSection*>** sectionList) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.Advertisement.IBluetoothLEAdvertisement",
                  "066fb2b7-33d1-4e7d-8367-cf81d0f79653", IBluetoothLEAdvertisement);

// One AD structure of an advertisement: its type and its value bytes.
struct IBluetoothLEAdvertisementDataSection : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_DataType(BYTE* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DataType(BYTE value) = 0;
    // The value without the length and type bytes that come before it in the packet.
    virtual HRESULT STDMETHODCALLTYPE get_Data(IBuffer** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Data(IBuffer* value) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.Advertisement.IBluetoothLEAdvertisementDataSection",
                  "d7213314-3a43-40f9-b6f0-92bfefc34ae3", IBluetoothLEAdvertisementDataSection);

struct IBluetoothLEAdvertisementWatcherStoppedEventArgs : IInspectable {
    // Success here means an ordinary stop.
    virtual HRESULT STDMETHODCALLTYPE get_Error(BluetoothError* value) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.Advertisement.IBluetoothLEAdvertisementWatcherStoppedEventArgs",
                  "dd40f84d-e7b9-43e3-9c04-0685d085fd8c", IBluetoothLEAdvertisementWatcherStoppedEventArgs);

// The same three steps as in the other results of a discovery: get_Status first, get_ProtocolError
// when the status is ProtocolError, and the list when it is Success.
struct IGattDeviceServicesResult : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Services(IVectorView<IGattDeviceService*>** value) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.GenericAttributeProfile.IGattDeviceServicesResult",
                  "171dd3ee-016d-419d-838a-576cf475a3d8", IGattDeviceServicesResult);

// The older, synchronous interface of a service. For its identity use get_Uuid with
// get_AttributeHandle: a device may have several services with one UUID, and the handle tells them
// apart.
struct IGattDeviceService : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(GUID characteristicUuid,
                                                         IVectorView<IGattCharacteristic*>** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIncludedServices(GUID serviceUuid,
                                                          IVectorView<IGattDeviceService*>** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Uuid(GUID* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16* value) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.GenericAttributeProfile.IGattDeviceService",
                  "ac7b7c05-b33c-47cf-990f-6b8f5577df71", IGattDeviceService);

// The asynchronous discovery within a service. The service object can be shared or closed, and its
// characteristics are reached through it, so it is kept for as long as they are in use.
struct IGattDeviceService3 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_DeviceAccessInformation(void** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Session(void** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SharingMode(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE RequestAccessAsync(void** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenAsync(INT32 sharingMode, void** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetCharacteristicsAsync(IAsyncOperation<IGattCharacteristicsResult*>** operation) = 0;
    // Slot 12: five methods about access and the session come first, then the plain
    // GetCharacteristicsAsync.
    virtual HRESULT STDMETHODCALLTYPE GetCharacteristicsWithCacheModeAsync(
        BluetoothCacheMode cacheMode, IAsyncOperation<IGattCharacteristicsResult*>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCharacteristicsForUuidAsync(
        GUID characteristicUuid, IAsyncOperation<IGattCharacteristicsResult*>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetCharacteristicsForUuidWithCacheModeAsync(GUID characteristicUuid, BluetoothCacheMode cacheMode,
                                                IAsyncOperation<IGattCharacteristicsResult*>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetIncludedServicesAsync(IAsyncOperation<IGattDeviceServicesResult*>** operation) = 0;
    // Included services come back in the same result type as the services of a device, so one
    // completed handler type serves both.
    virtual HRESULT STDMETHODCALLTYPE GetIncludedServicesWithCacheModeAsync(
        BluetoothCacheMode cacheMode, IAsyncOperation<IGattDeviceServicesResult*>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIncludedServicesForUuidAsync(
        GUID serviceUuid, IAsyncOperation<IGattDeviceServicesResult*>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetIncludedServicesForUuidWithCacheModeAsync(GUID serviceUuid, BluetoothCacheMode cacheMode,
                                                 IAsyncOperation<IGattDeviceServicesResult*>** operation) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.GenericAttributeProfile.IGattDeviceService3",
                  "b293a950-0c53-437c-a9b3-5c3210c6e569", IGattDeviceService3);

// Shaped like IGattDeviceServicesResult but with its own IID and its own element type, so the two
// are not interchangeable even though the slots agree.
struct IGattCharacteristicsResult : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Characteristics(IVectorView<IGattCharacteristic*>** value) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.GenericAttributeProfile.IGattCharacteristicsResult",
                  "1194945c-b257-4f3e-9db7-f68bc9a9aef2", IGattCharacteristicsResult);

// Reading, writing and subscribing for one characteristic. To receive values, both steps are
// needed: a handler through add_ValueChanged, and the client configuration written to the device.
// With the handler added first, no value that follows the write is lost.
struct IGattCharacteristic : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetDescriptors(GUID descriptorUuid,
                                                     IVectorView<IGattDescriptor*>** value) = 0;
    // Tells which of the requests below the characteristic accepts, so that a caller can choose
    // between a write with and without response and between Notify and Indicate.
    virtual HRESULT STDMETHODCALLTYPE get_CharacteristicProperties(GattCharacteristicProperties* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProtectionLevel(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ProtectionLevel(INT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UserDescription(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Uuid(GUID* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PresentationFormats(void** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadValueAsync(IAsyncOperation<IGattReadResult*>** value) = 0;
    // With Uncached the value is read from the device; with Cached an earlier value may come back
    // instead.
    virtual HRESULT STDMETHODCALLTYPE
    ReadValueWithCacheModeAsync(BluetoothCacheMode cacheMode, IAsyncOperation<IGattReadResult*>** value) = 0;
    // Gives the bare status as the result. The forms in IGattCharacteristic3 give an
    // IGattWriteResult, which also has the ATT error code.
    virtual HRESULT STDMETHODCALLTYPE WriteValueAsync(IBuffer* value,
                                                      IAsyncOperation<GattCommunicationStatus>** asyncOp) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteValueWithOptionAsync(
        IBuffer* value, GattWriteOption writeOption, IAsyncOperation<GattCommunicationStatus>** asyncOp) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    ReadClientCharacteristicConfigurationDescriptorAsync(void** asyncOp) = 0;
    // The descriptor is written on the device, so this needs the link and can fail like another
    // write; the returned status has to be checked before the subscription counts as made.
    virtual HRESULT STDMETHODCALLTYPE WriteClientCharacteristicConfigurationDescriptorAsync(
        GattClientCharacteristicConfigurationDescriptorValue clientCharacteristicConfigurationDescriptorValue,
        IAsyncOperation<GattCommunicationStatus>** asyncOp) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ValueChanged(
        ITypedEventHandler<IGattCharacteristic*, IGattValueChangedEventArgs*>* valueChangedHandler,
        EventRegistrationToken* valueChangedEventCookie) = 0;
    // Takes away the local handler and nothing else: the device goes on sending until None is
    // written to the configuration.
    virtual HRESULT STDMETHODCALLTYPE remove_ValueChanged(EventRegistrationToken valueChangedEventCookie) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.GenericAttributeProfile.IGattCharacteristic",
                  "59cb50c1-5934-4f68-a198-eb864fa44e6b", IGattCharacteristic);

// The later additions to a characteristic: discovery of descriptors, and writes that report more
// than a status.
struct IGattCharacteristic3 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE
    GetDescriptorsAsync(IAsyncOperation<IGattDescriptorsResult*>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescriptorsWithCacheModeAsync(
        BluetoothCacheMode cacheMode, IAsyncOperation<IGattDescriptorsResult*>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetDescriptorsForUuidAsync(GUID descriptorUuid, IAsyncOperation<IGattDescriptorsResult*>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    GetDescriptorsForUuidWithCacheModeAsync(GUID descriptorUuid, BluetoothCacheMode cacheMode,
                                            IAsyncOperation<IGattDescriptorsResult*>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    WriteValueWithResultAsync(IBuffer* value, IAsyncOperation<IGattWriteResult*>** operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteValueWithResultAndOptionAsync(
        IBuffer* value, GattWriteOption writeOption, IAsyncOperation<IGattWriteResult*>** operation) = 0;
    // The same request as the one in IGattCharacteristic, with a result object from which the ATT
    // error code can be read.
    virtual HRESULT STDMETHODCALLTYPE WriteClientCharacteristicConfigurationDescriptorWithResultAsync(
        GattClientCharacteristicConfigurationDescriptorValue clientCharacteristicConfigurationDescriptorValue,
        IAsyncOperation<IGattWriteResult*>** operation) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.GenericAttributeProfile.IGattCharacteristic3",
                  "3f3c663e-93d4-406b-b817-db81f8ed53b3", IGattCharacteristic3);

// Unlike the other results it has no error code of its own; that came later as IGattReadResult2,
// for which the same object is queried.
struct IGattReadResult : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* value) = 0;
    // To be read after a status of Success. A value of length 0 is a legitimate result and not an
    // error.
    virtual HRESULT STDMETHODCALLTYPE get_Value(IBuffer** value) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.GenericAttributeProfile.IGattReadResult",
                  "63a66f08-1aea-4c4c-a50f-97bae474b348", IGattReadResult);

struct IGattReadResult2 : IInspectable {
    // Null unless the device refused the read with an ATT error, hence the nullable type around a
    // single byte.
    virtual HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** value) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.GenericAttributeProfile.IGattReadResult2",
                  "a10f50a0-fb43-48af-baaa-638a5c6329fe", IGattReadResult2);

struct IGattWriteResult : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** value) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.GenericAttributeProfile.IGattWriteResult",
                  "4991ddb1-cb2b-44f7-99fc-d29a2871dc9b", IGattWriteResult);

// One value sent by the device. The bytes come with the event, so the handler needs no read of its
// own, which could return a later value.
struct IGattValueChangedEventArgs : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_CharacteristicValue(IBuffer** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Timestamp(INT64* timestamp) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.GenericAttributeProfile.IGattValueChangedEventArgs",
                  "d21bdb54-06e3-4ed8-a263-acfac8ba7313", IGattValueChangedEventArgs);

struct IGattDescriptorsResult : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Descriptors(IVectorView<IGattDescriptor*>** value) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.GenericAttributeProfile.IGattDescriptorsResult",
                  "9bc091f3-95e7-4489-8d25-ff81955a57b9", IGattDescriptorsResult);

// Like a characteristic with fewer requests: there is no write option and no event, since a
// descriptor is written with a response and sends nothing by itself.
struct IGattDescriptor : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_ProtectionLevel(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ProtectionLevel(INT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Uuid(GUID* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadValueAsync(IAsyncOperation<IGattReadResult*>** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    ReadValueWithCacheModeAsync(BluetoothCacheMode cacheMode, IAsyncOperation<IGattReadResult*>** value) = 0;
    // Returns the bare status. IGattDescriptor2 has the form with the ATT error code.
    virtual HRESULT STDMETHODCALLTYPE WriteValueAsync(IBuffer* value,
                                                      IAsyncOperation<GattCommunicationStatus>** action) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.GenericAttributeProfile.IGattDescriptor",
                  "92055f2b-8084-4344-b4c2-284de19a8506", IGattDescriptor);

struct IGattDescriptor2 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE
    WriteValueWithResultAsync(IBuffer* value, IAsyncOperation<IGattWriteResult*>** operation) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.GenericAttributeProfile.IGattDescriptor2",
                  "8f563d39-d630-406c-ba11-10cdd16b0e5e", IGattDescriptor2);

// A link's GATT session; the device id it is made from is passed as an
// inspectable (IBluetoothLEDevice4).
struct IGattSessionStatics : IInspectable {
    // deviceId is the object that get_BluetoothDeviceId gave, passed along without a look inside;
    // the HSTRING id of the device is a different type and does not fit here.
    virtual HRESULT STDMETHODCALLTYPE FromDeviceIdAsync(IInspectable* deviceId,
                                                        IAsyncOperation<IGattSession*>** operation) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.GenericAttributeProfile.IGattSessionStatics",
                  "2e65b95c-539f-4db7-82a8-73bdbbf73ebf", IGattSessionStatics);

// Holds the link's settings as a whole: whether to keep it up, and how large its packets are.
struct IGattSession : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_DeviceId(IInspectable** value) = 0;
    // Ask this before put_MaintainConnection(true), which not every device allows.
    virtual HRESULT STDMETHODCALLTYPE get_CanMaintainConnection(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MaintainConnection(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MaintainConnection(boolean* value) = 0;
    // The ATT packet size agreed for the link, header included: a write takes 3 bytes of it, so a
    // size of 23 leaves 20 for the value. It can change after connecting, which
    // add_MaxPduSizeChanged reports.
    virtual HRESULT STDMETHODCALLTYPE get_MaxPduSize(UINT16* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SessionStatus(GattSessionStatus* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MaxPduSizeChanged(
        ITypedEventHandler<IGattSession*, IInspectable*>* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_MaxPduSizeChanged(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_SessionStatusChanged(void* handler,
                                                               EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_SessionStatusChanged(EventRegistrationToken token) = 0;
};
PELORIN_WINRT_IID("Windows.Devices.Bluetooth.GenericAttributeProfile.IGattSession",
                  "d23b5143-e04e-4c24-999c-9c256f9856b1", IGattSession);

// --- instances of the generic interfaces

PELORIN_WINRT_IID("Windows.Foundation.IAsyncOperation`1<Windows.Devices.Bluetooth.BluetoothAdapter>",
                  "46fce70c-6c07-5a3a-b775-26f99402553f", IAsyncOperation<IBluetoothAdapter*>);
// The delegate's name has no leading I, while the C++ type has one. This IID is the one the back
// end's own handler object answers in QueryInterface, whereas the entry for IAsyncOperation is for
// the object Windows hands out.
PELORIN_WINRT_IID(
    "Windows.Foundation.AsyncOperationCompletedHandler`1<Windows.Devices.Bluetooth.BluetoothAdapter>",
    "10a10a88-90e0-511a-9a08-d75feb52a19f", IAsyncOperationCompletedHandler<IBluetoothAdapter*>);
PELORIN_WINRT_IID("Windows.Foundation.IAsyncOperation`1<Windows.Devices.Radios.Radio>",
                  "eac62c40-8dbc-5854-8ba0-b7b9940e7389", IAsyncOperation<IRadio*>);
PELORIN_WINRT_IID("Windows.Foundation.AsyncOperationCompletedHandler`1<Windows.Devices.Radios.Radio>",
                  "8a5c7e3a-80e2-585b-8630-7a8e777f0354", IAsyncOperationCompletedHandler<IRadio*>);
// For an enum the instance is over the enum type itself. As a scoped enum it is a type of its own,
// so this instance stays apart from one over INT32 or over another enum.
PELORIN_WINRT_IID("Windows.Foundation.IAsyncOperation`1<Windows.Devices.Radios.RadioAccessStatus>",
                  "21fb30ef-072f-502c-9898-d0c3b2cd9ac5", IAsyncOperation<RadioAccessStatus>);
PELORIN_WINRT_IID(
    "Windows.Foundation.AsyncOperationCompletedHandler`1<Windows.Devices.Radios.RadioAccessStatus>",
    "bd248e73-f05f-574c-ae3d-9b95c4bf282a", IAsyncOperationCompletedHandler<RadioAccessStatus>);
// The name has the runtime class where the C++ type has the pointer to its default interface. The
// IID is a name-based UUID (version 5, hence the third group starting with 5) over the generic's
// IID and the signature of the argument, so it cannot be picked freely or copied from a similar
// instance.
PELORIN_WINRT_IID("Windows.Foundation.IAsyncOperation`1<Windows.Devices.Bluetooth.BluetoothLEDevice>",
                  "375f9d67-74a2-5f91-a11d-169093718d41", IAsyncOperation<IBluetoothLEDevice*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.AsyncOperationCompletedHandler`1<Windows.Devices.Bluetooth.BluetoothLEDevice>",
    "9156b79f-c54a-5277-8f8b-d2cc43c7e004", IAsyncOperationCompletedHandler<IBluetoothLEDevice*>);
// Adjacent string literals are joined before compilation proper, so a name split over lines is
// still one macro argument and one string.
PELORIN_WINRT_IID(
    "Windows.Foundation.IAsyncOperation`1<Windows.Devices.Bluetooth.GenericAttributeProfile."
    "GattDeviceServicesResult>",
    "e7c667f6-e874-500f-86ff-760ca6f07a58", IAsyncOperation<IGattDeviceServicesResult*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.AsyncOperationCompletedHandler`1<Windows.Devices.Bluetooth.GenericAttributeProfile."
    "GattDeviceServicesResult>",
    "74ab0892-a631-5d6c-b1b4-bd2e1a741a9b", IAsyncOperationCompletedHandler<IGattDeviceServicesResult*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.IAsyncOperation`1<Windows.Devices.Bluetooth.GenericAttributeProfile."
    "GattCharacteristicsResult>",
    "0972194a-ac1c-5536-9886-27e58a18f273", IAsyncOperation<IGattCharacteristicsResult*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.AsyncOperationCompletedHandler`1<Windows.Devices.Bluetooth.GenericAttributeProfile."
    "GattCharacteristicsResult>",
    "d6a15475-1e72-5c56-98e8-88f4bc3e0313", IAsyncOperationCompletedHandler<IGattCharacteristicsResult*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.IAsyncOperation`1<Windows.Devices.Bluetooth.GenericAttributeProfile.GattReadResult>",
    "d40432a8-1e14-51d0-b49b-ae2ce1aa05e5", IAsyncOperation<IGattReadResult*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.AsyncOperationCompletedHandler`1<Windows.Devices.Bluetooth.GenericAttributeProfile."
    "GattReadResult>",
    "d8992aa0-eac2-55b7-92c5-894886beb0ca", IAsyncOperationCompletedHandler<IGattReadResult*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.IAsyncOperation`1<Windows.Devices.Bluetooth.GenericAttributeProfile.GattWriteResult>",
    "e83b4534-bd14-5a9b-a53b-17cc02a2a8a8", IAsyncOperation<IGattWriteResult*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.AsyncOperationCompletedHandler`1<Windows.Devices.Bluetooth.GenericAttributeProfile."
    "GattWriteResult>",
    "6fa8c9c3-ff7e-5fa1-a2f3-2714cf04b899", IAsyncOperationCompletedHandler<IGattWriteResult*>);
// One entry serves the writes of characteristics, of descriptors and of the client configuration,
// since the IID depends on the result type and not on the method.
PELORIN_WINRT_IID(
    "Windows.Foundation.IAsyncOperation`1<Windows.Devices.Bluetooth.GenericAttributeProfile."
    "GattCommunicationStatus>",
    "3ff69516-1bfb-52e9-9ee6-e5cdb78e1683", IAsyncOperation<GattCommunicationStatus>);
PELORIN_WINRT_IID(
    "Windows.Foundation.AsyncOperationCompletedHandler`1<Windows.Devices.Bluetooth.GenericAttributeProfile."
    "GattCommunicationStatus>",
    "2154117a-978d-59db-99cf-6b690cb3389b", IAsyncOperationCompletedHandler<GattCommunicationStatus>);
// Two type arguments, as the `2 in the name says. The C++ type's comma falls into the macro's
// variadic part, and the name's comma is inside a string.
PELORIN_WINRT_IID(
    "Windows.Foundation.TypedEventHandler`2<Windows.Devices.Bluetooth.Advertisement."
    "BluetoothLEAdvertisementWatcher, "
    "Windows.Devices.Bluetooth.Advertisement.BluetoothLEAdvertisementReceivedEventArgs>",
    "90eb4eca-d465-5ea0-a61c-033c8c5ecef2",
    ITypedEventHandler<IBluetoothLEAdvertisementWatcher*, IBluetoothLEAdvertisementReceivedEventArgs*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.TypedEventHandler`2<Windows.Devices.Bluetooth.Advertisement."
    "BluetoothLEAdvertisementWatcher, "
    "Windows.Devices.Bluetooth.Advertisement.BluetoothLEAdvertisementWatcherStoppedEventArgs>",
    "9936a4db-dc99-55c3-9e9b-bf4854bd9eab",
    ITypedEventHandler<IBluetoothLEAdvertisementWatcher*, IBluetoothLEAdvertisementWatcherStoppedEventArgs*>);
// Object in the name is IInspectable in the ABI. The same instance serves the name, services and
// connection events of a device.
PELORIN_WINRT_IID(
    "Windows.Foundation.TypedEventHandler`2<Windows.Devices.Bluetooth.BluetoothLEDevice, Object>",
    "a90661e2-372e-5d1e-bbbb-b8a2ce0e7c4d", ITypedEventHandler<IBluetoothLEDevice*, IInspectable*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.TypedEventHandler`2<Windows.Devices.Bluetooth.GenericAttributeProfile."
    "GattCharacteristic, Windows.Devices.Bluetooth.GenericAttributeProfile.GattValueChangedEventArgs>",
    "c1f420f6-6292-5760-a2c9-9ddf98683cfc",
    ITypedEventHandler<IGattCharacteristic*, IGattValueChangedEventArgs*>);
// The view's entry does not cover IVector over the same element: each generic has its own IID, and
// so has each of its instances.
PELORIN_WINRT_IID(
    "Windows.Foundation.Collections.IVectorView`1<Windows.Devices.Bluetooth.GenericAttributeProfile."
    "GattDeviceService>",
    "7c8e7fdd-a1a1-528a-81d1-296769227a08", IVectorView<IGattDeviceService*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.Collections.IVectorView`1<Windows.Devices.Bluetooth.GenericAttributeProfile."
    "GattCharacteristic>",
    "cb3ab3ae-b561-504f-a808-599deceb2df4", IVectorView<IGattCharacteristic*>);
// BYTE and boolean are both unsigned char, so IReference<boolean> would be this same C++ type. A
// reference to a Boolean, which has another IID, could not get an entry of its own without a
// distinct type.
PELORIN_WINRT_IID("Windows.Foundation.IReference`1<UInt8>", "e5198cc8-2873-55f5-b0a1-84ff9e4aad62",
                  IReference<BYTE>);
PELORIN_WINRT_IID("Windows.Foundation.IReference`1<Int16>", "6ec9e41b-6709-5647-9918-a1270110fc4e",
                  IReference<INT16>);
PELORIN_WINRT_IID(
    "Windows.Foundation.Collections.IVector`1<Windows.Devices.Bluetooth.Advertisement."
    "BluetoothLEAdvertisementDataSection>",
    "b6f71ad2-e2cf-5d54-b6f1-90964ee5d4da", IVector<IBluetoothLEAdvertisementDataSection*>);
// Both list forms over data sections are needed: get_DataSections gives the IVector above,
// GetSectionsByType this view.
PELORIN_WINRT_IID(
    "Windows.Foundation.Collections.IVectorView`1<Windows.Devices.Bluetooth.Advertisement."
    "BluetoothLEAdvertisementDataSection>",
    "c4f2b8ea-11a8-5109-9013-4047e12c72e8", IVectorView<IBluetoothLEAdvertisementDataSection*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.Collections.IVectorView`1<Windows.Devices.Bluetooth.GenericAttributeProfile."
    "GattDescriptor>",
    "19605ea8-73d6-5760-849b-fe5f8a2bd05c", IVectorView<IGattDescriptor*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.IAsyncOperation`1<Windows.Devices.Bluetooth.GenericAttributeProfile."
    "GattDescriptorsResult>",
    "ceaf40c7-be37-52a5-9a1b-63398513e597", IAsyncOperation<IGattDescriptorsResult*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.AsyncOperationCompletedHandler`1<Windows.Devices.Bluetooth.GenericAttributeProfile."
    "GattDescriptorsResult>",
    "df09ae77-f606-53e4-8ba6-799f5992c85e", IAsyncOperationCompletedHandler<IGattDescriptorsResult*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.IAsyncOperation`1<Windows.Devices.Bluetooth.GenericAttributeProfile.GattSession>",
    "6d40b467-46b9-516f-8208-db23b786ea48", IAsyncOperation<IGattSession*>);
PELORIN_WINRT_IID(
    "Windows.Foundation.AsyncOperationCompletedHandler`1<Windows.Devices.Bluetooth.GenericAttributeProfile."
    "GattSession>",
    "cae01a28-fd33-542e-a5ad-3d878f73db90", IAsyncOperationCompletedHandler<IGattSession*>);
// Shares its generic with the device event's entry, but the sender's class goes into the IID, so a
// handler for one is refused for the other.
PELORIN_WINRT_IID(
    "Windows.Foundation.TypedEventHandler`2<Windows.Devices.Bluetooth.GenericAttributeProfile.GattSession, "
    "Object>",
    "6c7ec2ec-9f00-5ea0-9a08-60e5070bcf03", ITypedEventHandler<IGattSession*, IInspectable*>);

#undef PELORIN_WINRT_IID

}  // namespace pelorin::platform::winrt::abi
