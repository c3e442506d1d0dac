/*
 * Scripts the virtual radio for the contract suite by forwarding the world-driver interface to the
 * radio's C control functions. The driver object has no fields: peripherals live in the radio's
 * own world and are addressed by the numbers that the Add methods return, so these must be called
 * first and their results passed on. C++ arguments become C ones on the way (text to char
 * pointers, vectors to pointer and length, bool to 0 or 1). The factory at the end hands out
 * drivers behind the interface, so the class itself can stay private to this file.
 */
#include "sim_world_driver.h"

#include "pelorin64_sim.h"

namespace pelorin::test {

namespace {

class TSimWorldDriver final : public TWorldDriver {
   public:
    void Reset() override { PelorinSim_Reset(); }
    void SetAdapterPresent(bool present) override { PelorinSim_SetAdapterPresent(present ? 1 : 0); }
    int AddPeripheral(const std::string& address, const std::string& name, int32_t rssi) override {
        return PelorinSim_AddPeripheral(address.c_str(), name.c_str(), rssi, 0);
    }
    void SetName(int peripheral, const std::string& name) override {
        PelorinSim_SetName(peripheral, name.c_str());
    }
    // Compares with 1 instead of converting to bool, because a negative result such as -1 would
    // convert to true.
    bool Advertise(int peripheral) override { return PelorinSim_Advertise(peripheral) == 1; }
    void SetAdvertising(int peripheral, bool advertising) override {
        PelorinSim_SetAdvertising(peripheral, advertising ? 1 : 0);
    }
    int AddService(int peripheral, const std::string& uuid) override {
        return PelorinSim_AddService(peripheral, uuid.c_str());
    }
    int AddCharacteristic(int peripheral, int service, const std::string& uuid, uint8_t properties,
                          bool has_cccd) override {
        return PelorinSim_AddCharacteristic(peripheral, service, uuid.c_str(), properties, has_cccd ? 1 : 0);
    }
    void SetValue(int peripheral, int service, int characteristic, const TByteVector& value) override {
        PelorinSim_SetValue(peripheral, service, characteristic, value.data(), value.size());
    }
    // Asks for the length first with a null buffer of size 0, then calls again to fill a vector of
    // that length. A value of no bytes and a failed lookup both come back as an empty vector.
    TByteVector Value(int peripheral, int service, int characteristic) override {
        const int n = PelorinSim_GetValue(peripheral, service, characteristic, nullptr, 0);
        // Has to come before the cast: a negative result turned into size_t would ask for an
        // enormous vector.
        if (n <= 0) return {};
        TByteVector out(static_cast<size_t>(n));
        PelorinSim_GetValue(peripheral, service, characteristic, out.data(), out.size());
        return out;
    }
    bool Notify(int peripheral, int service, int characteristic, const TByteVector& value) override {
        return PelorinSim_Notify(peripheral, service, characteristic, value.data(), value.size()) == 1;
    }
    int Writes(int peripheral, int service, int characteristic, bool with_response) override {
        return PelorinSim_WriteCount(peripheral, service, characteristic, with_response ? 1 : 0);
    }
    bool IsSubscribed(int peripheral, int service, int characteristic) override {
        return PelorinSim_IsSubscribed(peripheral, service, characteristic) == 1;
    }
    void DropLink(int peripheral) override { PelorinSim_DropLink(peripheral); }
    void RestoreLink(int peripheral) override { PelorinSim_RestoreLink(peripheral); }
    bool FailNext(int peripheral, TFailure failure) override {
        int fault = 0;
        // Has no default, so a compiler that checks enum coverage can point out a new TFailure
        // that is not mapped here.
        switch (failure) {
            case TFailure::Unreachable:
                fault = PELORIN_SIM_FAULT_UNREACHABLE;
                break;
            case TFailure::ReadFails:
                fault = PELORIN_SIM_FAULT_READ_FAILS;
                break;
            case TFailure::WriteFails:
                fault = PELORIN_SIM_FAULT_WRITE_FAILS;
                break;
            case TFailure::SubscribeRefused:
                fault = PELORIN_SIM_FAULT_SUBSCRIBE_REFUSED;
                break;
        }
        return PelorinSim_InjectFault(peripheral, fault, 0, 1) == 1;
    }
    // The deadline is narrowed to 32 bits, so it must be zero or more and fit in them: 5000 ms
    // passes as 5000, but -1 ms would become 4294967295.
    bool WaitIdle(std::chrono::milliseconds deadline) override {
        return PelorinSim_WaitIdle(uint32_t(deadline.count())) == 1;
    }
    bool SetAdvertisementData(int peripheral, const TByteVector& advertisement,
                              const TByteVector& scan_response) override {
        // data() of an empty vector may be null, so this byte lends its address; the length passed
        // with it is still 0.
        const uint8_t none = 0;  // not null: an empty list is data too
        // True needs both calls to succeed. If the advertisement is refused, && skips the scan
        // response, which then stays as it was.
        return PelorinSim_SetAdvertisementData(peripheral,
                                               advertisement.empty() ? &none : advertisement.data(),
                                               advertisement.size(), 1) == 1 &&
               PelorinSim_SetScanResponse(peripheral, scan_response.empty() ? &none : scan_response.data(),
                                          scan_response.size()) == 1;
    }
    bool AdvertiseData(int peripheral, const TByteVector& data, bool scan_response) override {
        return PelorinSim_AdvertiseData(peripheral, data.data(), data.size(), scan_response ? 1 : 0) == 1;
    }
    bool SetMTU(int peripheral, uint16_t mtu) override { return PelorinSim_SetMTU(peripheral, mtu) == 1; }
    int AddDescriptor(int peripheral, int service, int characteristic, const std::string& uuid,
                      const TByteVector& value) override {
        return PelorinSim_AddDescriptor(peripheral, service, characteristic, uuid.c_str(), value.data(),
                                        value.size());
    }
    // Works in two calls like Value. A descriptor without bytes and one that does not exist both
    // give an empty vector.
    TByteVector DescriptorValue(int peripheral, int service, int characteristic, int descriptor) override {
        const int n =
            PelorinSim_GetDescriptorValue(peripheral, service, characteristic, descriptor, nullptr, 0);
        if (n <= 0) return {};
        TByteVector out(static_cast<size_t>(n));
        PelorinSim_GetDescriptorValue(peripheral, service, characteristic, descriptor, out.data(),
                                      out.size());
        return out;
    }
};

}  // namespace

// Make builds a new driver on each call, but they share the radio's one world, so a test that
// needs an empty world has to call Reset.
TWorldDriverFactory SimWorldDriverFactory() {
    return {"VirtualRadio", [] { return std::make_unique<TSimWorldDriver>(); }};
}

}  // namespace pelorin::test
