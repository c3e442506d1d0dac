// The Bluetooth LE framework that the library is written against.
//
// Every radio back end (src/platform/<radio>/) implements these classes. The
// comments state what the library relies on: that is the contract every
// back end honours, and tests/platform checks it against each of them.
//
// "Raises" means throws EBluetoothError (platform_error.h). Events are
// one-handler slots (event_slot.h); a back end raises them without holding
// any lock of its own that a handler could need, and catches whatever a
// handler throws on the back end's own threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_slot.h"
#include "platform/platform_error.h"
#include "platform/thread_safety.h"

namespace pelorin::platform {

// UTF-16 text, as the library keeps it.
using TText = std::u16string;

// A 128-bit UUID, laid out like the Windows GUID structure.
struct TBluetoothUUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};
    friend bool operator==(const TBluetoothUUID&, const TBluetoothUUID&) = default;
};

// The standard 16-bit UUID `short_uuid` in Bluetooth Base UUID form.
constexpr TBluetoothUUID BluetoothUUID16(uint16_t short_uuid) {
    return {short_uuid, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
}

// Members of a characteristic's property set; bit n of TBluetoothPropertyFlags
// is member n.
enum class TBluetoothProperty : uint8_t {
    Broadcast = 0,
    ExtendedProps = 1,
    Notify = 2,
    Indicate = 3,
    Read = 4,
    Write = 5,
    WriteNoResponse = 6,
    SignedWrite = 7,
};
using TBluetoothPropertyFlags = uint8_t;
constexpr TBluetoothPropertyFlags PropertyBit(TBluetoothProperty p) {
    return uint8_t(1u << uint8_t(p));
}
constexpr bool HasProperty(TBluetoothPropertyFlags set, TBluetoothProperty p) {
    return (set & PropertyBit(p)) != 0;
}

// Outcome of a read or write: 0 for success; 257 is the generic failure.
// Some stacks pass Attribute Protocol error codes as they stand.
using TBluetoothGattStatus = uint16_t;
constexpr TBluetoothGattStatus GattSuccess = 0;
constexpr TBluetoothGattStatus GattFailure = 257;

enum class TBluetoothConnectionState : uint8_t { Disconnected = 0, Connected = 1 };

// A characteristic value: immutable bytes shared by reference. A new value
// replaces the old array; an array is never changed in place, so a holder of
// a reference may use the bytes for as long as it keeps it.
using TBytes = std::shared_ptr<const std::vector<uint8_t>>;

// One advertisement as the radio received it, for the length of the event
// that passes it. `Data` holds the AD structures (length, type, bytes) of
// the advertisement, then from `ScanResponseAt` on those of its scan
// response, as the radio passed them on (they may be malformed); null or
// empty when the radio gave none.
struct TScanResponse {
    static constexpr int32_t NoTxPower = 127;
    TBytes Data;
    size_t ScanResponseAt = 0;
    int32_t TxPower = NoTxPower;  // dBm, or NoTxPower
    bool Connectable = false;
    bool HasScanResponse = false;  // Data holds scan response bytes
    bool Extended = false;         // an extended advertisement
};

// The write a request sends: a write request (answered by the device) or a
// write command.
enum class TBluetoothWriteType : uint8_t { WithResponse, WithoutResponse };
// The type WriteCharacteristic uses for a characteristic with `properties`.
constexpr TBluetoothWriteType DefaultWriteType(TBluetoothPropertyFlags properties) {
    return HasProperty(properties, TBluetoothProperty::WriteNoResponse) ? TBluetoothWriteType::WithoutResponse
                                                                        : TBluetoothWriteType::WithResponse;
}

// Why an operation failed, as the radio told it.
struct TFailureReason {
    std::string Text;      // UTF-8: the radio's name of the error and its message
    int64_t Code = 0;      // the radio's own code (a Windows HRESULT or status); 0: none
    uint8_t AttError = 0;  // the Attribute Protocol error code the radio named; 0: none
};

class TBluetoothLEDevice;
class TBluetoothGattService;
class TBluetoothGattCharacteristic;
class TBluetoothGattDescriptor;

// Lists are immutable snapshots: a back end replaces a list, never changes
// one that it has handed out. A device list holds its devices.
using TBluetoothLEDeviceList = std::vector<std::shared_ptr<TBluetoothLEDevice>>;
using TBluetoothGattServiceList = std::vector<std::shared_ptr<TBluetoothGattService>>;
using TBluetoothGattCharacteristicList = std::vector<std::shared_ptr<TBluetoothGattCharacteristic>>;
using TBluetoothGattDescriptorList = std::vector<std::shared_ptr<TBluetoothGattDescriptor>>;

// The Client Characteristic Configuration descriptor: SetCharacteristicNotification
// writes it; WriteDescriptor is never asked to.
constexpr TBluetoothUUID ConfigurationDescriptorUUID = BluetoothUUID16(0x2902);

// The largest Bluetooth device address (48 bits).
constexpr uint64_t LargestAddress = 0xFFFFFFFFFFFFu;

// The longest value a characteristic or descriptor holds (512 bytes).
constexpr uint64_t MaxAttributeValueLength = 512;

class TBluetoothGattDescriptor {
   public:
    virtual ~TBluetoothGattDescriptor() = default;

    virtual TBluetoothUUID UUID() const = 0;
    // The standard Bluetooth SIG name of the UUID, or empty.
    virtual TText UUIDName() const = 0;
    // The characteristic that holds this descriptor; alive as long as this is.
    virtual TBluetoothGattCharacteristic& GetCharacteristic() const = 0;

    // The value last read or written; possibly empty, never null.
    virtual TBytes GetValue() const = 0;
    // Replaces the value (the next WriteDescriptor sends it).
    virtual void SetValue(TBytes value) = 0;
};

class TBluetoothGattCharacteristic {
   public:
    virtual ~TBluetoothGattCharacteristic() = default;

    virtual TBluetoothUUID UUID() const = 0;
    // The standard Bluetooth SIG name of the UUID, or empty.
    virtual TText UUIDName() const = 0;
    virtual TBluetoothPropertyFlags Properties() const = 0;
    // The service that holds this characteristic; alive as long as this is.
    virtual TBluetoothGattService& GetService() const = 0;

    // The value last read, notified or written; possibly empty, never null.
    virtual TBytes GetValue() const = 0;
    // Replaces the value (the next WriteCharacteristic sends it).
    virtual void SetValue(TBytes value) = 0;

    // The characteristic's descriptors in the device's order (handle order),
    // the configuration descriptor included. Only while the device's link is
    // open: the first call fetches them from the device, blocking, and may
    // raise; later calls return the same list. A back end that cannot reach
    // descriptors answers an empty list.
    virtual std::shared_ptr<const TBluetoothGattDescriptorList> Descriptors() {
        static const auto none = std::make_shared<const TBluetoothGattDescriptorList>();
        return none;
    }
};

class TBluetoothGattService {
   public:
    virtual ~TBluetoothGattService() = default;

    virtual TBluetoothUUID UUID() const = 0;
    virtual TText UUIDName() const = 0;
    // The service's characteristics in a stable order. The first call fetches
    // them from the device, blocking, and may raise; later calls return the
    // same list.
    virtual std::shared_ptr<const TBluetoothGattCharacteristicList> Characteristics() = 0;
};

// A device is held by reference: a back end makes each one as a shared
// object, and whoever keeps a device beyond the event that handed it over
// takes a hold with shared_from_this() inside that event or from another
// holder (the library's device object holds its platform device for its
// whole life). Events that a back end queues hold the device they name.
class TBluetoothLEDevice : public std::enable_shared_from_this<TBluetoothLEDevice> {
   public:
    virtual ~TBluetoothLEDevice() = default;

    // The advertised name, or empty while none is known (it may become known
    // with a later advertisement).
    virtual TText DeviceName() const = 0;
    // Hexadecimal text: the 48-bit device address as 12 upper-case digits.
    virtual TText Identifier() const = 0;
    // dBm of the latest advertisement.
    virtual int32_t LastRSSI() const = 0;
    // The services of the last discovery, in discovery order; empty before.
    virtual std::shared_ptr<const TBluetoothGattServiceList> Services() const = 0;

    // Runs the whole service discovery on the calling thread, opening the
    // link as needed. Replaces Services. When it produced a service list it
    // raises OnServicesDiscovered with that list on this thread before it
    // returns. A failed discovery raises (unreachable), or ends without the
    // event, or raises the event with an empty list.
    virtual bool DiscoverServices() = 0;
    // Closes the link and returns; raises no event itself. Requests fail
    // (raise) until the next DiscoverServices.
    virtual bool Disconnect() = 0;

    // Returns at once, or raises when the request cannot be issued. Later
    // raises OnCharacteristicRead once on a worker thread: status 0 with the
    // bytes read stored as the value, or a failure status with the value left
    // as it was.
    virtual bool ReadCharacteristic(TBluetoothGattCharacteristic& characteristic) = 0;
    // Writes the value last set (without response when the characteristic has
    // WriteNoResponse, with response otherwise). Returns at once, or raises;
    // later raises OnCharacteristicWrite once on a worker thread.
    virtual bool WriteCharacteristic(TBluetoothGattCharacteristic& characteristic) = 0;
    // The same with the type given. A back end that cannot choose the type
    // writes only the type WriteCharacteristic would use and raises for the
    // other, so that no write of another type goes out.
    virtual bool WriteCharacteristicAs(TBluetoothGattCharacteristic& characteristic,
                                       TBluetoothWriteType type) {
        if (type != DefaultWriteType(characteristic.Properties()))
            throw EBluetoothError("the radio cannot choose the write type");
        return WriteCharacteristic(characteristic);
    }
    // Stores `value` as the value and writes it with `type`, as one step:
    // what goes out is `value` even when a read answered or a value notified
    // meanwhile replaces the stored value. Returns and raises as
    // WriteCharacteristicAs.
    bool WriteCharacteristicValue(TBluetoothGattCharacteristic& characteristic, TBytes value,
                                  TBluetoothWriteType type) {
        characteristic.SetValue(value);
        return SendCharacteristicValue(characteristic, std::move(value), type);
    }
    // A descriptor of this device's table, read or written like a
    // characteristic: returns at once, or raises when the request cannot be
    // issued; later raises OnDescriptorRead (status 0 with the bytes read
    // stored as the value, or a failure status with the value left as it
    // was) or OnDescriptorWrite (of the value last set) once on a worker
    // thread. Requests to one descriptor go out in the order issued. A back
    // end that cannot reach descriptors raises.
    virtual bool ReadDescriptor(TBluetoothGattDescriptor& /*descriptor*/) {
        throw EBluetoothError("the radio cannot read descriptors");
    }
    virtual bool WriteDescriptor(TBluetoothGattDescriptor& /*descriptor*/) {
        throw EBluetoothError("the radio cannot write descriptors");
    }
    // Stores `value` as the descriptor's value and writes it, as one step (as
    // WriteCharacteristicValue).
    bool WriteDescriptorValue(TBluetoothGattDescriptor& descriptor, TBytes value) {
        descriptor.SetValue(value);
        return SendDescriptorValue(descriptor, std::move(value));
    }
    // The ATT MTU of the open link; 0 while none is open or while the back
    // end does not know it. Any thread.
    virtual uint16_t MTU() const { return 0; }
    // Writes the configuration descriptor (notify if the characteristic has
    // Notify, else indicate; neither when switching off) and blocks until the
    // device answers: true on success. False at once when the characteristic
    // can neither notify nor indicate or has no configuration descriptor. May
    // raise. Once on, every notified or indicated value is stored as the
    // value and raises OnCharacteristicRead with status 0 on the delivery
    // thread, in the order the device sent them.
    virtual bool SetCharacteristicNotification(TBluetoothGattCharacteristic& characteristic, bool enable) = 0;

    // Why the last read or write that this device completed with a failure
    // status, or the last configuration write it refused (false from
    // SetCharacteristicNotification), failed: the back end stores it before
    // it raises the event or answers. Empty text: the radio told nothing.
    // Any thread.
    TFailureReason LastFailure() const {
        TLock lock(FFailureMutex);
        return FLastFailure;
    }

    // Link status changes, on a thread of the back end's own.
    TEventSlot<TBluetoothLEDevice&> OnConnect;
    TEventSlot<TBluetoothLEDevice&> OnDisconnect;
    // On the thread inside DiscoverServices; the list is the new Services.
    TEventSlot<TBluetoothLEDevice&, const TBluetoothGattServiceList&> OnServicesDiscovered;
    TEventSlot<TBluetoothLEDevice&, TBluetoothGattCharacteristic&, TBluetoothGattStatus> OnCharacteristicRead;
    TEventSlot<TBluetoothLEDevice&, TBluetoothGattCharacteristic&, TBluetoothGattStatus>
        OnCharacteristicWrite;
    TEventSlot<TBluetoothLEDevice&, TBluetoothGattDescriptor&, TBluetoothGattStatus> OnDescriptorRead;
    TEventSlot<TBluetoothLEDevice&, TBluetoothGattDescriptor&, TBluetoothGattStatus> OnDescriptorWrite;

   protected:
    // For the back end: the reason LastFailure answers from now on.
    void NoteFailure(TFailureReason reason) {
        TLock lock(FFailureMutex);
        FLastFailure = std::move(reason);
    }

    // Writes `value` as WriteCharacteristicAs (or WriteDescriptor) writes the
    // value last set. A back end that sends the value it is given overrides
    // these and writes the value last set through them; the defaults write
    // the value last set.
    virtual bool SendCharacteristicValue(TBluetoothGattCharacteristic& characteristic, TBytes /*value*/,
                                         TBluetoothWriteType type) {
        return WriteCharacteristicAs(characteristic, type);
    }
    virtual bool SendDescriptorValue(TBluetoothGattDescriptor& descriptor, TBytes /*value*/) {
        return WriteDescriptor(descriptor);
    }

   private:
    mutable TMutex FFailureMutex;  // held for a copy only
    TFailureReason FLastFailure GUARDED_BY(FFailureMutex);
};

class TBluetoothLEAdapter {
   public:
    virtual ~TBluetoothLEAdapter() = default;
};

class TBluetoothLEManager {
   public:
    virtual ~TBluetoothLEManager() = default;

    // The process-wide manager, made on first use by the linked back end.
    static TBluetoothLEManager& Current();
    // True once Current has made the manager.
    static bool Exists();
    // Frees the process-wide manager if no thread of it is running; called
    // when the library is unloaded. Never joins a thread.
    static void ReleaseAtUnload();

    // The adapter; raises when no radio is present. Owned by the manager.
    virtual TBluetoothLEAdapter& CurrentAdapter() = 0;
    // Connected exactly when a radio is present.
    virtual TBluetoothConnectionState ConnectionState() = 0;
    // A request to switch the radio on; the answer means nothing.
    virtual bool EnableBluetooth() = 0;

    // Starts a scan that ends by itself after `timeout_ms` (0xFFFFFFFF: no
    // limit) and then raises OnDiscoveryEnd on the run's timer thread.
    // Forgets the previous run's device list; a run still going is replaced
    // and ends without an event. Raises without a radio. Advertisements raise
    // OnDiscoverLEDevice on a worker thread while that slot is assigned, once
    // per advertisement received, with its data (or null when the radio
    // passes none) valid for the event. With `filter_uuids` not empty, only
    // devices that advertise one of those services (in a service UUID list
    // or with service data) are seen by the run. When the end of the previous run is being
    // raised on another thread, waits until it has been (except inside an
    // event handler, which may be what that end is waiting for).
    virtual bool StartDiscovery(uint32_t timeout_ms, const std::vector<TBluetoothUUID>* filter_uuids,
                                bool force_connect) = 0;
    // The same, answering the run's number: runs are numbered in the order
    // they were started, from 1. When `number` is not null, the number is
    // stored there as the run becomes the one going on, before any event of
    // it can be raised.
    virtual uint64_t StartRun(uint32_t timeout_ms, const std::vector<TBluetoothUUID>* filter_uuids,
                              std::atomic<uint64_t>* number) = 0;
    // Ends the scan at once and raises OnDiscoveryEnd on the calling thread
    // before it returns, with the devices seen so far; the run's time-out then
    // raises nothing more. False when no run is going; when its time-out's
    // end is being raised on another thread, first waits until it has been
    // (except inside an event handler).
    virtual bool CancelDiscovery() = 0;
    // Ends `run` without an event (its devices are dropped), but only while
    // it is the run going on: never a later one. False otherwise.
    virtual bool EndRun(uint64_t run) = 0;

    // The device at the 48-bit Bluetooth `address` (the number the
    // identifier's digits spell), without a run: the object the radio hands
    // out for it (the same one a scan hands out while something holds it),
    // or null when the radio neither knows it nor finds it (and for an
    // address above LargestAddress). May block while
    // the radio looks for it, never beyond a bounded scan. Raises without a
    // radio. On a host's thread or inside an event handler. A radio that
    // cannot look for a device by its address finds none.
    virtual std::shared_ptr<TBluetoothLEDevice> DeviceFromAddress(uint64_t /*address*/) { return nullptr; }

    // Called when the last library manager goes away: stops the back end's
    // threads and joins them, except the calling thread and threads that are
    // raising an event (they end by themselves once their handler returns,
    // and a later Quiesce joins them). They start again on demand. Never
    // called from the unload path.
    virtual void Quiesce() = 0;
    // True while any thread of the back end is alive.
    virtual bool HasRunningThreads() const = 0;

    // The same device object is handed out again whenever the device is seen
    // while something holds it or while it was seen lately. A back end
    // forgets a device that nothing else holds, that has no link open and
    // that it has not seen for a while (device_cache.h): a device seen again
    // after that is a new object.
    TEventSlot<TBluetoothLEManager&, TBluetoothLEDevice&, int32_t, const TScanResponse*> OnDiscoverLEDevice;
    // Each device whose advertisement was received in the run, once, in the
    // order of its first advertisement; the run's list holds them until the
    // event has returned.
    TEventSlot<TBluetoothLEManager&, const TBluetoothLEDeviceList&> OnDiscoveryEnd;
};

// Made by the linked back end; exactly one back end is linked into a library.
std::unique_ptr<TBluetoothLEManager> CreatePlatformManager();

}  // namespace pelorin::platform
