// The C control functions of the virtual radio (include/pelorin64_sim.h).
// They run on the calling thread (a test's or a host's) and change the world
// under the world lock; the events they cause are posted to the radio's
// threads. None of them lets an exception out; bad numbers and bad text
// answer 0 or -1.
#include <climits>
#include <cstring>

#include "pelorin64_sim.h"
#include "platform/platform_text.h"
#include "platform/radio_threads.h"
#include "platform/sim/sim_delivery.h"
#include "platform/sim/sim_device.h"
#include "platform/sim/sim_gatt.h"
#include "platform/sim/sim_manager.h"
#include "platform/sim/sim_world.h"
#include "platform/sim/world_driver.h"

using namespace pelorin::platform;
using namespace pelorin::platform::sim;

namespace {

// Runs `op` under the world lock; any failure answers `failed`. The
// operations say REQUIRES(World().Mutex), so the compiler checks what they
// touch.
template <class TOp>
auto Locked(decltype(std::declval<TOp>()()) failed, TOp op) noexcept -> decltype(op()) {
    // The lock is taken inside the try, so a failure to lock answers `failed` as well. Whatever
    // `op` changed before it threw stays changed.
    try {
        pelorin::TLock lock(World().Mutex);
        return op();
    } catch (...) {
        return failed;
    }
}

// Counters and sizes are wider than the int the C functions answer with: 3000000000 becomes
// 2147483647 instead of a negative number that would read as a failure.
int ClampToInt(uint64_t n) {
    return n > uint64_t(INT_MAX) ? INT_MAX : int(n);
}

// Hands out the owning pointer, which the radio's calls take, and null for an index outside the
// list.
std::shared_ptr<TWorldPeripheral> SharedPeripheralAt(int peripheral) REQUIRES(World().Mutex) {
    if (peripheral < 0 || size_t(peripheral) >= World().Peripherals.size()) return nullptr;
    return World().Peripherals[size_t(peripheral)];
}

}  // namespace

extern "C" {

// The driver is stopped first and without the world lock. A failure there is swallowed, so the
// world is cleared all the same. The lambda's 0 only gives Locked a value to return.
void PELORIN_CALL PelorinSim_Reset(void) {
    try {
        StopWorldDriver(true);
    } catch (...) {
    }
    Locked(0, []() REQUIRES(World().Mutex) {
        ClearWorld();
        return 0;
    });
}

void PELORIN_CALL PelorinSim_SetAdapterPresent(int present) {
    Locked(0, [&]() REQUIRES(World().Mutex) {
        World().AdapterPresent = present != 0;
        return 0;
    });
}

int PELORIN_CALL PelorinSim_PlatformExists(void) {
    return TBluetoothLEManager::Exists() ? 1 : 0;
}

int PELORIN_CALL PelorinSim_WaitIdle(uint32_t deadline_ms) {
    // Waits without the world lock, so queued work that needs the lock can still finish. A 0
    // stands for a passed deadline and for a failure alike.
    try {
        return WaitForIdle(deadline_ms) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Answers the peripheral's position in the world's list, which the other functions take as
// `peripheral`: the first one added is 0. A null name leaves the peripheral nameless, while a null
// identifier is refused.
int PELORIN_CALL PelorinSim_AddPeripheral(const char* identifier, const char* name, int32_t rssi,
                                          uint32_t advertising_interval_ms) {
    if (identifier == nullptr) return -1;
    return Locked(-1, [&]() REQUIRES(World().Mutex) {
        // Keeps the new index within an int.
        if (World().Peripherals.size() >= size_t(INT_MAX)) return -1;
        auto p = std::make_shared<TWorldPeripheral>();
        p->Identifier = Utf8ToText(identifier);
        if (name != nullptr) p->Name = Utf8ToText(name);
        p->Rssi = rssi;
        p->AdvertisingIntervalMs = advertising_interval_ms;
        World().Peripherals.push_back(p);
        // The peripheral is already listed when the radio hears of it, and the lock is held across
        // both steps. Without a radio it is only listed.
        if (World().Radio != nullptr) World().Radio->PeripheralAppearedLocked(p);
        return int(World().Peripherals.size() - 1);
    });
}

int PELORIN_CALL PelorinSim_SetName(int peripheral, const char* name) {
    return Locked(0, [&]() REQUIRES(World().Mutex) {
        auto* p = PeripheralAt(peripheral);
        if (p == nullptr) return 0;
        // A null name clears it. The cached advertisement is compared by name, so the next one
        // made no longer matches and is built again.
        p->Name = name != nullptr ? Utf8ToText(name) : TText();
        return 1;
    });
}

// Takes UTF-16 units as they are, with no check of surrogates, so a test can set a name with an
// unpaired one; a generated scan response then carries U+FFFD in its place.
int PELORIN_CALL PelorinSim_SetNameUnits(int peripheral, const uint16_t* units, size_t count) {
    if (units == nullptr && count > 0) return 0;
    return Locked(0, [&]() REQUIRES(World().Mutex) {
        auto* p = PeripheralAt(peripheral);
        if (p == nullptr) return 0;
        p->Name.assign(count, u'\0');
        for (size_t i = 0; i < count; ++i) p->Name[i] = char16_t(units[i]);
        return 1;
    });
}

int PELORIN_CALL PelorinSim_SetRssi(int peripheral, int32_t rssi) {
    return Locked(0, [&]() REQUIRES(World().Mutex) {
        auto* p = PeripheralAt(peripheral);
        if (p == nullptr) return 0;
        p->Rssi = rssi;
        return 1;
    });
}

int PELORIN_CALL PelorinSim_Advertise(int peripheral) {
    // A single advertisement is a burst of one, so both calls share the same checks and answers.
    return PelorinSim_AdvertiseBurst(peripheral, 1);
}

int PELORIN_CALL PelorinSim_AdvertiseBurst(int peripheral, uint32_t count) {
    return Locked(0, [&]() REQUIRES(World().Mutex) {
        auto p = SharedPeripheralAt(peripheral);
        auto* radio = World().Radio;
        // Unlike the setters, this needs a radio: with none there is nobody to deliver to, and the
        // answer is 0 even for a known peripheral.
        if (!p || radio == nullptr) return 0;
        return radio->AdvertiseLocked(p, count) ? 1 : 0;
    });
}

int PELORIN_CALL PelorinSim_SetAdvertising(int peripheral, int advertising) {
    return Locked(0, [&]() REQUIRES(World().Mutex) {
        auto p = SharedPeripheralAt(peripheral);
        if (!p) return 0;
        const bool was = p->Advertising;
        p->Advertising = advertising != 0;
        // Only the change from off to on is announced; switching on a peripheral that already
        // advertises tells the radio nothing new.
        if (!was && p->Advertising && World().Radio != nullptr) World().Radio->PeripheralAppearedLocked(p);
        return 1;
    });
}

// Answers the index of the service within its peripheral. A UUID may be added twice: each gets an
// index of its own, while a generated advertisement lists the UUID once.
int PELORIN_CALL PelorinSim_AddService(int peripheral, const char* uuid) {
    if (uuid == nullptr) return -1;
    const auto parsed = ParseUUID(uuid);
    if (!parsed) return -1;
    return Locked(-1, [&]() REQUIRES(World().Mutex) {
        auto* p = PeripheralAt(peripheral);
        if (p == nullptr || p->Services.size() >= size_t(INT_MAX)) return -1;
        auto s = std::make_shared<TWorldService>();
        s->UUID = *parsed;
        p->Services.push_back(std::move(s));
        return int(p->Services.size() - 1);
    });
}

int PELORIN_CALL PelorinSim_AddCharacteristic(int peripheral, int service, const char* uuid,
                                              uint32_t properties, int has_cccd) {
    // The properties must fit in 8 bits, so 0x100 is refused here instead of being cut by the cast
    // further down.
    if (uuid == nullptr || properties > 0xFFu) return -1;
    const auto parsed = ParseUUID(uuid);
    if (!parsed) return -1;
    return Locked(-1, [&]() REQUIRES(World().Mutex) {
        auto* s = ServiceAt(peripheral, service);
        if (s == nullptr || s->Characteristics.size() >= size_t(INT_MAX)) return -1;
        auto c = std::make_shared<TWorldCharacteristic>();
        c->UUID = *parsed;
        c->Properties = TBluetoothPropertyFlags(properties);
        c->HasCccd = has_cccd != 0;
        // The value starts as empty bytes and not as null, because PelorinSim_GetValue
        // dereferences it without a check.
        c->Value = EmptyBytes();
        s->Characteristics.push_back(std::move(c));
        return int(s->Characteristics.size() - 1);
    });
}

int PELORIN_CALL PelorinSim_AddDescriptor(int peripheral, int service, int characteristic, const char* uuid,
                                          const uint8_t* value, size_t count) {
    if (uuid == nullptr || (value == nullptr && count > 0) || count > 512) return -1;
    const auto parsed = ParseUUID(uuid);
    // The configuration descriptor cannot be added by hand; a characteristic gets it through
    // `has_cccd` of PelorinSim_AddCharacteristic.
    if (!parsed || *parsed == ConfigurationDescriptorUUID) return -1;
    // The bytes are allocated before the lock is taken and so outside Locked's own catch, which is
    // why this function needs a try of its own.
    try {
        auto bytes = MakeBytes(value, count);
        return Locked(-1, [&]() REQUIRES(World().Mutex) {
            auto* c = CharacteristicAt(peripheral, service, characteristic);
            // One less than the usual limit, because the index answered below can be one higher
            // than the position in the list.
            if (c == nullptr || c->Descriptors.size() >= size_t(INT_MAX - 1)) return -1;
            auto d = std::make_shared<TWorldDescriptor>();
            d->UUID = *parsed;
            d->Value = std::move(bytes);
            c->Descriptors.push_back(std::move(d));
            // With a configuration descriptor the first one added answers 1, which leaves 0 for
            // the configuration descriptor; without it the first one answers 0.
            return int(c->Descriptors.size()) - (c->HasCccd ? 0 : 1);
        });
    } catch (...) {
        return -1;
    }
}

// Copies at most `capacity` bytes but answers the full size: a value of 20 bytes with room for 8
// copies 8 and answers 20. A null `out` only asks for the size.
int PELORIN_CALL PelorinSim_GetDescriptorValue(int peripheral, int service, int characteristic,
                                               int descriptor, uint8_t* out, size_t capacity) {
    return Locked(-1, [&]() REQUIRES(World().Mutex) {
        bool configuration = false;
        auto* d = DescriptorAt(peripheral, service, characteristic, descriptor, &configuration);
        TBytes value;
        // The configuration descriptor has no stored value of its own; its bytes are worked out
        // from the characteristic, so the flag is tested before `d`.
        if (configuration)
            value = ConfigurationValue(*CharacteristicAt(peripheral, service, characteristic));
        else if (d != nullptr)
            value = d->Value;
        else
            return -1;
        if (out != nullptr && !value->empty())
            std::memcpy(out, value->data(), std::min(capacity, value->size()));
        return ClampToInt(value->size());
    });
}

int PELORIN_CALL PelorinSim_DescriptorWriteCount(int peripheral, int service, int characteristic,
                                                 int descriptor) {
    return Locked(-1, [&]() REQUIRES(World().Mutex) {
        bool configuration = false;
        auto* d = DescriptorAt(peripheral, service, characteristic, descriptor, &configuration);
        // Writes to the configuration descriptor are not counted here. It answers 0, which still
        // tells it from a descriptor that does not exist, at -1.
        if (configuration) return 0;
        return d != nullptr ? ClampToInt(d->Writes) : -1;
    });
}

int PELORIN_CALL PelorinSim_SetValue(int peripheral, int service, int characteristic, const uint8_t* data,
                                     size_t count) {
    if (data == nullptr && count > 0) return 0;
    try {
        auto value = MakeBytes(data, count);
        return Locked(0, [&]() REQUIRES(World().Mutex) {
            auto* c = CharacteristicAt(peripheral, service, characteristic);
            if (c == nullptr) return 0;
            // Replaces the value without telling a subscriber; PelorinSim_Notify does both.
            c->Value = std::move(value);
            return 1;
        });
    } catch (...) {
        return 0;
    }
}

int PELORIN_CALL PelorinSim_SetEcho(int peripheral, int service, int characteristic, int notify_service,
                                    int notify_characteristic) {
    return Locked(0, [&]() REQUIRES(World().Mutex) {
        auto* c = CharacteristicAt(peripheral, service, characteristic);
        // Both ends must exist already, and both belong to the same peripheral, since only one
        // peripheral index is given. The target is kept as indices, which stay valid because
        // services are only ever added.
        if (c == nullptr || CharacteristicAt(peripheral, notify_service, notify_characteristic) == nullptr)
            return 0;
        c->EchoService = notify_service;
        c->EchoCharacteristic = notify_characteristic;
        return 1;
    });
}

int PELORIN_CALL PelorinSim_Notify(int peripheral, int service, int characteristic, const uint8_t* data,
                                   size_t count) {
    if (data == nullptr && count > 0) return 0;
    try {
        auto value = MakeBytes(data, count);
        return Locked(0, [&]() REQUIRES(World().Mutex) {
            auto* c = CharacteristicAt(peripheral, service, characteristic);
            if (c == nullptr) return 0;
            // Stored before the move below gives `value` away. The new value stays even when the
            // answer is 0 because there is no radio or it did not take the notification.
            c->Value = value;
            auto* radio = World().Radio;
            return radio != nullptr && radio->NotifyLocked(*c, std::move(value)) ? 1 : 0;
        });
    } catch (...) {
        return 0;
    }
}

// Sends `count` notifications holding the numbers from `first` upward, each as 4 bytes with the
// lowest first: 258 goes out as 02 01 00 00.
int PELORIN_CALL PelorinSim_NotifySequence(int peripheral, int service, int characteristic, uint32_t first,
                                           uint32_t count) {
    try {
        std::shared_ptr<TSimCharacteristic> target;
        std::shared_ptr<TSimDevice> device;
        TSimManager* radio = nullptr;
        const int known = Locked(0, [&]() REQUIRES(World().Mutex) {
            auto* c = CharacteristicAt(peripheral, service, characteristic);
            if (c == nullptr) return 0;
            if (count > 0) {
                // Unsigned arithmetic wraps: a `first` of 0xFFFFFFFF with a count of 2 ends at 0,
                // as the numbers posted below do. A count of 0 leaves the value alone.
                const uint32_t last = first + count - 1;
                const uint8_t bytes[4] = {uint8_t(last), uint8_t(last >> 8), uint8_t(last >> 16),
                                          uint8_t(last >> 24)};
                c->Value = MakeBytes(bytes, 4);
            }
            radio = World().Radio;
            // The subscriber and its device are copied out as owning pointers, so they stay alive
            // for the posting, which runs after the lock is released.
            target = c->Subscriber;
            device = c->SubscriberDevice;
            return 1;
        });
        // Without a subscriber nothing is posted and the answer is 0, although the characteristic
        // already holds the last number.
        if (known == 0 || !target || radio == nullptr) return 0;
        radio->Deliveries().PostMany(count, [&](size_t i) {
            const uint32_t n = first + uint32_t(i);
            const uint8_t bytes[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
            return TDelivery{device, target, MakeBytes(bytes, 4)};
        });
        return 1;
    } catch (...) {
        return 0;
    }
}

int PELORIN_CALL PelorinSim_GetValue(int peripheral, int service, int characteristic, uint8_t* out,
                                     size_t capacity) {
    return Locked(-1, [&]() REQUIRES(World().Mutex) {
        auto* c = CharacteristicAt(peripheral, service, characteristic);
        if (c == nullptr) return -1;
        // An empty value answers 0 and an unknown characteristic -1, so the two can be told apart.
        // As with descriptors, the size answered is not cut to `capacity`.
        const auto& v = *c->Value;
        if (out != nullptr && !v.empty()) std::memcpy(out, v.data(), std::min(capacity, v.size()));
        return ClampToInt(v.size());
    });
}

int PELORIN_CALL PelorinSim_WriteCount(int peripheral, int service, int characteristic, int with_response) {
    return Locked(-1, [&]() REQUIRES(World().Mutex) {
        auto* c = CharacteristicAt(peripheral, service, characteristic);
        if (c == nullptr) return -1;
        // The two kinds of write are counted apart, and any non-zero `with_response` picks the
        // acknowledged ones.
        return ClampToInt(with_response != 0 ? c->WritesWithResponse : c->WritesWithoutResponse);
    });
}

int PELORIN_CALL PelorinSim_IsSubscribed(int peripheral, int service, int characteristic) {
    return Locked(0, [&]() REQUIRES(World().Mutex) {
        auto* c = CharacteristicAt(peripheral, service, characteristic);
        // An unknown characteristic answers 0, the same as one without a subscriber.
        return c != nullptr && c->Subscriber ? 1 : 0;
    });
}

int PELORIN_CALL PelorinSim_IsLinked(int peripheral) {
    return Locked(0, [&]() REQUIRES(World().Mutex) {
        auto* p = PeripheralAt(peripheral);
        return p != nullptr && p->Linked ? 1 : 0;
    });
}

int PELORIN_CALL PelorinSim_DropLink(int peripheral) {
    return Locked(0, [&]() REQUIRES(World().Mutex) {
        auto* p = PeripheralAt(peripheral);
        if (p == nullptr) return 0;
        // The answer is 1 for any known peripheral, whether or not it was linked before.
        DropLinkLocked(*p);
        return 1;
    });
}

int PELORIN_CALL PelorinSim_RestoreLink(int peripheral) {
    return Locked(0, [&]() REQUIRES(World().Mutex) {
        auto* p = PeripheralAt(peripheral);
        if (p == nullptr) return 0;
        // As with the drop, 1 says only that the peripheral exists, not that a link came back.
        RestoreLinkLocked(*p);
        return 1;
    });
}

int PELORIN_CALL PelorinSim_InjectFault(int peripheral, int fault, int arg, int times) {
    // The number is used as an index into the fault table below, so anything outside the known
    // range is refused before the lock is taken.
    if (fault < PELORIN_SIM_FAULT_UNREACHABLE || fault > PELORIN_SIM_FAULT_CANCEL_RAISES) return 0;
    // A count of 0 would inject nothing and is refused; -1 is the one negative count let through.
    if (times == 0 || times < -1) return 0;
    return Locked(0, [&]() REQUIRES(World().Mutex) {
        TFaults* faults = nullptr;
        // Scan and cancel faults belong to the radio, so `peripheral` is not looked at for them
        // and may be any number. Every other fault needs a known peripheral. A new fault replaces
        // an earlier one of the same kind.
        if (fault == PELORIN_SIM_FAULT_SCAN_RAISES || fault == PELORIN_SIM_FAULT_CANCEL_RAISES) {
            faults = &World().RadioFaults;
        } else {
            auto* p = PeripheralAt(peripheral);
            if (p == nullptr) return 0;
            faults = &p->Faults;
        }
        (*faults)[size_t(fault)] = TFault{times, arg};
        return 1;
    });
}

void PELORIN_CALL PelorinSim_ClearFaults(void) {
    Locked(0, []() REQUIRES(World().Mutex) {
        // Resets the radio's own table as well as each peripheral's, since a fault may sit in
        // either.
        World().RadioFaults = {};
        for (auto& p : World().Peripherals) p->Faults = {};
        return 0;
    });
}

}  // extern "C"
