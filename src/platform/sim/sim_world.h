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
#include <mutex>
#include <string>
#include <vector>

#include "pelorin64_sim.h"
#include "platform/bluetooth_le.h"

namespace pelorin::platform::sim {

class TSimManager;
class TSimDevice;
class TSimCharacteristic;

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

// Takes one firing of `fault` when it is armed (and, for faults with an
// argument, `arg` matches).
bool TakeFault(TFaults& faults, int fault, int arg = 0);

struct TWorldCharacteristic {
    TBluetoothUUID UUID;
    TBluetoothPropertyFlags Properties = 0;
    bool HasCccd = false;
    TBytes Value;  // what the peripheral holds; never null
    uint64_t WritesWithResponse = 0;
    uint64_t WritesWithoutResponse = 0;
    // Set while notifications are switched on: the radio's characteristic
    // that receives them and its device.
    std::shared_ptr<TSimCharacteristic> Subscriber;
    TSimDevice* SubscriberDevice = nullptr;
    // Where successful writes are echoed as notifications (-1: nowhere).
    int EchoService = -1;
    int EchoCharacteristic = -1;
};

struct TWorldService {
    TBluetoothUUID UUID;
    std::vector<std::shared_ptr<TWorldCharacteristic>> Characteristics;
};

struct TWorldPeripheral {
    TText Identifier;
    TText Name;
    int32_t Rssi = 0;
    uint32_t AdvertisingIntervalMs = 0;
    bool Advertising = true;
    bool Linked = false;
    bool Removed = false;  // taken out of the world by a reset
    std::vector<std::shared_ptr<TWorldService>> Services;
    TFaults Faults{};
    std::chrono::steady_clock::time_point NextAdvertisement{};
};

struct TWorld {
    std::mutex Mutex;
    bool AdapterPresent = true;
    std::vector<std::shared_ptr<TWorldPeripheral>> Peripherals;
    TFaults RadioFaults{};         // faults not tied to a peripheral (scan start, cancel)
    TSimManager* Radio = nullptr;  // the radio, once made
};

// The world; never destroyed.
TWorld& World();

// The following need World().Mutex held.

TWorldPeripheral* PeripheralAt(int peripheral);
TWorldService* ServiceAt(int peripheral, int service);
TWorldCharacteristic* CharacteristicAt(int peripheral, int service, int characteristic);
// The peripheral in the world now with that identifier, or null.
std::shared_ptr<TWorldPeripheral> PeripheralWithIdentifier(const TText& identifier);

// Switches off every subscription of the peripheral (its link went down).
void ClearSubscriptions(TWorldPeripheral& peripheral);
// Removes every peripheral and fault; the adapter is present again.
void ClearWorld();

// Bytes as an immutable value.
TBytes MakeBytes(const uint8_t* data, size_t count);
const TBytes& EmptyBytes();

}  // namespace pelorin::platform::sim
