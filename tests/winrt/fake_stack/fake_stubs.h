// Stand-ins that answer E_NOTIMPL for every method of the interfaces that
// the fake stack implements, so that each fake class overrides only what the
// back end calls. Written from src/platform/winrt/winrt_abi.h; each stub
// keeps its interface's IID.
#pragma once

#include "platform/winrt/winrt_abi.h"

namespace pelorin::tests::fake_ble {

using namespace pelorin::platform::winrt::abi;

// The inspectable methods, for a class whose first interface is inspectable.
#define PELORIN_FAKE_INSPECTABLE                                          \
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override {           \
        return E_NOTIMPL;                                                 \
    }                                                                     \
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override {    \
        return E_NOTIMPL;                                                 \
    }                                                                     \
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override { \
        *level = BaseTrust;                                               \
        return S_OK;                                                      \
    }

// A stub derives from one ABI interface and gives bodies to its inspectable methods and its own,
// but leaves QueryInterface, AddRef and Release pure. It therefore stays abstract: the class
// deriving from it must supply the reference count and decide which interfaces it answers for. The
// vtable's slot order comes from the interface, so the order of the overrides here does not
// matter, while `override` makes a signature that differs from winrt_abi.h fail to compile.
struct TStubIBluetoothAdapterStatics : IBluetoothAdapterStatics {
    // GetTrustLevel is the one method of a stub that succeeds. It writes through `level` untested,
    // so the pointer must not be null. GetIids fails, so a caller cannot list an object's
    // interfaces and has to ask QueryInterface for the one it wants.
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING*) override { return E_NOTIMPL; }
    // The failure comes from the call itself, before any operation exists: no completion handler
    // will run, and the out pointer is left as the caller had it. Callers must test the HRESULT
    // before they touch the operation.
    HRESULT STDMETHODCALLTYPE FromIdAsync(HSTRING, IAsyncOperation<IBluetoothAdapter*>**) override {
        return E_NOTIMPL;
    }
    // On Windows a machine without an adapter completes this operation with a null adapter. That
    // is a different outcome from the E_NOTIMPL here, so a class that models a missing adapter has
    // to override this method and not rely on the stub.
    HRESULT STDMETHODCALLTYPE GetDefaultAsync(IAsyncOperation<IBluetoothAdapter*>**) override {
        return E_NOTIMPL;
    }
};
struct TStubIBluetoothAdapter : IBluetoothAdapter {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64*) override { return E_NOTIMPL; }
    // The answer travels through the pointer, which E_NOTIMPL leaves unwritten: a failed query is
    // not the same as an answer of false. The same goes for the other capability getters.
    HRESULT STDMETHODCALLTYPE get_IsClassicSupported(boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsLowEnergySupported(boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsPeripheralRoleSupported(boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsCentralRoleSupported(boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsAdvertisementOffloadSupported(boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRadioAsync(IAsyncOperation<IRadio*>**) override { return E_NOTIMPL; }
};
struct TStubIBluetoothLEDeviceStatics : IBluetoothLEDeviceStatics {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE FromIdAsync(HSTRING, IAsyncOperation<IBluetoothLEDevice*>**) override {
        return E_NOTIMPL;
    }
    // The address is a plain integer with the 48-bit Bluetooth address in its low bits, the same
    // form that FakeBle_AddPeripheral takes.
    HRESULT STDMETHODCALLTYPE FromBluetoothAddressAsync(UINT64,
                                                        IAsyncOperation<IBluetoothLEDevice*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING*) override { return E_NOTIMPL; }
};
// One device object answers for this interface and for the numbered ones that extend it. A class
// that derives from several stubs holds one IInspectable base, with its own vtable, per stub; a
// single QueryInterface, AddRef and Release in that class overrides them in all these bases, but
// QueryInterface must return the pointer cast to the base whose IID was asked for.
struct TStubIBluetoothLEDevice : IBluetoothLEDevice {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Name(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_GattServices(IVectorView<IGattDeviceService*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ConnectionStatus(BluetoothConnectionStatus*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGattService(GUID, IGattDeviceService**) override { return E_NOTIMPL; }
    // Override the add and remove methods of an event together. With only add overridden, remove
    // still answers E_NOTIMPL and the handler stays registered, along with whatever it keeps
    // alive. As it stands, the stub neither keeps the handler nor writes the token, so a caller
    // has nothing valid to pass to remove after a failure.
    HRESULT STDMETHODCALLTYPE add_NameChanged(ITypedEventHandler<IBluetoothLEDevice*, IInspectable*>*,
                                              EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NameChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_GattServicesChanged(ITypedEventHandler<IBluetoothLEDevice*, IInspectable*>*,
                                                      EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_GattServicesChanged(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE add_ConnectionStatusChanged(
        ITypedEventHandler<IBluetoothLEDevice*, IInspectable*>*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ConnectionStatusChanged(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
};
struct TStubIBluetoothLEDevice3 : IBluetoothLEDevice3 {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_DeviceAccessInformation(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RequestAccessAsync(void**) override { return E_NOTIMPL; }
    // The four discovery methods are separate vtable slots and the stubs do not forward to one
    // another. Overriding one variant leaves the other three failing, so a change of variant in
    // the caller needs a matching override in the fake.
    HRESULT STDMETHODCALLTYPE GetGattServicesAsync(IAsyncOperation<IGattDeviceServicesResult*>**) override {
        return E_NOTIMPL;
    }
    // The cache mode chooses between the system's stored attributes and asking the device again.
    // The variants without this parameter leave that choice to the system.
    HRESULT STDMETHODCALLTYPE GetGattServicesWithCacheModeAsync(
        BluetoothCacheMode, IAsyncOperation<IGattDeviceServicesResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    GetGattServicesForUuidAsync(GUID, IAsyncOperation<IGattDeviceServicesResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetGattServicesForUuidWithCacheModeAsync(
        GUID, BluetoothCacheMode, IAsyncOperation<IGattDeviceServicesResult*>**) override {
        return E_NOTIMPL;
    }
};
// A watcher delivers nothing by its return values: results reach the caller through the handlers
// given to add_Received and add_Stopped. A class that overrides Start therefore needs those
// registrations too, or it has nobody to call.
struct TStubIBluetoothLEAdvertisementWatcher : IBluetoothLEAdvertisementWatcher {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_MinSamplingInterval(INT64*) override { return E_NOTIMPL; }
    // Time spans are declared as INT64 because the WinRT TimeSpan is a struct with a single 64-bit
    // count of 100 ns ticks: one second is 10,000,000.
    HRESULT STDMETHODCALLTYPE get_MaxSamplingInterval(INT64*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_MinOutOfRangeTimeout(INT64*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_MaxOutOfRangeTimeout(INT64*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Status(BluetoothLEAdvertisementWatcherStatus*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ScanningMode(BluetoothLEScanningMode*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ScanningMode(BluetoothLEScanningMode) override { return E_NOTIMPL; }
    // `void**` and `void*` stand where the ABI header names no interface type. A pointer has the
    // same size whatever it points to, so the slot and the calling convention stay right, but an
    // override has no type through which to call the object.
    HRESULT STDMETHODCALLTYPE get_SignalStrengthFilter(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_SignalStrengthFilter(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AdvertisementFilter(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AdvertisementFilter(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Start() override { return E_NOTIMPL; }
    // In the real watcher, Stop only requests the end: the Stopped event announces it later. A
    // return from Stop is thus not proof that no more Received events come.
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_Received(
        ITypedEventHandler<IBluetoothLEAdvertisementWatcher*, IBluetoothLEAdvertisementReceivedEventArgs*>*,
        EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_Received(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    add_Stopped(ITypedEventHandler<IBluetoothLEAdvertisementWatcher*,
                                   IBluetoothLEAdvertisementWatcherStoppedEventArgs*>*,
                EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_Stopped(EventRegistrationToken) override { return E_NOTIMPL; }
};
// One object per received packet. What newer systems add about the packet, such as whether it is a
// scan response, is in the second interface, stubbed further down, so that this one can exist
// without it.
struct TStubIBluetoothLEAdvertisementReceivedEventArgs : IBluetoothLEAdvertisementReceivedEventArgs {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_RawSignalStrengthInDBm(INT16*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AdvertisementType(BluetoothLEAdvertisementType*) override {
        return E_NOTIMPL;
    }
    // A WinRT DateTime passed as its only field: 100 ns ticks since 1 January 1601, UTC. It shares
    // its C++ type with the time spans of the watcher, so the compiler will not notice if one is
    // used for the other.
    HRESULT STDMETHODCALLTYPE get_Timestamp(INT64*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Advertisement(IBluetoothLEAdvertisement**) override { return E_NOTIMPL; }
};
struct TStubIBluetoothLEAdvertisement : IBluetoothLEAdvertisement {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_Flags(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Flags(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_LocalName(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_LocalName(HSTRING) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ServiceUuids(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ManufacturerData(void**) override { return E_NOTIMPL; }
    // This returns the modifiable IVector, whereas GetSectionsByType returns the read-only
    // IVectorView. They are distinct interfaces with distinct IIDs, so one collection object
    // serves both only if it implements both.
    HRESULT STDMETHODCALLTYPE get_DataSections(IVector<IBluetoothLEAdvertisementDataSection*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetManufacturerDataByCompanyId(UINT16, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    GetSectionsByType(BYTE, IVectorView<IBluetoothLEAdvertisementDataSection*>**) override {
        return E_NOTIMPL;
    }
};
// Carries the reason for the watcher's end, which is how a radio that is switched off can be told
// from a requested stop.
struct TStubIBluetoothLEAdvertisementWatcherStoppedEventArgs
    : IBluetoothLEAdvertisementWatcherStoppedEventArgs {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_Error(BluetoothError*) override { return E_NOTIMPL; }
};
// A discovery can fail at three levels: the HRESULT of the starting call, the status of the async
// operation, and the GattCommunicationStatus here. An unreachable device is reported at the third
// level, by an operation that completed normally, so callers must check this status before they
// use the services.
struct TStubIGattDeviceServicesResult : IGattDeviceServicesResult {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus*) override { return E_NOTIMPL; }
    // An IReference is a nullable value: null means that no ATT error code came from the device. A
    // null that accompanies S_OK is an answer, while the E_NOTIMPL here leaves the pointer
    // unwritten.
    HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Services(IVectorView<IGattDeviceService*>**) override { return E_NOTIMPL; }
};
struct TStubIGattDeviceService : IGattDeviceService {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE GetCharacteristics(GUID, IVectorView<IGattCharacteristic*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIncludedServices(GUID, IVectorView<IGattDeviceService*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Uuid(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16*) override { return E_NOTIMPL; }
};
struct TStubIGattDeviceService3 : IGattDeviceService3 {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_DeviceAccessInformation(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Session(void**) override { return E_NOTIMPL; }
    // WinRT enumerations are 32 bits wide in the ABI, so INT32 fits in place of an enumeration
    // type that the header does not declare.
    HRESULT STDMETHODCALLTYPE get_SharingMode(INT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RequestAccessAsync(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenAsync(INT32, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    GetCharacteristicsAsync(IAsyncOperation<IGattCharacteristicsResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetCharacteristicsWithCacheModeAsync(
        BluetoothCacheMode, IAsyncOperation<IGattCharacteristicsResult*>**) override {
        return E_NOTIMPL;
    }
    // The GUID is passed by value, as the WinRT ABI does, and not by reference as in classic COM
    // calls taking REFIID. Changing it to a reference would alter the calling convention.
    HRESULT STDMETHODCALLTYPE
    GetCharacteristicsForUuidAsync(GUID, IAsyncOperation<IGattCharacteristicsResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetCharacteristicsForUuidWithCacheModeAsync(
        GUID, BluetoothCacheMode, IAsyncOperation<IGattCharacteristicsResult*>**) override {
        return E_NOTIMPL;
    }
    // Included services come back in the same result type as a device's own services, so one
    // result class can serve both discoveries.
    HRESULT STDMETHODCALLTYPE
    GetIncludedServicesAsync(IAsyncOperation<IGattDeviceServicesResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIncludedServicesWithCacheModeAsync(
        BluetoothCacheMode, IAsyncOperation<IGattDeviceServicesResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    GetIncludedServicesForUuidAsync(GUID, IAsyncOperation<IGattDeviceServicesResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIncludedServicesForUuidWithCacheModeAsync(
        GUID, BluetoothCacheMode, IAsyncOperation<IGattDeviceServicesResult*>**) override {
        return E_NOTIMPL;
    }
};
struct TStubIGattCharacteristicsResult : IGattCharacteristicsResult {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Characteristics(IVectorView<IGattCharacteristic*>**) override {
        return E_NOTIMPL;
    }
};
// Reading, writing and subscribing all start from this interface. The plain write methods yield a
// bare GattCommunicationStatus; the ATT error code behind a refused write is available only
// through the result objects of IGattCharacteristic3.
struct TStubIGattCharacteristic : IGattCharacteristic {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE GetDescriptors(GUID, IVectorView<IGattDescriptor*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_CharacteristicProperties(GattCharacteristicProperties*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ProtectionLevel(INT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ProtectionLevel(INT32) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_UserDescription(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Uuid(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_PresentationFormats(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadValueAsync(IAsyncOperation<IGattReadResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReadValueWithCacheModeAsync(BluetoothCacheMode,
                                                          IAsyncOperation<IGattReadResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE WriteValueAsync(IBuffer*, IAsyncOperation<GattCommunicationStatus>**) override {
        return E_NOTIMPL;
    }
    // The option selects a write with or without response. Only a write with response is
    // acknowledged by the device, so success without response says no more than that the system
    // took the value.
    HRESULT STDMETHODCALLTYPE WriteValueWithOptionAsync(IBuffer*, GattWriteOption,
                                                        IAsyncOperation<GattCommunicationStatus>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReadClientCharacteristicConfigurationDescriptorAsync(void**) override {
        return E_NOTIMPL;
    }
    // Subscribing takes two independent steps: add_ValueChanged registers the handler locally, and
    // this write tells the device to send. Registering first means that a notification sent right
    // after the write finds a handler. Unsubscribing likewise needs both the write of None and
    // remove_ValueChanged.
    HRESULT STDMETHODCALLTYPE WriteClientCharacteristicConfigurationDescriptorAsync(
        GattClientCharacteristicConfigurationDescriptorValue,
        IAsyncOperation<GattCommunicationStatus>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    add_ValueChanged(ITypedEventHandler<IGattCharacteristic*, IGattValueChangedEventArgs*>*,
                     EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_ValueChanged(EventRegistrationToken) override { return E_NOTIMPL; }
};
// An interface of its own, so it can be absent while IGattCharacteristic still answers, as
// FAKEBLE_NO_CHARACTERISTIC3 demands. A caller that does not get it loses the async descriptor
// discovery and the writes with a result object, and has to fall back on the methods of the first
// interface.
struct TStubIGattCharacteristic3 : IGattCharacteristic3 {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE GetDescriptorsAsync(IAsyncOperation<IGattDescriptorsResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDescriptorsWithCacheModeAsync(
        BluetoothCacheMode, IAsyncOperation<IGattDescriptorsResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE
    GetDescriptorsForUuidAsync(GUID, IAsyncOperation<IGattDescriptorsResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDescriptorsForUuidWithCacheModeAsync(
        GUID, BluetoothCacheMode, IAsyncOperation<IGattDescriptorsResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE WriteValueWithResultAsync(IBuffer*,
                                                        IAsyncOperation<IGattWriteResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE WriteValueWithResultAndOptionAsync(
        IBuffer*, GattWriteOption, IAsyncOperation<IGattWriteResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE WriteClientCharacteristicConfigurationDescriptorWithResultAsync(
        GattClientCharacteristicConfigurationDescriptorValue, IAsyncOperation<IGattWriteResult*>**) override {
        return E_NOTIMPL;
    }
};
struct TStubIGattReadResult : IGattReadResult {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Value(IBuffer**) override { return E_NOTIMPL; }
};
// The error code was added to read results in a second interface, unlike write results, which have
// it in their first. Code that reads must therefore query for this interface and cope with not
// getting it.
struct TStubIGattReadResult2 : IGattReadResult2 {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>**) override { return E_NOTIMPL; }
};
struct TStubIGattWriteResult : IGattWriteResult {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>**) override { return E_NOTIMPL; }
};
// The value arrives in the event itself, so a handler need not read the characteristic again, and
// two quick notifications keep their separate values.
struct TStubIGattValueChangedEventArgs : IGattValueChangedEventArgs {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_CharacteristicValue(IBuffer**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Timestamp(INT64*) override { return E_NOTIMPL; }
};
// The way to a GATT session: the id returned here is what IGattSessionStatics::FromDeviceIdAsync
// takes. A device without this interface can therefore give its caller no session, and no
// MaxPduSize either.
struct TStubIBluetoothLEDevice4 : IBluetoothLEDevice4 {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_BluetoothDeviceId(IInspectable**) override { return E_NOTIMPL; }
};
// A watcher hears extended advertisements only after this property is set to true. By the rule in
// fake_control.h, 31 bytes of data still fit an ordinary advertisement, while 32 make an extended
// one.
struct TStubIBluetoothLEAdvertisementWatcher2 : IBluetoothLEAdvertisementWatcher2 {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_AllowExtendedAdvertisements(boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AllowExtendedAdvertisements(boolean) override { return E_NOTIMPL; }
};
struct TStubIBluetoothLEAdvertisementReceivedEventArgs2 : IBluetoothLEAdvertisementReceivedEventArgs2 {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_BluetoothAddressType(INT32*) override { return E_NOTIMPL; }
    // Nullable because a packet need not state its transmit power. Zero could not mean "absent",
    // since 0 dBm is a valid level.
    HRESULT STDMETHODCALLTYPE get_TransmitPowerLevelInDBm(IReference<INT16>**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsAnonymous(boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsConnectable(boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsScannable(boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsDirected(boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsScanResponse(boolean*) override { return E_NOTIMPL; }
};
// One AD structure, split into its type and its payload; the length byte is not part of either.
// For example the bytes 02 01 06 give DataType 0x01 and a Data buffer of one byte, 06, because the
// length of 2 counts the type byte as well.
struct TStubIBluetoothLEAdvertisementDataSection : IBluetoothLEAdvertisementDataSection {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_DataType(BYTE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_DataType(BYTE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Data(IBuffer**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Data(IBuffer*) override { return E_NOTIMPL; }
};
struct TStubIGattSessionStatics : IGattSessionStatics {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE FromDeviceIdAsync(IInspectable*, IAsyncOperation<IGattSession*>**) override {
        return E_NOTIMPL;
    }
};
struct TStubIGattSession : IGattSession {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_DeviceId(IInspectable**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanMaintainConnection(boolean*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_MaintainConnection(boolean) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_MaintainConnection(boolean*) override { return E_NOTIMPL; }
    // The size is the ATT MTU, which includes the 3-byte header of a write or notification. At 23
    // a single packet thus carries 20 bytes of value; at 247 it carries 244.
    HRESULT STDMETHODCALLTYPE get_MaxPduSize(UINT16*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_SessionStatus(GattSessionStatus*) override { return E_NOTIMPL; }
    // The MTU is negotiated after connecting, so a size read early can become outdated. This event
    // is how a caller learns of the new one; its second argument carries no data, and the handler
    // has to read get_MaxPduSize again.
    HRESULT STDMETHODCALLTYPE add_MaxPduSizeChanged(ITypedEventHandler<IGattSession*, IInspectable*>*,
                                                    EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_MaxPduSizeChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_SessionStatusChanged(void*, EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_SessionStatusChanged(EventRegistrationToken) override {
        return E_NOTIMPL;
    }
};
struct TStubIGattDescriptorsResult : IGattDescriptorsResult {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Descriptors(IVectorView<IGattDescriptor*>**) override { return E_NOTIMPL; }
};
struct TStubIGattDescriptor : IGattDescriptor {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_ProtectionLevel(INT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ProtectionLevel(INT32) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Uuid(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadValueAsync(IAsyncOperation<IGattReadResult*>**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReadValueWithCacheModeAsync(BluetoothCacheMode,
                                                          IAsyncOperation<IGattReadResult*>**) override {
        return E_NOTIMPL;
    }
    // Yields only a status. The error code of a refused descriptor write needs IGattDescriptor2,
    // which is stubbed apart so that a descriptor can lack it.
    HRESULT STDMETHODCALLTYPE WriteValueAsync(IBuffer*, IAsyncOperation<GattCommunicationStatus>**) override {
        return E_NOTIMPL;
    }
};
struct TStubIGattDescriptor2 : IGattDescriptor2 {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE WriteValueWithResultAsync(IBuffer*,
                                                        IAsyncOperation<IGattWriteResult*>**) override {
        return E_NOTIMPL;
    }
};
// Close releases what an object holds before its last reference goes. A fake service has to
// override it, because FakeBle_OpenServices counts the services not yet closed and a failing Close
// closes nothing.
struct TStubIClosable : IClosable {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE Close() override { return E_NOTIMPL; }
};
// The control side of an async operation, reached by QueryInterface from the IAsyncOperation. Its
// Close has the same signature as IClosable::Close, so a class deriving from both stubs overrides
// both with one method.
struct TStubIAsyncInfo : IAsyncInfo {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE get_Id(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT*) override { return E_NOTIMPL; }
    // Cancel is a request: the operation still finishes through its completion handler, with the
    // status Canceled. An override must therefore see to that completion, or whoever waits for the
    // operation waits on.
    HRESULT STDMETHODCALLTYPE Cancel() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override { return E_NOTIMPL; }
};
// ActivateInstance creates an object of a runtime class that has a default constructor, such as
// the advertisement watcher. For classes reached only through their statics, E_NOTIMPL is the
// usual answer, so their factories can keep this body.
struct TStubIActivationFactory : IActivationFactory {
    PELORIN_FAKE_INSPECTABLE
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
};

}  // namespace pelorin::tests::fake_ble

namespace pelorin::platform::winrt::abi {
// Template arguments match exactly: the specialization for an interface does not apply to a type
// derived from it. Deriving from that specialization passes on its members, so the IID is written
// in one place only. These stand in the ABI namespace because a specialization belongs to the
// namespace of its template, and must be declared before code first uses TInterfaceId for the
// stub. A class derived from a stub is again a different type and does not inherit the mapping.
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIBluetoothAdapterStatics>
    : TInterfaceId<IBluetoothAdapterStatics> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIBluetoothAdapter> : TInterfaceId<IBluetoothAdapter> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIBluetoothLEDeviceStatics>
    : TInterfaceId<IBluetoothLEDeviceStatics> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIBluetoothLEDevice> : TInterfaceId<IBluetoothLEDevice> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIBluetoothLEDevice3> : TInterfaceId<IBluetoothLEDevice3> {
};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIBluetoothLEAdvertisementWatcher>
    : TInterfaceId<IBluetoothLEAdvertisementWatcher> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIBluetoothLEAdvertisementReceivedEventArgs>
    : TInterfaceId<IBluetoothLEAdvertisementReceivedEventArgs> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIBluetoothLEAdvertisement>
    : TInterfaceId<IBluetoothLEAdvertisement> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIBluetoothLEAdvertisementWatcherStoppedEventArgs>
    : TInterfaceId<IBluetoothLEAdvertisementWatcherStoppedEventArgs> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIGattDeviceServicesResult>
    : TInterfaceId<IGattDeviceServicesResult> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIGattDeviceService> : TInterfaceId<IGattDeviceService> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIGattDeviceService3> : TInterfaceId<IGattDeviceService3> {
};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIGattCharacteristicsResult>
    : TInterfaceId<IGattCharacteristicsResult> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIGattCharacteristic> : TInterfaceId<IGattCharacteristic> {
};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIGattCharacteristic3>
    : TInterfaceId<IGattCharacteristic3> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIGattReadResult> : TInterfaceId<IGattReadResult> {};
// Take care to pair a numbered stub with its own numbered interface. A mapping to IGattReadResult
// here would still compile, but a QueryInterface built on it would hand out this vtable under the
// wrong IID, and callers would land in the wrong methods.
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIGattReadResult2> : TInterfaceId<IGattReadResult2> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIGattWriteResult> : TInterfaceId<IGattWriteResult> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIGattValueChangedEventArgs>
    : TInterfaceId<IGattValueChangedEventArgs> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIBluetoothLEDevice4> : TInterfaceId<IBluetoothLEDevice4> {
};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIBluetoothLEAdvertisementWatcher2>
    : TInterfaceId<IBluetoothLEAdvertisementWatcher2> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIBluetoothLEAdvertisementReceivedEventArgs2>
    : TInterfaceId<IBluetoothLEAdvertisementReceivedEventArgs2> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIBluetoothLEAdvertisementDataSection>
    : TInterfaceId<IBluetoothLEAdvertisementDataSection> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIGattSessionStatics> : TInterfaceId<IGattSessionStatics> {
};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIGattSession> : TInterfaceId<IGattSession> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIGattDescriptorsResult>
    : TInterfaceId<IGattDescriptorsResult> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIGattDescriptor> : TInterfaceId<IGattDescriptor> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIGattDescriptor2> : TInterfaceId<IGattDescriptor2> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIClosable> : TInterfaceId<IClosable> {};
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIAsyncInfo> : TInterfaceId<IAsyncInfo> {};
// A new stub needs an entry here as well as its struct above; the struct alone compiles until
// something asks for its IID.
template <>
struct TInterfaceId<pelorin::tests::fake_ble::TStubIActivationFactory> : TInterfaceId<IActivationFactory> {};
}  // namespace pelorin::platform::winrt::abi
