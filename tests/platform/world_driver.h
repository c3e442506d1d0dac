// What the platform contract suite needs from a back end's test world: a
// way to script the peripherals around the radio. Each back end that runs
// the suite implements this interface over its own test world (the virtual
// radio's control functions, a mock of the system's Bluetooth service, ...)
// and instantiates the suite with a factory for it (contract_suite.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace pelorin::test {

using TByteVector = std::vector<uint8_t>;

class TWorldDriver {
   public:
    virtual ~TWorldDriver() = default;

    // Failures that a test makes the next operation of a peripheral meet.
    enum class TFailure {
        Unreachable,       // the next service discovery cannot reach the device
        ReadFails,         // the next read completes with a failure status
        WriteFails,        // the next write completes with a failure status
        SubscribeRefused,  // the device rejects the next configuration write
    };

    // Empties the world (no peripheral, no armed failure, adapter present).
    virtual void Reset() = 0;
    virtual void SetAdapterPresent(bool present) = 0;

    // Adds a peripheral that advertises once when a scan starts (or at once
    // when one is running) and again on each Advertise. `address` is 12
    // upper-case hex digits, the identifier the radio reports; `name` may be
    // empty (a nameless device). Returns the peripheral's number.
    virtual int AddPeripheral(const std::string& address, const std::string& name, int32_t rssi) = 0;
    // The advertised name from the next advertisement on.
    virtual void SetName(int peripheral, const std::string& name) = 0;
    // One advertisement now; true when a scan is running to receive it.
    virtual bool Advertise(int peripheral) = 0;
    // Off: the peripheral stops advertising and stays known to the system
    // (as one it is paired with): no scan hears it, an address still finds
    // it. On: it advertises again from the next scan.
    virtual void SetAdvertising(int peripheral, bool advertising) = 0;

    // GATT database: UUID text as "180D" or the full 36-character form;
    // properties as the platform's property bits. Return positions.
    virtual int AddService(int peripheral, const std::string& uuid) = 0;
    virtual int AddCharacteristic(int peripheral, int service, const std::string& uuid, uint8_t properties,
                                  bool has_cccd) = 0;
    // The value the peripheral holds.
    virtual void SetValue(int peripheral, int service, int characteristic, const TByteVector& value) = 0;
    virtual TByteVector Value(int peripheral, int service, int characteristic) = 0;
    // The peripheral notifies (or indicates) a new value; true when the
    // characteristic is subscribed.
    virtual bool Notify(int peripheral, int service, int characteristic, const TByteVector& value) = 0;
    // Writes the peripheral received with and without response.
    virtual int Writes(int peripheral, int service, int characteristic, bool with_response) = 0;
    virtual bool IsSubscribed(int peripheral, int service, int characteristic) = 0;

    // The link goes down or comes up without a request.
    virtual void DropLink(int peripheral) = 0;
    virtual void RestoreLink(int peripheral) = 0;

    // Arms a failure for the next operation of its kind; false when the
    // back end's world cannot script it.
    virtual bool FailNext(int peripheral, TFailure failure) = 0;

    // Waits until every event the radio has queued has been handled.
    virtual bool WaitIdle(std::chrono::milliseconds deadline) = 0;

    // Scripting that the advertising suite needs (contract_advertising.cpp);
    // a back end whose world cannot do it keeps these and does not run that
    // suite. The AD structures of the peripheral's following advertisements
    // and scan responses; one advertisement now that carries exactly `data`;
    // the ATT MTU its links reach.
    virtual bool SetAdvertisementData(int /*peripheral*/, const TByteVector& /*advertisement*/,
                                      const TByteVector& /*scan_response*/) {
        return false;
    }
    virtual bool AdvertiseData(int /*peripheral*/, const TByteVector& /*data*/, bool /*scan_response*/) {
        return false;
    }
    virtual bool SetMTU(int /*peripheral*/, uint16_t /*mtu*/) { return false; }
    // False for a radio that hands advertisement data over parsed into AD
    // structures, which the back end lays out again: the bytes then come
    // through up to the first malformed structure, not as sent.
    virtual bool PassesMalformedData() const { return true; }

    // Scripting that the descriptor suite needs (contract_descriptors.cpp);
    // a back end whose world cannot do it keeps these and does not run that
    // suite. Adds a descriptor holding `value` to a characteristic, after
    // the ones it has (its configuration descriptor first, when it has one);
    // answers the descriptor's position in the characteristic's list, or -1.
    virtual int AddDescriptor(int /*peripheral*/, int /*service*/, int /*characteristic*/,
                              const std::string& /*uuid*/, const TByteVector& /*value*/) {
        return -1;
    }
    // The value the peripheral holds for that descriptor.
    virtual TByteVector DescriptorValue(int /*peripheral*/, int /*service*/, int /*characteristic*/,
                                        int /*descriptor*/) {
        return {};
    }
};

// Makes a driver; the suite is instantiated with one per back end.
struct TWorldDriverFactory {
    std::string Name;
    std::function<std::unique_ptr<TWorldDriver>()> Make;
};

// Test names show the back end's name.
inline void PrintTo(const TWorldDriverFactory& factory, std::ostream* os) {
    *os << factory.Name;
}

}  // namespace pelorin::test
