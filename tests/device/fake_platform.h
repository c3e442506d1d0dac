// A hand-driven platform device for tests that need an exact order of
// platform events, names the virtual radio cannot give (blank, long, split
// surrogates), or failures at a chosen point of a service build. Requests are
// recorded and complete only when the test says so, on the test's thread;
// everything here runs on that one thread.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/bluetooth_le.h"

namespace pelorin::test {

using platform::TBluetoothGattCharacteristic;
using platform::TBluetoothGattCharacteristicList;
using platform::TBluetoothGattDescriptor;
using platform::TBluetoothGattDescriptorList;
using platform::TBluetoothGattService;
using platform::TBluetoothGattServiceList;
using platform::TBluetoothLEDevice;
using platform::TBluetoothPropertyFlags;
using platform::TBluetoothUUID;
using platform::TBytes;
using platform::TText;

// Builds an in-memory GATT tree and a device over it, with which a test plays the platform's part.
// The test fills a TFakeGatt with services, characteristics and descriptors; DiscoverServices then
// publishes that tree and raises its event inside the call. Requests answer true and, for reads
// and writes, leave a pointer in a public list; by default completion events come from the test,
// through RaiseValue or the event members. Parents own their children through shared pointers and
// children refer back by plain reference, so the database has to outlive the device and whatever
// uses it.
inline TBytes Bytes(std::vector<uint8_t> v) {
    return std::make_shared<const std::vector<uint8_t>>(std::move(v));
}

// A stored value with a fixed identity. SetValue swaps the shared pointer and leaves the old bytes
// alone, so someone still holding an earlier value keeps it unchanged.
class TFakeDescriptor : public TBluetoothGattDescriptor {
   public:
    TFakeDescriptor(TBluetoothGattCharacteristic& characteristic, TBluetoothUUID uuid, TText name)
        : FCharacteristic(characteristic), FUUID(uuid), FName(std::move(name)) {}
    TBluetoothUUID UUID() const override { return FUUID; }
    TText UUIDName() const override { return FName; }
    TBluetoothGattCharacteristic& GetCharacteristic() const override { return FCharacteristic; }
    TBytes GetValue() const override { return FValue; }
    void SetValue(TBytes value) override { FValue = std::move(value); }

   private:
    // A plain reference to the owner: the characteristic holds this descriptor in its list, so an
    // owning pointer back would keep both alive for good.
    TBluetoothGattCharacteristic& FCharacteristic;
    TBluetoothUUID FUUID;
    TText FName;
    // Starts as an empty array, not as null, so GetValue can be dereferenced before anything is
    // set.
    TBytes FValue = Bytes({});
};

class TFakeCharacteristic : public TBluetoothGattCharacteristic {
   public:
    TFakeCharacteristic(TBluetoothGattService& service, TBluetoothUUID uuid, TText name,
                        TBluetoothPropertyFlags properties)
        : FService(service), FUUID(uuid), FName(std::move(name)), FProperties(properties) {}
    TBluetoothUUID UUID() const override { return FUUID; }
    TText UUIDName() const override { return FName; }
    TBluetoothPropertyFlags Properties() const override { return FProperties; }
    TBluetoothGattService& GetService() const override { return FService; }
    TBytes GetValue() const override { return FValue; }
    void SetValue(TBytes value) override { FValue = std::move(value); }
    // Raises on each call while DescriptorsRaise is set and works again as soon as it is cleared,
    // so a test can fail one fetch and let the next succeed. The list itself is kept throughout.
    std::shared_ptr<const TBluetoothGattDescriptorList> Descriptors() override {
        if (DescriptorsRaise) throw platform::EBluetoothError("descriptors fetch failed");
        return FDescriptors;
    }

    // Adds to a copy and then swaps the copy in, so a list handed out earlier does not grow: a
    // caller holding one entry still sees one while the next call to Descriptors returns two. The
    // returned reference stays good because the new list owns the descriptor.
    TFakeDescriptor& AddDescriptor(TBluetoothUUID uuid, TText name = {}) {
        auto list = std::make_shared<TBluetoothGattDescriptorList>(*FDescriptors);
        auto d = std::make_shared<TFakeDescriptor>(*this, uuid, std::move(name));
        list->push_back(d);
        FDescriptors = std::move(list);
        return *d;
    }
    bool DescriptorsRaise = false;

   private:
    TBluetoothGattService& FService;
    TBluetoothUUID FUUID;
    TText FName;
    TBluetoothPropertyFlags FProperties;
    TBytes FValue = Bytes({});
    // Points to an empty list from the start, because AddDescriptor copies what it points to.
    std::shared_ptr<const TBluetoothGattDescriptorList> FDescriptors =
        std::make_shared<TBluetoothGattDescriptorList>();
};

class TFakeService : public TBluetoothGattService {
   public:
    TFakeService(TBluetoothUUID uuid, TText name) : FUUID(uuid), FName(std::move(name)) {}
    TBluetoothUUID UUID() const override { return FUUID; }
    TText UUIDName() const override { return FName; }
    // Raises while the flag from SetFetchRaises is on, which lets a test break the build of a
    // service table at a chosen service.
    std::shared_ptr<const TBluetoothGattCharacteristicList> Characteristics() override {
        if (FFetchRaises) throw platform::EBluetoothError("characteristics fetch failed");
        return FCharacteristics;
    }

    // Copies and swaps as AddDescriptor does. The new characteristic is built with a reference to
    // this service, so the service must stay at its address; TFakeGatt holds each one behind a
    // shared pointer for that.
    TFakeCharacteristic& Add(TBluetoothUUID uuid, TText name = {}, TBluetoothPropertyFlags properties = 0) {
        auto list = std::make_shared<TBluetoothGattCharacteristicList>(*FCharacteristics);
        auto c = std::make_shared<TFakeCharacteristic>(*this, uuid, std::move(name), properties);
        list->push_back(c);
        FCharacteristics = std::move(list);
        return *c;
    }
    // The cast holds because Add is the one place that fills the list, and it creates nothing but
    // TFakeCharacteristic. `i` is not range-checked and must be below the number added.
    TFakeCharacteristic& At(size_t i) const {
        return static_cast<TFakeCharacteristic&>(*(*FCharacteristics)[i]);
    }
    void SetFetchRaises(bool raises) { FFetchRaises = raises; }

   private:
    TBluetoothUUID FUUID;
    TText FName;
    bool FFetchRaises = false;
    std::shared_ptr<const TBluetoothGattCharacteristicList> FCharacteristics =
        std::make_shared<TBluetoothGattCharacteristicList>();
};

// A GATT database: services in order.
class TFakeGatt {
   public:
    // Growing the vector moves the shared pointers, not the services, so references returned
    // earlier stay valid.
    TFakeService& Add(TBluetoothUUID uuid, TText name = {}) {
        auto s = std::make_shared<TFakeService>(uuid, std::move(name));
        FServices.push_back(s);
        return *s;
    }
    TFakeService& At(size_t i) const { return static_cast<TFakeService&>(*FServices[i]); }
    const TBluetoothGattServiceList& List() const { return FServices; }

   private:
    TBluetoothGattServiceList FServices;
};

// A device over a TFakeGatt. DiscoverServices publishes the database and
// raises OnServicesDiscovered; reads and writes are queued until the test
// completes them.
class TFakeDevice : public TBluetoothLEDevice {
   public:
    // Keeps a reference, not a copy: services added later are found by the next DiscoverServices,
    // and `gatt` must outlive the device.
    explicit TFakeDevice(TFakeGatt& gatt) : FGatt(gatt) {}

    TText DeviceName() const override { return u"fake"; }
    TText Identifier() const override { return u"0000000000FA"; }
    int32_t LastRSSI() const override { return -40; }
    std::shared_ptr<const TBluetoothGattServiceList> Services() const override { return FServices; }

    // Publishes first and raises second, so a handler that calls Services() already sees the new
    // list. The list is a copy but its services are shared: a service added to the database
    // afterwards needs another discovery, while a characteristic added to a published service
    // shows at once.
    bool DiscoverServices() override {
        FServices = std::make_shared<const TBluetoothGattServiceList>(FGatt.List());
        OnServicesDiscovered.Raise(*this, *FServices);
        return true;
    }
    // Answers true and raises nothing.
    bool Disconnect() override { return true; }
    bool ReadCharacteristic(TBluetoothGattCharacteristic& c) override {
        auto& own = static_cast<TFakeCharacteristic&>(c);
        // Recorded before the optional completion, so a handler running inside the Raise already
        // finds this read in the list.
        Reads.push_back(&own);
        if (CompleteReadsAtOnce) OnCharacteristicRead.Raise(*this, own, platform::GattSuccess);
        return true;
    }
    bool WriteCharacteristic(TBluetoothGattCharacteristic& c) override {
        Writes.push_back(&static_cast<TFakeCharacteristic&>(c));
        return true;
    }
    // Accepted but not recorded, so a test can't tell from this device that it was called.
    bool SetCharacteristicNotification(TBluetoothGattCharacteristic&, bool) override { return true; }
    // Descriptor requests are taken, whatever the descriptor, and recorded.
    bool ReadDescriptor(TBluetoothGattDescriptor& d) override {
        DescriptorReads.push_back(&static_cast<TFakeDescriptor&>(d));
        return true;
    }
    bool WriteDescriptor(TBluetoothGattDescriptor& d) override {
        DescriptorWrites.push_back(&static_cast<TFakeDescriptor&>(d));
        return true;
    }

    // The platform's value event for `c`, with `value` stored first (none:
    // the value is left as it was).
    void RaiseValue(TFakeCharacteristic& c, std::optional<std::vector<uint8_t>> value,
                    platform::TBluetoothGattStatus status = platform::GattSuccess) {
        // No value and an empty one differ: nullopt leaves the stored bytes in place, while an
        // empty vector replaces them with nothing. Storing comes before the event, so the handler
        // reads the new value.
        if (value) c.SetValue(Bytes(std::move(*value)));
        OnCharacteristicRead.Raise(*this, c, status);
    }

    // Raise each read's completion inside ReadCharacteristic itself, as a
    // platform may.
    bool CompleteReadsAtOnce = false;
    // These lists hold requests in the order made, with an entry for each repeat. The pointers own
    // nothing, and the device does not remove entries when a request completes.
    std::vector<TFakeCharacteristic*> Reads;
    std::vector<TFakeCharacteristic*> Writes;
    std::vector<TFakeDescriptor*> DescriptorReads;
    std::vector<TFakeDescriptor*> DescriptorWrites;

   private:
    TFakeGatt& FGatt;
    // An empty list until the first discovery, so Services() returns something that can be
    // dereferenced even then.
    std::shared_ptr<const TBluetoothGattServiceList> FServices =
        std::make_shared<const TBluetoothGattServiceList>();
};

// UUIDs for fake databases: a 128-bit UUID made from two small numbers.
inline TBluetoothUUID FakeUUID(uint32_t a, uint16_t b = 0) {
    // The arguments fill the first two fields and the rest is fixed: FakeUUID(10) is
    // 0000000A-0000-4000-8000-000000000001. Different pairs therefore give different UUIDs.
    return {a, b, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
}

}  // namespace pelorin::test
