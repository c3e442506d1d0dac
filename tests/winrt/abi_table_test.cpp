// The golden-table test: every interface that src/platform/winrt/winrt_abi.h
// declares has the IID of the golden ABI table (abi.tsv), each of its
// methods sits in the table's vtable slot, and each enum member has the
// table's value.
//
//   pelorin_winrt_abi_table_test <abi.tsv>
//
// Built natively and with mingw (run under Wine), so both compilers' layout
// of the declarations is checked. A slot is read from a pointer to the
// virtual method, which GCC represents (on both targets) as one more than the
// method's byte offset in the vtable. The last line printed is
// "N passed, N failed"; the exit code is non-zero on any failure, or when the
// table cannot be read.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/winrt/winrt_abi.h"

namespace abi = pelorin::platform::winrt::abi;
using namespace abi;

namespace {

// A method as this compiler laid it out. PELORIN_SLOT fills it, except for QueryInterface, which
// Declared writes out by hand.
struct TMethod {
    // Points to a string literal, so copying the struct is enough and nothing has to be freed.
    // Together with the interface name it is the key into the table's slots.
    const char* Member;
    // Index from the start of the vtable, with inherited methods counted: after the three of
    // IUnknown, IInspectable's GetIids has slot 3. SlotOf gives -1 when the pointer doesn't name a
    // method of the primary vtable.
    long Slot;
};

// An interface as the header declares it, ready to be compared as text with the table.
struct TDeclared {
    // Has to be spelled exactly like the name column of the table, since main looks it up without
    // cutting or folding it.
    std::string Name;
    // In the form GuidText writes: lower-case, with dashes and without braces.
    std::string Iid;
    // May be empty, as for IAgileObject, which has no methods of its own; then just the IID is
    // checked. The order of the entries doesn't matter, because each one carries its slot.
    std::vector<TMethod> Methods;
};

// One enum member with the value the compiler gives it. PELORIN_ENUM fills it.
struct TEnumValue {
    // The enum's name without a namespace. main cuts the names of the table to the same form
    // before it stores them.
    const char* Enum;
    const char* Member;
    // Wide enough for the listed members; compared as decimal text, so the table has to hold it in
    // decimal too.
    long Value;
};

// Writes a GUID in the usual grouping of 8-4-4-4-12 digits. The first three groups are numbers and
// print with their high digits first; the last two are the eight bytes of Data4 in memory order,
// split after the second. IUnknown gives 00000000-0000-0000-c000-000000000046.
std::string GuidText(const GUID& g) {
    // The text takes 32 digits and 4 dashes, 36 characters, plus the terminating zero.
    char text[40];
    // The casts make the first three arguments match %x whatever integer types GUID uses; Data1,
    // for example, may be an unsigned long. The bytes of Data4 are promoted to int on their own.
    // The digits are lower-case, and the later comparison is by exact text, so upper-case digits
    // in the table would not match.
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Finds the vtable slot of a method without an object and without calling anything, by looking at
// the bits of the pointer to member. Such a pointer has two words here: the first is one more than
// the byte offset in the vtable for a virtual method, or the address of the function otherwise;
// the second is the adjustment of `this`. This holds for the layout the file's opening describes
// and not for compilers with another one.
template <class TPointer>
long SlotOf(TPointer method) {
    // Some compilers use a single word for classes with simple inheritance. The assertion stops
    // the build there, before memcpy would read past the pointer.
    static_assert(sizeof(TPointer) == 2 * sizeof(void*), "a pointer to member function of two words");
    uintptr_t words[2];
    // No cast leads from a pointer to member to an integer, so the bytes are copied instead.
    std::memcpy(words, &method, sizeof words);
    // An even first word means a plain function address, and a second word other than 0 means a
    // method reached through a base that is not at offset 0. The -1 isn't reported here: it
    // travels in TMethod and shows up in main's comparison as "slot -1".
    if ((words[0] & 1) == 0 || words[1] != 0) return -1;  // not virtual, or not in the primary vtable
    // Take away the one, then divide by the size of a vtable entry. For AddRef, the second method
    // of IUnknown, the word is 9 with 8-byte pointers and 5 with 4-byte pointers; (9 - 1) / 8 and
    // (5 - 1) / 4 both give 1, so a table of slot numbers fits either width.
    return long((words[0] - 1) / sizeof(void*));
}

template <class I>
TDeclared Declare(std::vector<TMethod> methods) {
    // The values follow the order of TDeclared's fields. The list came in by value, so moving it
    // avoids a second copy.
    return {TInterfaceId<I>::Name, GuidText(IidOf<I>()), std::move(methods)};
}

// Takes the name and the slot from the same token, so the text looked up in the table can't drift
// from the method measured. Two limits follow. An overloaded method can't be used, as &I::m would
// be ambiguous. An interface with a comma between its template arguments can't be passed either,
// since the preprocessor would split it into two arguments; the TInstance aliases below get round
// that.
#define PELORIN_SLOT(I, m) \
    TMethod {              \
#m, SlotOf(&I::m)  \
    }
// Takes the enum's name, the member's name and the value from the same two tokens. The explicit
// conversion to long works for scoped enums too, which don't convert on their own. E has to be
// written without its namespace, because its spelling becomes the lookup key.
#define PELORIN_ENUM(E, m) \
    TEnumValue {           \
#E, #m, long(E::m) \
    }

// Every instance of a generic interface that winrt_abi.h declares.
using TInstance1 = IAsyncOperation<IBluetoothAdapter*>;
using TInstance2 = IAsyncOperationCompletedHandler<IBluetoothAdapter*>;
using TInstance3 = IAsyncOperation<IRadio*>;
using TInstance4 = IAsyncOperationCompletedHandler<IRadio*>;
using TInstance5 = IAsyncOperation<RadioAccessStatus>;
using TInstance6 = IAsyncOperationCompletedHandler<RadioAccessStatus>;
using TInstance7 = IAsyncOperation<IBluetoothLEDevice*>;
using TInstance8 = IAsyncOperationCompletedHandler<IBluetoothLEDevice*>;
using TInstance9 = IAsyncOperation<IGattDeviceServicesResult*>;
using TInstance10 = IAsyncOperationCompletedHandler<IGattDeviceServicesResult*>;
using TInstance11 = IAsyncOperation<IGattCharacteristicsResult*>;
using TInstance12 = IAsyncOperationCompletedHandler<IGattCharacteristicsResult*>;
using TInstance13 = IAsyncOperation<IGattReadResult*>;
using TInstance14 = IAsyncOperationCompletedHandler<IGattReadResult*>;
using TInstance15 = IAsyncOperation<IGattWriteResult*>;
using TInstance16 = IAsyncOperationCompletedHandler<IGattWriteResult*>;
using TInstance17 = IAsyncOperation<GattCommunicationStatus>;
using TInstance18 = IAsyncOperationCompletedHandler<GattCommunicationStatus>;
using TInstance19 =
    ITypedEventHandler<IBluetoothLEAdvertisementWatcher*, IBluetoothLEAdvertisementReceivedEventArgs*>;
using TInstance20 =
    ITypedEventHandler<IBluetoothLEAdvertisementWatcher*, IBluetoothLEAdvertisementWatcherStoppedEventArgs*>;
using TInstance21 = ITypedEventHandler<IBluetoothLEDevice*, IInspectable*>;
using TInstance22 = ITypedEventHandler<IGattCharacteristic*, IGattValueChangedEventArgs*>;
using TInstance23 = IVectorView<IGattDeviceService*>;
using TInstance24 = IVectorView<IGattCharacteristic*>;
using TInstance25 = IReference<BYTE>;
using TInstance26 = IReference<INT16>;
using TInstance27 = IVector<IBluetoothLEAdvertisementDataSection*>;
using TInstance28 = IVectorView<IBluetoothLEAdvertisementDataSection*>;
using TInstance29 = IVectorView<IGattDescriptor*>;
using TInstance30 = IAsyncOperation<IGattDescriptorsResult*>;
using TInstance31 = IAsyncOperationCompletedHandler<IGattDescriptorsResult*>;
using TInstance32 = IAsyncOperation<IGattSession*>;
using TInstance33 = IAsyncOperationCompletedHandler<IGattSession*>;
using TInstance34 = ITypedEventHandler<IGattSession*, IInspectable*>;

// The list of what main checks, built on the first call, with each slot computed by the compiler
// under test. An interface is compared through its entry here, so a new declaration needs an entry
// with its methods, and a new generic instance needs an alias above as well. QueryInterface is
// spelled out with a cast that fixes its signature, so that one overload is chosen where a header
// adds others. The prefix abi:: on two names keeps them unambiguous beside global declarations of
// the same name.
const std::vector<TDeclared>& Declared() {
    static const std::vector<TDeclared> declared = {
        Declare<IUnknown>(
            {TMethod{"QueryInterface",
                     SlotOf(static_cast<HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**)>(
                         &IUnknown::QueryInterface))},
             PELORIN_SLOT(IUnknown, AddRef), PELORIN_SLOT(IUnknown, Release)}),
        Declare<IInspectable>({PELORIN_SLOT(IInspectable, GetIids),
                               PELORIN_SLOT(IInspectable, GetRuntimeClassName),
                               PELORIN_SLOT(IInspectable, GetTrustLevel)}),
        Declare<abi::IActivationFactory>({PELORIN_SLOT(abi::IActivationFactory, ActivateInstance)}),
        Declare<abi::IAgileObject>({}),
        Declare<IBufferByteAccess>({PELORIN_SLOT(IBufferByteAccess, Buffer)}),
        Declare<IAsyncInfo>({PELORIN_SLOT(IAsyncInfo, get_Id), PELORIN_SLOT(IAsyncInfo, get_Status),
                             PELORIN_SLOT(IAsyncInfo, get_ErrorCode), PELORIN_SLOT(IAsyncInfo, Cancel),
                             PELORIN_SLOT(IAsyncInfo, Close)}),
        Declare<IClosable>({PELORIN_SLOT(IClosable, Close)}),
        Declare<IBuffer>({PELORIN_SLOT(IBuffer, get_Capacity), PELORIN_SLOT(IBuffer, get_Length),
                          PELORIN_SLOT(IBuffer, put_Length)}),
        Declare<IBufferFactory>({PELORIN_SLOT(IBufferFactory, Create)}),
        Declare<IRadio>({PELORIN_SLOT(IRadio, SetStateAsync), PELORIN_SLOT(IRadio, add_StateChanged),
                         PELORIN_SLOT(IRadio, remove_StateChanged), PELORIN_SLOT(IRadio, get_State),
                         PELORIN_SLOT(IRadio, get_Name), PELORIN_SLOT(IRadio, get_Kind)}),
        Declare<IBluetoothAdapterStatics>({PELORIN_SLOT(IBluetoothAdapterStatics, GetDeviceSelector),
                                           PELORIN_SLOT(IBluetoothAdapterStatics, FromIdAsync),
                                           PELORIN_SLOT(IBluetoothAdapterStatics, GetDefaultAsync)}),
        Declare<IBluetoothAdapter>({PELORIN_SLOT(IBluetoothAdapter, get_DeviceId),
                                    PELORIN_SLOT(IBluetoothAdapter, get_BluetoothAddress),
                                    PELORIN_SLOT(IBluetoothAdapter, get_IsClassicSupported),
                                    PELORIN_SLOT(IBluetoothAdapter, get_IsLowEnergySupported),
                                    PELORIN_SLOT(IBluetoothAdapter, get_IsPeripheralRoleSupported),
                                    PELORIN_SLOT(IBluetoothAdapter, get_IsCentralRoleSupported),
                                    PELORIN_SLOT(IBluetoothAdapter, get_IsAdvertisementOffloadSupported),
                                    PELORIN_SLOT(IBluetoothAdapter, GetRadioAsync)}),
        Declare<IBluetoothLEDeviceStatics>(
            {PELORIN_SLOT(IBluetoothLEDeviceStatics, FromIdAsync),
             PELORIN_SLOT(IBluetoothLEDeviceStatics, FromBluetoothAddressAsync),
             PELORIN_SLOT(IBluetoothLEDeviceStatics, GetDeviceSelector)}),
        Declare<IBluetoothLEDevice>({PELORIN_SLOT(IBluetoothLEDevice, get_DeviceId),
                                     PELORIN_SLOT(IBluetoothLEDevice, get_Name),
                                     PELORIN_SLOT(IBluetoothLEDevice, get_GattServices),
                                     PELORIN_SLOT(IBluetoothLEDevice, get_ConnectionStatus),
                                     PELORIN_SLOT(IBluetoothLEDevice, get_BluetoothAddress),
                                     PELORIN_SLOT(IBluetoothLEDevice, GetGattService),
                                     PELORIN_SLOT(IBluetoothLEDevice, add_NameChanged),
                                     PELORIN_SLOT(IBluetoothLEDevice, remove_NameChanged),
                                     PELORIN_SLOT(IBluetoothLEDevice, add_GattServicesChanged),
                                     PELORIN_SLOT(IBluetoothLEDevice, remove_GattServicesChanged),
                                     PELORIN_SLOT(IBluetoothLEDevice, add_ConnectionStatusChanged),
                                     PELORIN_SLOT(IBluetoothLEDevice, remove_ConnectionStatusChanged)}),
        Declare<IBluetoothLEDevice3>(
            {PELORIN_SLOT(IBluetoothLEDevice3, get_DeviceAccessInformation),
             PELORIN_SLOT(IBluetoothLEDevice3, RequestAccessAsync),
             PELORIN_SLOT(IBluetoothLEDevice3, GetGattServicesAsync),
             PELORIN_SLOT(IBluetoothLEDevice3, GetGattServicesWithCacheModeAsync),
             PELORIN_SLOT(IBluetoothLEDevice3, GetGattServicesForUuidAsync),
             PELORIN_SLOT(IBluetoothLEDevice3, GetGattServicesForUuidWithCacheModeAsync)}),
        Declare<IBluetoothLEDevice4>({PELORIN_SLOT(IBluetoothLEDevice4, get_BluetoothDeviceId)}),
        Declare<IBluetoothLEAdvertisementWatcher>(
            {PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, get_MinSamplingInterval),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, get_MaxSamplingInterval),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, get_MinOutOfRangeTimeout),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, get_MaxOutOfRangeTimeout),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, get_Status),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, get_ScanningMode),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, put_ScanningMode),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, get_SignalStrengthFilter),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, put_SignalStrengthFilter),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, get_AdvertisementFilter),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, put_AdvertisementFilter),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, Start),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, Stop),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, add_Received),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, remove_Received),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, add_Stopped),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher, remove_Stopped)}),
        Declare<IBluetoothLEAdvertisementWatcher2>(
            {PELORIN_SLOT(IBluetoothLEAdvertisementWatcher2, get_AllowExtendedAdvertisements),
             PELORIN_SLOT(IBluetoothLEAdvertisementWatcher2, put_AllowExtendedAdvertisements)}),
        Declare<IBluetoothLEAdvertisementReceivedEventArgs>(
            {PELORIN_SLOT(IBluetoothLEAdvertisementReceivedEventArgs, get_RawSignalStrengthInDBm),
             PELORIN_SLOT(IBluetoothLEAdvertisementReceivedEventArgs, get_BluetoothAddress),
             PELORIN_SLOT(IBluetoothLEAdvertisementReceivedEventArgs, get_AdvertisementType),
             PELORIN_SLOT(IBluetoothLEAdvertisementReceivedEventArgs, get_Timestamp),
             PELORIN_SLOT(IBluetoothLEAdvertisementReceivedEventArgs, get_Advertisement)}),
        Declare<IBluetoothLEAdvertisementReceivedEventArgs2>(
            {PELORIN_SLOT(IBluetoothLEAdvertisementReceivedEventArgs2, get_BluetoothAddressType),
             PELORIN_SLOT(IBluetoothLEAdvertisementReceivedEventArgs2, get_TransmitPowerLevelInDBm),
             PELORIN_SLOT(IBluetoothLEAdvertisementReceivedEventArgs2, get_IsAnonymous),
             PELORIN_SLOT(IBluetoothLEAdvertisementReceivedEventArgs2, get_IsConnectable),
             PELORIN_SLOT(IBluetoothLEAdvertisementReceivedEventArgs2, get_IsScannable),
             PELORIN_SLOT(IBluetoothLEAdvertisementReceivedEventArgs2, get_IsDirected),
             PELORIN_SLOT(IBluetoothLEAdvertisementReceivedEventArgs2, get_IsScanResponse)}),
        Declare<IBluetoothLEAdvertisement>(
            {PELORIN_SLOT(IBluetoothLEAdvertisement, get_Flags),
             PELORIN_SLOT(IBluetoothLEAdvertisement, put_Flags),
             PELORIN_SLOT(IBluetoothLEAdvertisement, get_LocalName),
             PELORIN_SLOT(IBluetoothLEAdvertisement, put_LocalName),
             PELORIN_SLOT(IBluetoothLEAdvertisement, get_ServiceUuids),
             PELORIN_SLOT(IBluetoothLEAdvertisement, get_ManufacturerData),
             PELORIN_SLOT(IBluetoothLEAdvertisement, get_DataSections),
             PELORIN_SLOT(IBluetoothLEAdvertisement, GetManufacturerDataByCompanyId),
             PELORIN_SLOT(IBluetoothLEAdvertisement, GetSectionsByType)}),
        Declare<IBluetoothLEAdvertisementDataSection>(
            {PELORIN_SLOT(IBluetoothLEAdvertisementDataSection, get_DataType),
             PELORIN_SLOT(IBluetoothLEAdvertisementDataSection, put_DataType),
             PELORIN_SLOT(IBluetoothLEAdvertisementDataSection, get_Data),
             PELORIN_SLOT(IBluetoothLEAdvertisementDataSection, put_Data)}),
        Declare<IBluetoothLEAdvertisementWatcherStoppedEventArgs>(
            {PELORIN_SLOT(IBluetoothLEAdvertisementWatcherStoppedEventArgs, get_Error)}),
        Declare<IGattDeviceServicesResult>({PELORIN_SLOT(IGattDeviceServicesResult, get_Status),
                                            PELORIN_SLOT(IGattDeviceServicesResult, get_ProtocolError),
                                            PELORIN_SLOT(IGattDeviceServicesResult, get_Services)}),
        Declare<IGattDeviceService>({PELORIN_SLOT(IGattDeviceService, GetCharacteristics),
                                     PELORIN_SLOT(IGattDeviceService, GetIncludedServices),
                                     PELORIN_SLOT(IGattDeviceService, get_DeviceId),
                                     PELORIN_SLOT(IGattDeviceService, get_Uuid),
                                     PELORIN_SLOT(IGattDeviceService, get_AttributeHandle)}),
        Declare<IGattDeviceService3>(
            {PELORIN_SLOT(IGattDeviceService3, get_DeviceAccessInformation),
             PELORIN_SLOT(IGattDeviceService3, get_Session),
             PELORIN_SLOT(IGattDeviceService3, get_SharingMode),
             PELORIN_SLOT(IGattDeviceService3, RequestAccessAsync),
             PELORIN_SLOT(IGattDeviceService3, OpenAsync),
             PELORIN_SLOT(IGattDeviceService3, GetCharacteristicsAsync),
             PELORIN_SLOT(IGattDeviceService3, GetCharacteristicsWithCacheModeAsync),
             PELORIN_SLOT(IGattDeviceService3, GetCharacteristicsForUuidAsync),
             PELORIN_SLOT(IGattDeviceService3, GetCharacteristicsForUuidWithCacheModeAsync),
             PELORIN_SLOT(IGattDeviceService3, GetIncludedServicesAsync),
             PELORIN_SLOT(IGattDeviceService3, GetIncludedServicesWithCacheModeAsync),
             PELORIN_SLOT(IGattDeviceService3, GetIncludedServicesForUuidAsync),
             PELORIN_SLOT(IGattDeviceService3, GetIncludedServicesForUuidWithCacheModeAsync)}),
        Declare<IGattCharacteristicsResult>({PELORIN_SLOT(IGattCharacteristicsResult, get_Status),
                                             PELORIN_SLOT(IGattCharacteristicsResult, get_ProtocolError),
                                             PELORIN_SLOT(IGattCharacteristicsResult, get_Characteristics)}),
        Declare<IGattCharacteristic>(
            {PELORIN_SLOT(IGattCharacteristic, GetDescriptors),
             PELORIN_SLOT(IGattCharacteristic, get_CharacteristicProperties),
             PELORIN_SLOT(IGattCharacteristic, get_ProtectionLevel),
             PELORIN_SLOT(IGattCharacteristic, put_ProtectionLevel),
             PELORIN_SLOT(IGattCharacteristic, get_UserDescription),
             PELORIN_SLOT(IGattCharacteristic, get_Uuid),
             PELORIN_SLOT(IGattCharacteristic, get_AttributeHandle),
             PELORIN_SLOT(IGattCharacteristic, get_PresentationFormats),
             PELORIN_SLOT(IGattCharacteristic, ReadValueAsync),
             PELORIN_SLOT(IGattCharacteristic, ReadValueWithCacheModeAsync),
             PELORIN_SLOT(IGattCharacteristic, WriteValueAsync),
             PELORIN_SLOT(IGattCharacteristic, WriteValueWithOptionAsync),
             PELORIN_SLOT(IGattCharacteristic, ReadClientCharacteristicConfigurationDescriptorAsync),
             PELORIN_SLOT(IGattCharacteristic, WriteClientCharacteristicConfigurationDescriptorAsync),
             PELORIN_SLOT(IGattCharacteristic, add_ValueChanged),
             PELORIN_SLOT(IGattCharacteristic, remove_ValueChanged)}),
        Declare<IGattCharacteristic3>(
            {PELORIN_SLOT(IGattCharacteristic3, GetDescriptorsAsync),
             PELORIN_SLOT(IGattCharacteristic3, GetDescriptorsWithCacheModeAsync),
             PELORIN_SLOT(IGattCharacteristic3, GetDescriptorsForUuidAsync),
             PELORIN_SLOT(IGattCharacteristic3, GetDescriptorsForUuidWithCacheModeAsync),
             PELORIN_SLOT(IGattCharacteristic3, WriteValueWithResultAsync),
             PELORIN_SLOT(IGattCharacteristic3, WriteValueWithResultAndOptionAsync),
             PELORIN_SLOT(IGattCharacteristic3,
                          WriteClientCharacteristicConfigurationDescriptorWithResultAsync)}),
        Declare<IGattReadResult>(
            {PELORIN_SLOT(IGattReadResult, get_Status), PELORIN_SLOT(IGattReadResult, get_Value)}),
        Declare<IGattReadResult2>({PELORIN_SLOT(IGattReadResult2, get_ProtocolError)}),
        Declare<IGattWriteResult>(
            {PELORIN_SLOT(IGattWriteResult, get_Status), PELORIN_SLOT(IGattWriteResult, get_ProtocolError)}),
        Declare<IGattValueChangedEventArgs>(
            {PELORIN_SLOT(IGattValueChangedEventArgs, get_CharacteristicValue),
             PELORIN_SLOT(IGattValueChangedEventArgs, get_Timestamp)}),
        Declare<IGattDescriptorsResult>({PELORIN_SLOT(IGattDescriptorsResult, get_Status),
                                         PELORIN_SLOT(IGattDescriptorsResult, get_ProtocolError),
                                         PELORIN_SLOT(IGattDescriptorsResult, get_Descriptors)}),
        Declare<IGattDescriptor>({PELORIN_SLOT(IGattDescriptor, get_ProtectionLevel),
                                  PELORIN_SLOT(IGattDescriptor, put_ProtectionLevel),
                                  PELORIN_SLOT(IGattDescriptor, get_Uuid),
                                  PELORIN_SLOT(IGattDescriptor, get_AttributeHandle),
                                  PELORIN_SLOT(IGattDescriptor, ReadValueAsync),
                                  PELORIN_SLOT(IGattDescriptor, ReadValueWithCacheModeAsync),
                                  PELORIN_SLOT(IGattDescriptor, WriteValueAsync)}),
        Declare<IGattDescriptor2>({PELORIN_SLOT(IGattDescriptor2, WriteValueWithResultAsync)}),
        Declare<IGattSessionStatics>({PELORIN_SLOT(IGattSessionStatics, FromDeviceIdAsync)}),
        Declare<IGattSession>(
            {PELORIN_SLOT(IGattSession, get_DeviceId), PELORIN_SLOT(IGattSession, get_CanMaintainConnection),
             PELORIN_SLOT(IGattSession, put_MaintainConnection),
             PELORIN_SLOT(IGattSession, get_MaintainConnection), PELORIN_SLOT(IGattSession, get_MaxPduSize),
             PELORIN_SLOT(IGattSession, get_SessionStatus), PELORIN_SLOT(IGattSession, add_MaxPduSizeChanged),
             PELORIN_SLOT(IGattSession, remove_MaxPduSizeChanged),
             PELORIN_SLOT(IGattSession, add_SessionStatusChanged),
             PELORIN_SLOT(IGattSession, remove_SessionStatusChanged)}),
        Declare<TInstance1>({PELORIN_SLOT(TInstance1, put_Completed), PELORIN_SLOT(TInstance1, get_Completed),
                             PELORIN_SLOT(TInstance1, GetResults)}),
        Declare<TInstance2>({PELORIN_SLOT(TInstance2, Invoke)}),
        Declare<TInstance3>({PELORIN_SLOT(TInstance3, put_Completed), PELORIN_SLOT(TInstance3, get_Completed),
                             PELORIN_SLOT(TInstance3, GetResults)}),
        Declare<TInstance4>({PELORIN_SLOT(TInstance4, Invoke)}),
        Declare<TInstance5>({PELORIN_SLOT(TInstance5, put_Completed), PELORIN_SLOT(TInstance5, get_Completed),
                             PELORIN_SLOT(TInstance5, GetResults)}),
        Declare<TInstance6>({PELORIN_SLOT(TInstance6, Invoke)}),
        Declare<TInstance7>({PELORIN_SLOT(TInstance7, put_Completed), PELORIN_SLOT(TInstance7, get_Completed),
                             PELORIN_SLOT(TInstance7, GetResults)}),
        Declare<TInstance8>({PELORIN_SLOT(TInstance8, Invoke)}),
        Declare<TInstance9>({PELORIN_SLOT(TInstance9, put_Completed), PELORIN_SLOT(TInstance9, get_Completed),
                             PELORIN_SLOT(TInstance9, GetResults)}),
        Declare<TInstance10>({PELORIN_SLOT(TInstance10, Invoke)}),
        Declare<TInstance11>({PELORIN_SLOT(TInstance11, put_Completed),
                              PELORIN_SLOT(TInstance11, get_Completed),
                              PELORIN_SLOT(TInstance11, GetResults)}),
        Declare<TInstance12>({PELORIN_SLOT(TInstance12, Invoke)}),
        Declare<TInstance13>({PELORIN_SLOT(TInstance13, put_Completed),
                              PELORIN_SLOT(TInstance13, get_Completed),
                              PELORIN_SLOT(TInstance13, GetResults)}),
        Declare<TInstance14>({PELORIN_SLOT(TInstance14, Invoke)}),
        Declare<TInstance15>({PELORIN_SLOT(TInstance15, put_Completed),
                              PELORIN_SLOT(TInstance15, get_Completed),
                              PELORIN_SLOT(TInstance15, GetResults)}),
        Declare<TInstance16>({PELORIN_SLOT(TInstance16, Invoke)}),
        Declare<TInstance17>({PELORIN_SLOT(TInstance17, put_Completed),
                              PELORIN_SLOT(TInstance17, get_Completed),
                              PELORIN_SLOT(TInstance17, GetResults)}),
        Declare<TInstance18>({PELORIN_SLOT(TInstance18, Invoke)}),
        Declare<TInstance19>({PELORIN_SLOT(TInstance19, Invoke)}),
        Declare<TInstance20>({PELORIN_SLOT(TInstance20, Invoke)}),
        Declare<TInstance21>({PELORIN_SLOT(TInstance21, Invoke)}),
        Declare<TInstance22>({PELORIN_SLOT(TInstance22, Invoke)}),
        Declare<TInstance23>({PELORIN_SLOT(TInstance23, GetAt), PELORIN_SLOT(TInstance23, get_Size),
                              PELORIN_SLOT(TInstance23, IndexOf), PELORIN_SLOT(TInstance23, GetMany)}),
        Declare<TInstance24>({PELORIN_SLOT(TInstance24, GetAt), PELORIN_SLOT(TInstance24, get_Size),
                              PELORIN_SLOT(TInstance24, IndexOf), PELORIN_SLOT(TInstance24, GetMany)}),
        Declare<TInstance25>({PELORIN_SLOT(TInstance25, get_Value)}),
        Declare<TInstance26>({PELORIN_SLOT(TInstance26, get_Value)}),
        Declare<TInstance27>({PELORIN_SLOT(TInstance27, GetAt), PELORIN_SLOT(TInstance27, get_Size),
                              PELORIN_SLOT(TInstance27, GetView), PELORIN_SLOT(TInstance27, IndexOf),
                              PELORIN_SLOT(TInstance27, SetAt), PELORIN_SLOT(TInstance27, InsertAt),
                              PELORIN_SLOT(TInstance27, RemoveAt), PELORIN_SLOT(TInstance27, Append),
                              PELORIN_SLOT(TInstance27, RemoveAtEnd), PELORIN_SLOT(TInstance27, Clear),
                              PELORIN_SLOT(TInstance27, GetMany), PELORIN_SLOT(TInstance27, ReplaceAll)}),
        Declare<TInstance28>({PELORIN_SLOT(TInstance28, GetAt), PELORIN_SLOT(TInstance28, get_Size),
                              PELORIN_SLOT(TInstance28, IndexOf), PELORIN_SLOT(TInstance28, GetMany)}),
        Declare<TInstance29>({PELORIN_SLOT(TInstance29, GetAt), PELORIN_SLOT(TInstance29, get_Size),
                              PELORIN_SLOT(TInstance29, IndexOf), PELORIN_SLOT(TInstance29, GetMany)}),
        Declare<TInstance30>({PELORIN_SLOT(TInstance30, put_Completed),
                              PELORIN_SLOT(TInstance30, get_Completed),
                              PELORIN_SLOT(TInstance30, GetResults)}),
        Declare<TInstance31>({PELORIN_SLOT(TInstance31, Invoke)}),
        Declare<TInstance32>({PELORIN_SLOT(TInstance32, put_Completed),
                              PELORIN_SLOT(TInstance32, get_Completed),
                              PELORIN_SLOT(TInstance32, GetResults)}),
        Declare<TInstance33>({PELORIN_SLOT(TInstance33, Invoke)}),
        Declare<TInstance34>({PELORIN_SLOT(TInstance34, Invoke)}),
    };
    // The static lives until the program ends, so the reference stays valid and main's later call
    // for the count sees the same list.
    return declared;
}

// The enum counterpart of Declared, also built once. Member names repeat between enums: Started
// belongs to both AsyncStatus and the watcher status, and None to three enums. The lookup
// therefore uses the pair of enum and member. A new member is checked once it has a line here.
const std::vector<TEnumValue>& EnumValues() {
    static const std::vector<TEnumValue> values = {
        PELORIN_ENUM(AsyncStatus, Started),
        PELORIN_ENUM(AsyncStatus, Completed),
        PELORIN_ENUM(AsyncStatus, Canceled),
        PELORIN_ENUM(AsyncStatus, Error),
        PELORIN_ENUM(BluetoothCacheMode, Cached),
        PELORIN_ENUM(BluetoothCacheMode, Uncached),
        PELORIN_ENUM(BluetoothConnectionStatus, Disconnected),
        PELORIN_ENUM(BluetoothConnectionStatus, Connected),
        PELORIN_ENUM(BluetoothError, Success),
        PELORIN_ENUM(BluetoothError, RadioNotAvailable),
        PELORIN_ENUM(BluetoothError, ResourceInUse),
        PELORIN_ENUM(BluetoothError, DeviceNotConnected),
        PELORIN_ENUM(BluetoothError, OtherError),
        PELORIN_ENUM(BluetoothError, DisabledByPolicy),
        PELORIN_ENUM(BluetoothError, NotSupported),
        PELORIN_ENUM(BluetoothError, DisabledByUser),
        PELORIN_ENUM(BluetoothError, ConsentRequired),
        PELORIN_ENUM(BluetoothError, TransportNotSupported),
        PELORIN_ENUM(BluetoothLEAdvertisementType, ConnectableUndirected),
        PELORIN_ENUM(BluetoothLEAdvertisementType, ConnectableDirected),
        PELORIN_ENUM(BluetoothLEAdvertisementType, ScannableUndirected),
        PELORIN_ENUM(BluetoothLEAdvertisementType, NonConnectableUndirected),
        PELORIN_ENUM(BluetoothLEAdvertisementType, ScanResponse),
        PELORIN_ENUM(BluetoothLEAdvertisementType, Extended),
        PELORIN_ENUM(BluetoothLEAdvertisementWatcherStatus, Created),
        PELORIN_ENUM(BluetoothLEAdvertisementWatcherStatus, Started),
        PELORIN_ENUM(BluetoothLEAdvertisementWatcherStatus, Stopping),
        PELORIN_ENUM(BluetoothLEAdvertisementWatcherStatus, Stopped),
        PELORIN_ENUM(BluetoothLEAdvertisementWatcherStatus, Aborted),
        PELORIN_ENUM(BluetoothLEScanningMode, Passive),
        PELORIN_ENUM(BluetoothLEScanningMode, Active),
        PELORIN_ENUM(BluetoothLEScanningMode, None),
        PELORIN_ENUM(GattCharacteristicProperties, None),
        PELORIN_ENUM(GattCharacteristicProperties, Broadcast),
        PELORIN_ENUM(GattCharacteristicProperties, Read),
        PELORIN_ENUM(GattCharacteristicProperties, WriteWithoutResponse),
        PELORIN_ENUM(GattCharacteristicProperties, Write),
        PELORIN_ENUM(GattCharacteristicProperties, Notify),
        PELORIN_ENUM(GattCharacteristicProperties, Indicate),
        PELORIN_ENUM(GattCharacteristicProperties, AuthenticatedSignedWrites),
        PELORIN_ENUM(GattCharacteristicProperties, ExtendedProperties),
        PELORIN_ENUM(GattCharacteristicProperties, ReliableWrites),
        PELORIN_ENUM(GattCharacteristicProperties, WritableAuxiliaries),
        PELORIN_ENUM(GattClientCharacteristicConfigurationDescriptorValue, None),
        PELORIN_ENUM(GattClientCharacteristicConfigurationDescriptorValue, Notify),
        PELORIN_ENUM(GattClientCharacteristicConfigurationDescriptorValue, Indicate),
        PELORIN_ENUM(GattCommunicationStatus, Success),
        PELORIN_ENUM(GattCommunicationStatus, Unreachable),
        PELORIN_ENUM(GattCommunicationStatus, ProtocolError),
        PELORIN_ENUM(GattCommunicationStatus, AccessDenied),
        PELORIN_ENUM(GattSessionStatus, Closed),
        PELORIN_ENUM(GattSessionStatus, Active),
        PELORIN_ENUM(GattWriteOption, WriteWithResponse),
        PELORIN_ENUM(GattWriteOption, WriteWithoutResponse),
        PELORIN_ENUM(RadioAccessStatus, Unspecified),
        PELORIN_ENUM(RadioAccessStatus, Allowed),
        PELORIN_ENUM(RadioAccessStatus, DeniedByUser),
        PELORIN_ENUM(RadioAccessStatus, DeniedBySystem),
        PELORIN_ENUM(RadioState, Unknown),
        PELORIN_ENUM(RadioState, On),
        PELORIN_ENUM(RadioState, Off),
        PELORIN_ENUM(RadioState, Disabled),
    };
    // As in Declared, a reference to a static that outlives its callers.
    return values;
}

struct TRow {
    std::string Kind, Name, Iid, Slot, Member;
};

// Splits a line of the table at its tabs, without quoting or escapes. Two tabs in a row give an
// empty field between them, so the columns after it keep their places. A tab at the very end adds
// no empty last field, and an empty line gives no fields; main drops lines that come out too
// short.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    // Copies the line into a stream so that std::getline can be used with a tab as the delimiter;
    // it removes the tab and keeps it out of the field.
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    // The caller checks the number of fields before it indexes them.
    return fields;
}

// Counters for the whole run. Check changes them, and main reads them for the last line and the
// exit code.
int Passed = 0;
// Anything other than 0 at the end makes the exit code 1.
int Failed = 0;

// Records one comparison and carries on after a failure, so a single run lists every mismatch.
// Callers build `what` whether or not the check holds, and put both the compiled value and the
// table's into it, so that a FAIL line can be understood without opening the table.
void Check(bool ok, const std::string& what) {
    if (ok) {
        ++Passed;
    } else {
        ++Failed;
        // Successes print nothing. The text is passed as an argument and not as the format, so a
        // percent sign in it does no harm.
        std::printf("FAIL %s\n", what.c_str());
    }
}

}  // namespace

// Runs in three steps: read the table into maps, look up each declared interface, method and enum
// member in them, and print the totals. The comparison goes one way, from the declarations to the
// table, so a row for something the header doesn't declare has no effect on the result.
int main(int argc, char** argv) {
    // A wrong call returns 2, which sets it apart from the 1 of a failed comparison or an
    // unreadable table.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <abi.tsv>\n", argv[0]);
        return 2;
    }
    // Opened in text mode. Whether a CR LF line end arrives as a bare LF depends on the platform,
    // which is why the loop below strips a CR itself.
    std::ifstream table(argv[1]);
    // Without this check a wrong path would look like a table with no rows.
    if (!table) {
        std::printf("FAIL the golden table %s cannot be read\n", argv[1]);
        return 1;
    }
    // name -> IID, (name, member) -> slot, (enum name without namespace, member) -> value
    std::map<std::string, std::string> iids;
    // The slots stay text, as in the file, and main turns the compiled number into text for the
    // comparison. "6" matches slot 6, while "06" would not.
    std::map<std::pair<std::string, std::string>, std::string> slots;
    // Kept apart from the slots, because the names here lack their namespace while interface names
    // keep theirs.
    std::map<std::pair<std::string, std::string>, std::string> enums;
    std::string line;
    // Dropped without a look at its contents, so the table has to start with a header; an
    // interface on the first line would be lost.
    std::getline(table, line);  // the header
    // Rows may come in any order, as the comparison starts after the last one. If a key comes
    // twice, the later row replaces the earlier.
    while (std::getline(table, line)) {
        // Without this the last field of a CR LF file would be "Close" plus a CR, and no member
        // would be found under its name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto f = Fields(line);
        // Skips empty and incomplete lines without a message. If that drops a row that is needed,
        // the check for it fails later with "table (none)". Fields beyond the fifth are ignored.
        if (f.size() < 5) continue;
        // References into `f`, which lives until the end of this pass. What has to stay is copied
        // when it goes into the maps.
        const std::string &kind = f[0], &name = f[1], &iid = f[2], &slot = f[3], &member = f[4];
        // These four kinds are treated alike: each gives the IID of an interface and possibly the
        // slot of one method. Rows of another kind, apart from enum, are passed over.
        if (kind == "method" || kind == "generic" || kind == "instance" || kind == "marker") {
            // An interface with several methods has several rows, and each sets the same entry
            // again. If their IIDs differed, the last one would count.
            iids[name] = iid;
            // A "-" in the member column means that the row names no method. Its IID is still
            // stored, which is enough for an interface with an empty method list.
            if (member != "-") slots[{name, member}] = slot;
        } else if (kind == "enum") {
            // Keeps what follows the last dot: in "Windows.Devices.Radios.RadioState" the dot is
            // at 22, so the name starts at 23. Without a dot, rfind returns npos, npos + 1 wraps
            // to 0 and the whole name stays. For enum rows the slot column carries the member's
            // value.
            enums[{name.substr(name.rfind('.') + 1), member}] = slot;
        }
    }
    // A file that opens but holds no interface rows, such as an empty one or one with other
    // separators, is reported once here, instead of as a failure for each declaration.
    if (iids.empty()) {
        std::printf("FAIL the golden table %s holds no interface\n", argv[1]);
        return 1;
    }

    // One check for the IID and one for each method. IClosable, for example, gives two: its IID
    // and the slot of Close, which is 6 after the three methods of IUnknown and the three of
    // IInspectable.
    for (const auto& d : Declared()) {
        // find leaves the map unchanged when the name is missing, whereas operator[] would add an
        // empty IID and hide the difference between an absent row and an empty field.
        const auto it = iids.find(d.Name);
        // The test against end() has to come first, as the iterator can't be read without a match.
        // The message is built in either case, so it repeats that test and prints "(none)" for a
        // missing row.
        Check(it != iids.end() && it->second == d.Iid,
              d.Name + ": IID " + d.Iid + ", table " + (it == iids.end() ? "(none)" : it->second));
        // Runs even if the IID check failed, so a wrong IID doesn't hide a wrong slot. For an
        // interface missing from the table each method fails as well.
        for (const auto& m : d.Methods) {
            // The name is the declared one with its namespace, and the member is the spelling
            // taken by PELORIN_SLOT, so the table has to use the ABI names of the header, such as
            // get_Status.
            const auto s = slots.find({d.Name, m.Member});
            const std::string slot = std::to_string(m.Slot);
            // A method declared in the wrong place usually shows up as several failures, because
            // the ones after it move too: swapping two neighbours fails both, and leaving one out
            // shifts those behind it down by one.
            Check(s != slots.end() && s->second == slot, d.Name + "." + m.Member + ": slot " + slot +
                                                             ", table " +
                                                             (s == slots.end() ? "(none)" : s->second));
        }
    }
    // The same comparison for enum members, without an IID: each gives a single check of its
    // value.
    for (const auto& e : EnumValues()) {
        const auto it = enums.find({e.Enum, e.Member});
        // Signed decimal, so a negative value would need its minus sign in the table.
        const std::string value = std::to_string(e.Value);
        // The first operand is turned into a std::string because two C strings can't be joined
        // with +; the rest of the chain then appends to it.
        Check(it != enums.end() && it->second == value, std::string(e.Enum) + "." + e.Member + " = " + value +
                                                            ", table " +
                                                            (it == enums.end() ? "(none)" : it->second));
    }
    // Two lines, with the totals on the second, so that they are the last thing printed. Passed
    // plus failed equals the number of interfaces, their listed methods and the enum members
    // together.
    std::printf("%zu interfaces, %zu enum members\n%d passed, %d failed\n", Declared().size(),
                EnumValues().size(), Passed, Failed);
    // The count itself isn't used as the exit code: systems that keep just its low 8 bits would
    // turn 256 failures into a 0.
    return Failed == 0 ? 0 : 1;
}
