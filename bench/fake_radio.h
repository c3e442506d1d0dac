// A minimal platform for the benchmarks: devices with a fixed name and
// identifier, and a GATT database built once. Nothing here takes a lock or
// allocates on the paths the benchmarks time, except what the platform
// interface itself asks for (names and identifiers are returned by value),
// so the figures are the library's cost plus that of the interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bluetooth_le.h"

namespace pelorin::bench {

using platform::TBluetoothGattCharacteristic;
using platform::TBluetoothGattCharacteristicList;
using platform::TBluetoothGattService;
using platform::TBluetoothGattServiceList;
using platform::TBluetoothLEDevice;
using platform::TBluetoothPropertyFlags;
using platform::TBluetoothUUID;
using platform::TBytes;
using platform::TText;

// A 128-bit UUID of the benchmark's own, made from two small numbers.
inline TBluetoothUUID BenchUUID(uint32_t a, uint16_t b = 0) {
    return {a, b, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBE, 0x4C}};
}

// The platform's identifier of device number `n`: 12 upper-case hex digits.
inline TText BenchIdentifier(uint64_t n) {
    const uint64_t address = 0xC0DE00000000ull + n;
    TText text(12, u'0');
    for (int i = 0; i < 12; ++i) text[size_t(11 - i)] = u"0123456789ABCDEF"[(address >> (4 * i)) & 0xF];
    return text;
}

class TBenchCharacteristic : public TBluetoothGattCharacteristic {
   public:
    TBenchCharacteristic(TBluetoothGattService& service, TBluetoothUUID uuid,
                         TBluetoothPropertyFlags properties)
        : FService(service), FUUID(uuid), FProperties(properties) {}
    TBluetoothUUID UUID() const override { return FUUID; }
    TText UUIDName() const override { return {}; }
    TBluetoothPropertyFlags Properties() const override { return FProperties; }
    TBluetoothGattService& GetService() const override { return FService; }
    TBytes GetValue() const override { return FValue; }
    void SetValue(TBytes value) override { FValue = std::move(value); }

   private:
    TBluetoothGattService& FService;
    TBluetoothUUID FUUID;
    TBluetoothPropertyFlags FProperties;
    TBytes FValue = std::make_shared<const std::vector<uint8_t>>();
};

class TBenchService : public TBluetoothGattService {
   public:
    // `characteristics` characteristics that can be read and notify, with
    // UUIDs unique within the database.
    TBenchService(uint32_t position, uint32_t characteristics) : FUUID(BenchUUID(0x1000 + position)) {
        auto list = std::make_shared<TBluetoothGattCharacteristicList>();
        for (uint32_t c = 0; c < characteristics; ++c)
            list->push_back(std::make_shared<TBenchCharacteristic>(
                *this, BenchUUID(0x5000 + c, uint16_t(position)), 0x14));
        FCharacteristics = std::move(list);
    }
    TBluetoothUUID UUID() const override { return FUUID; }
    TText UUIDName() const override { return {}; }
    std::shared_ptr<const TBluetoothGattCharacteristicList> Characteristics() override {
        return FCharacteristics;
    }
    TBenchCharacteristic& At(size_t i) const {
        return static_cast<TBenchCharacteristic&>(*(*FCharacteristics)[i]);
    }
    size_t Count() const { return FCharacteristics->size(); }

   private:
    TBluetoothUUID FUUID;
    std::shared_ptr<const TBluetoothGattCharacteristicList> FCharacteristics;
};

// A device with a fixed name and identifier over a database of `services` x
// `characteristics` (none by default). DiscoverServices raises
// OnServicesDiscovered with the list made here, so a connect allocates
// nothing of the platform's.
class TBenchDevice : public TBluetoothLEDevice {
   public:
    TBenchDevice(TText name, TText identifier, uint32_t services = 0, uint32_t characteristics = 0)
        : FName(std::move(name)), FIdentifier(std::move(identifier)) {
        auto list = std::make_shared<TBluetoothGattServiceList>();
        for (uint32_t s = 0; s < services; ++s)
            list->push_back(std::make_shared<TBenchService>(s, characteristics));
        FServices = std::move(list);
    }

    TText DeviceName() const override { return FName; }
    TText Identifier() const override { return FIdentifier; }
    int32_t LastRSSI() const override { return -50; }
    std::shared_ptr<const TBluetoothGattServiceList> Services() const override { return FServices; }

    bool DiscoverServices() override {
        OnServicesDiscovered.Raise(*this, *FServices);
        return true;
    }
    bool Disconnect() override { return true; }
    bool ReadCharacteristic(TBluetoothGattCharacteristic&) override { return true; }
    bool WriteCharacteristic(TBluetoothGattCharacteristic&) override { return true; }
    bool SetCharacteristicNotification(TBluetoothGattCharacteristic&, bool) override { return true; }

    TBenchService& Service(size_t i) const { return static_cast<TBenchService&>(*(*FServices)[i]); }
    // The last characteristic of the last service.
    TBenchCharacteristic& Last() const {
        const TBenchService& s = Service(FServices->size() - 1);
        return s.At(s.Count() - 1);
    }

   private:
    TText FName;
    TText FIdentifier;
    std::shared_ptr<const TBluetoothGattServiceList> FServices;
};

}  // namespace pelorin::bench
