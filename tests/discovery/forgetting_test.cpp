// A host that scans a room for hours, in which phones and sensors change
// their private address: the virtual radio forgets the devices of old
// addresses that nothing holds, and keeps every device a handle, a link or
// the running run's list still needs. Hours pass on the radio's sighting
// clock, not on the wall.
#include <cstdio>
#include <string>
#include <vector>

#include "device/host_recorder.h"
#include "discovery_fixture.h"
#include "platform/device_cache.h"
#include "support/sim_radio_probe.h"

namespace pelorin::test {
namespace {

using namespace std::chrono_literals;

// Long enough for a device unseen since before it to go at the next sweep.
constexpr auto PastTheAge = platform::DeviceForgetAge + platform::DeviceSweepInterval;

// A room of peripherals that change their address together: Rotate silences
// the current addresses and brings as many peripherals under new ones.
class TRotatingRoom {
   public:
    explicit TRotatingRoom(int size) : FSize(size) { Rotate(); }

    void Rotate() {
        for (int p : FPeripherals) PelorinSim_SetAdvertising(p, 0);
        FPeripherals.clear();
        FAddresses.clear();
        ++FPeriod;
        for (int i = 0; i < FSize; ++i) {
            char address[16];
            std::snprintf(address, sizeof address, "%04X%08X", unsigned(FPeriod), unsigned(i));
            FPeripherals.push_back(PelorinSim_AddPeripheral(address, "Phone", -60, 0));
            FAddresses.emplace_back(address);
        }
    }
    const std::vector<std::string>& Addresses() const { return FAddresses; }

   private:
    const int FSize;
    int FPeriod = 0;
    std::vector<int> FPeripherals;
    std::vector<std::string> FAddresses;
};

class Forgetting : public TDiscoveryTest {
   protected:
    // One background run of `manager` in which every advertising peripheral
    // advertises once; the records of its end callback.
    static std::vector<TUE_dev_rec> Scan(TPelorin* manager, TRunRecorder& host) {
        const size_t ends = host.EndCount();
        EXPECT_EQ(BLEmanager_StartDiscoveryInBackground(manager, &host, Forever, nullptr), 1u);
        EXPECT_TRUE(Idle());
        EXPECT_EQ(BLEmanager_StopDiscovery(manager), 1u);
        const auto seen = host.Ends();
        if (seen.size() != ends + 1) {
            ADD_FAILURE() << "the run did not end once";
            return {};
        }
        return seen.back().Filled;
    }
    std::vector<TUE_dev_rec> Scan() { return Scan(Manager, Host); }
};

TEST_F(Forgetting, DevicesOfOldAddressesGoOnceNothingHoldsThemAndTheyWentUnseenForTheAge) {
    TRotatingRoom room(8);
    const auto first = room.Addresses();
    ASSERT_EQ(Scan().size(), 8u);
    room.Rotate();
    PassTime(platform::DeviceForgetAge / 2);
    // This start frees the first run's device objects; the radio still keeps
    // the devices, which it saw a minute ago.
    ASSERT_EQ(Scan().size(), 8u);
    EXPECT_EQ(RadioDevicesKept(first), 8u);
    PassTime(PastTheAge);
    ASSERT_EQ(Scan().size(), 8u);
    EXPECT_EQ(RadioDevicesKept(first), 0u);
    EXPECT_EQ(RadioDevicesKept(room.Addresses()), 8u);
}

TEST_F(Forgetting, AHeldDeviceStaysAndStillConnectsAndReadsAfterHoursUnseen) {
    // A battery sensor that a second manager lists once; then it falls silent.
    const int sensor = PelorinSim_AddPeripheral("00000000BEEF", "Sensor", -50, 0);
    const int battery = PelorinSim_AddService(sensor, "180F");
    ASSERT_EQ(PelorinSim_AddCharacteristic(sensor, battery, "2A19", PELORIN_PROP_READ, 0), 0);
    const uint8_t level = 77;
    ASSERT_EQ(PelorinSim_SetValue(sensor, battery, 0, &level, 1), 1);
    TPelorin* keeper = BLEmanager_create();
    ASSERT_NE(keeper, nullptr);
    TRunRecorder keeper_host;
    keeper_host.Assign(keeper);
    const auto listed = Scan(keeper, keeper_host);
    ASSERT_EQ(listed.size(), 1u);
    PelorinSim_SetAdvertising(sensor, 0);
    const auto platform_device = RadioDevice("00000000BEEF");

    // Three hours of scanning by the other manager, the room's addresses
    // changing every quarter of an hour.
    TRotatingRoom room(4);
    for (int quarter = 0; quarter < 12; ++quarter) {
        ASSERT_EQ(Scan().size(), 4u);
        PassTime(15min);
        room.Rotate();
    }
    ASSERT_EQ(Scan().size(), 4u);
    ASSERT_FALSE(platform_device.expired());
    EXPECT_EQ(RadioDevice("00000000BEEF").lock(), platform_device.lock()) << "a listed device was forgotten";

    TRecorder device_host;
    TSharedBLEdevice* const device = listed[0].DevRef;
    device_host.Register(device);
    ASSERT_EQ(BLEdevice_Connect(device, &device_host), 1u);
    ASSERT_EQ(BLEdevice_Read(device, 0x0000), 1u);
    ASSERT_TRUE(device_host.WaitFor(TKind::Read));
    EXPECT_EQ(device_host.Of(TKind::Read).at(0).Bytes, std::vector<uint8_t>{77});
    BLEmanager_free(keeper);
}

TEST_F(Forgetting, ADeviceSeenAgainAfterItWasForgottenIsANewObjectReportedAsAnyOther) {
    const int returning = PelorinSim_AddPeripheral("0000000000F1", "Returning", -45, 0);
    PelorinSim_AddPeripheral("0000000000F2", "Steady", -55, 0);
    ASSERT_EQ(Scan().size(), 2u);
    const auto before = RadioDevice("0000000000F1");
    PelorinSim_SetAdvertising(returning, 0);
    PassTime(PastTheAge);
    ASSERT_EQ(Scan().size(), 1u);  // Steady's advertisement sweeps
    EXPECT_TRUE(before.expired());

    PelorinSim_SetAdvertising(returning, 1);
    const auto records = Scan();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ID, 0xF1u);
    EXPECT_EQ(NameOf(records[0]), u"Returning");
    EXPECT_EQ(records[0].RSSI, -45);
    EXPECT_FALSE(RadioDevice("0000000000F1").expired());
}

TEST_F(Forgetting, ADeviceInTheRunningRunsListIsKeptUntilTheEndHasItsRecord) {
    const int early = PelorinSim_AddPeripheral("0000000000E1", "Early", -50, 0);
    ASSERT_EQ(BLEmanager_StartDiscoveryInBackground(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Idle());  // Early's one advertisement put it on the run's list
    PelorinSim_SetAdvertising(early, 0);
    const auto listed = RadioDevice("0000000000E1");
    PassTime(PastTheAge);
    PelorinSim_AddPeripheral("0000000000E2", "Late", -50, 0);  // advertises at once, and sweeps
    ASSERT_TRUE(Idle());
    ASSERT_FALSE(listed.expired());
    EXPECT_EQ(RadioDevice("0000000000E1").lock(), listed.lock())
        << "a device of the run's list was forgotten";
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    const auto ends = Host.Ends();
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_EQ(ends[0].Filled.size(), 2u);
    EXPECT_EQ(NameOf(ends[0].Filled[0]), u"Early");
    EXPECT_EQ(NameOf(ends[0].Filled[1]), u"Late");
}

TEST_F(Forgetting, ADeviceWhoseLinkIsUpIsKeptThoughNothingHoldsIt) {
    const int linked = PelorinSim_AddPeripheral("0000000000D1", "Linked", -50, 0);
    PelorinSim_AddPeripheral("0000000000D2", "Other", -50, 0);
    ASSERT_EQ(Scan().size(), 2u);
    PelorinSim_SetAdvertising(linked, 0);
    ASSERT_EQ(Scan().size(), 1u);                  // its start freed the device object (and closed its link)
    ASSERT_EQ(PelorinSim_RestoreLink(linked), 1);  // the system brings the link up by itself
    ASSERT_TRUE(Idle());
    PassTime(PastTheAge);
    ASSERT_EQ(Scan().size(), 1u);
    EXPECT_EQ(RadioDevicesKept({"0000000000D1"}), 1u);
    ASSERT_EQ(PelorinSim_DropLink(linked), 1);
    ASSERT_TRUE(Idle());  // the disconnection event, which holds the device, has been raised
    PassTime(platform::DeviceSweepInterval);
    ASSERT_EQ(Scan().size(), 1u);
    EXPECT_EQ(RadioDevicesKept({"0000000000D1"}), 0u);
}

}  // namespace
}  // namespace pelorin::test
