// The air around the virtual radio: peripherals, their GATT databases and
// values, link states and armed faults.
//
// The world is process-global and exists before any radio: tests build it,
// then let the library make the radio. All of it, and the radio's own state,
// is guarded by World().Mutex, which is never held while an event is raised.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pelorin64_sim.h"
#include "platform/bluetooth_le.h"
#include "platform/thread_safety.h"

namespace pelorin::platform::sim {

class TSimManager;
class TSimDevice;
class TSimCharacteristic;
struct TWorldPeripheral;

// The advertisement a peripheral last sent and what it was made from, so
// that the next one is made again only when that changed (sim_advertising.cpp).
struct TAdvertisementCache {
    std::shared_ptr<const TScanResponse> Made;
    TText Name;
    size_t Services = 0;
    TBytes AdvertisementData;
    TBytes ScanResponseData;
    bool Connectable = true;
};

constexpr int FaultKinds = PELORIN_SIM_FAULT_CANCEL_RAISES + 1;

// One armed fault: fires for the next `Remaining` operations (-1: always),
// after `Skip` operations of its kind have passed and not before `From`.
struct TFault {
    int Remaining = 0;
    int Arg = 0;
    int Skip = 0;
    std::chrono::steady_clock::time_point From{};
};
using TFaults = std::array<TFault, FaultKinds>;

struct TWorld {
    // The world lock.
    TStdMutex Mutex;
    bool AdapterPresent GUARDED_BY(Mutex) = true;
    std::vector<std::shared_ptr<TWorldPeripheral>> Peripherals GUARDED_BY(Mutex);
    // Faults not tied to a peripheral (scan start, cancel).
    TFaults RadioFaults GUARDED_BY(Mutex){};
    TSimManager* Radio GUARDED_BY(Mutex) = nullptr;  // the radio, once made
};

// The world; never destroyed.
TWorld& World();
// Tells the analysis that the world lock is held, inside a lambda that runs
// under it (the analysis does not follow a lambda into its caller).
inline void WorldLockHeld() ASSERT_CAPABILITY(World().Mutex) {}

// Takes one firing of `fault` when it is armed (and, for faults with an
// argument, `arg` matches).
bool TakeFault(TFaults& faults, int fault, int arg = 0);

// A descriptor of a characteristic, other than its configuration descriptor
// (which TWorldCharacteristic::HasCccd stands for, its value being the
// subscription).
struct TWorldDescriptor {
    TBluetoothUUID UUID GUARDED_BY(World().Mutex);
    TBytes Value GUARDED_BY(World().Mutex);  // what the peripheral holds; never null
    uint64_t Writes GUARDED_BY(World().Mutex) = 0;
};

struct TWorldCharacteristic {
    TBluetoothUUID UUID GUARDED_BY(World().Mutex);
    TBluetoothPropertyFlags Properties GUARDED_BY(World().Mutex) = 0;
    bool HasCccd GUARDED_BY(World().Mutex) = false;
    TBytes Value GUARDED_BY(World().Mutex);  // what the peripheral holds; never null
    uint64_t WritesWithResponse GUARDED_BY(World().Mutex) = 0;
    uint64_t WritesWithoutResponse GUARDED_BY(World().Mutex) = 0;
    // Set while notifications are switched on: the radio's characteristic
    // that receives them and its device.
    std::shared_ptr<TSimCharacteristic> Subscriber GUARDED_BY(World().Mutex);
    std::shared_ptr<TSimDevice> SubscriberDevice GUARDED_BY(World().Mutex);
    // Where successful writes are echoed as notifications (-1: nowhere).
    int EchoService GUARDED_BY(World().Mutex) = -1;
    int EchoCharacteristic GUARDED_BY(World().Mutex) = -1;
    // The descriptors after the configuration descriptor, in handle order.
    std::vector<std::shared_ptr<TWorldDescriptor>> Descriptors GUARDED_BY(World().Mutex);
};

struct TWorldService {
    TBluetoothUUID UUID GUARDED_BY(World().Mutex);
    std::vector<std::shared_ptr<TWorldCharacteristic>> Characteristics GUARDED_BY(World().Mutex);
};

struct TWorldPeripheral {
    TText Identifier GUARDED_BY(World().Mutex);
    TText Name GUARDED_BY(World().Mutex);
    int32_t Rssi GUARDED_BY(World().Mutex) = 0;
    uint32_t AdvertisingIntervalMs GUARDED_BY(World().Mutex) = 0;
    bool Advertising GUARDED_BY(World().Mutex) = true;
    bool Linked GUARDED_BY(World().Mutex) = false;
    bool Removed GUARDED_BY(World().Mutex) = false;  // taken out of the world by a reset
    std::vector<std::shared_ptr<TWorldService>> Services GUARDED_BY(World().Mutex);
    TFaults Faults GUARDED_BY(World().Mutex){};
    std::chrono::steady_clock::time_point NextAdvertisement GUARDED_BY(World().Mutex){};
    // The AD structures of its advertisements and scan responses; null:
    // made from the services and the name (sim_advertising.h).
    TBytes AdvertisementData GUARDED_BY(World().Mutex);
    TBytes ScanResponseData GUARDED_BY(World().Mutex);
    bool Connectable GUARDED_BY(World().Mutex) = true;
    uint16_t Mtu GUARDED_BY(World().Mutex) = 23;  // the ATT MTU its links reach
    TAdvertisementCache Advertised GUARDED_BY(World().Mutex);
};

// By position in the world, or null.
TWorldPeripheral* PeripheralAt(int peripheral) REQUIRES(World().Mutex);
TWorldService* ServiceAt(int peripheral, int service) REQUIRES(World().Mutex);
TWorldCharacteristic* CharacteristicAt(int peripheral, int service, int characteristic)
    REQUIRES(World().Mutex);
// A descriptor by its position in the characteristic's list as the radio
// lists it (the configuration descriptor first, when there is one): null for
// none, and for the configuration descriptor, with `*configuration` set.
TWorldDescriptor* DescriptorAt(int peripheral, int service, int characteristic, int descriptor,
                               bool* configuration) REQUIRES(World().Mutex);
// The configuration descriptor's value: 01 00 while notifications are on,
// 02 00 while indications are on, 00 00 otherwise.
TBytes ConfigurationValue(const TWorldCharacteristic& characteristic) REQUIRES(World().Mutex);
// The peripheral in the world now with that identifier, or null.
std::shared_ptr<TWorldPeripheral> PeripheralWithIdentifier(const TText& identifier) REQUIRES(World().Mutex);

// Switches off every subscription of the peripheral (its link went down).
void ClearSubscriptions(TWorldPeripheral& peripheral) REQUIRES(World().Mutex);
// Removes every peripheral and fault; the adapter is present again.
void ClearWorld() REQUIRES(World().Mutex);

// Bytes as an immutable value.
TBytes MakeBytes(const uint8_t* data, size_t count);
const TBytes& EmptyBytes();

}  // namespace pelorin::platform::sim
