// The advertisement callback: every advertisement of a passing device, new
// or listed, in live and background runs, with the device object's record,
// this advertisement's RSSI and its AD structures as the radio received
// them.
#include <cstring>
#include <thread>
#include <vector>

#include "discovery_fixture.h"

namespace pelorin::test {
namespace {

// One advertisement callback as the host saw it.
struct TAdvSeen {
    // A copy, so it can be read after the callback has returned and even after the manager is
    // freed.
    TUE_dev_rec Record;
    std::vector<uint8_t> Data;
    // The offset in Data where the scan response begins. It equals the size of Data when there is
    // none, and 0 when the scan response came alone.
    uint64_t ScanResponseAt = 0;
    // PELORIN_ADV_TXPOWER_NONE when the payload states no power.
    int64_t TxPower = 0;
    uint64_t Flags = 0;
    std::thread::id Thread;
};

// A recording host with the advertisement callback beside the run's two.
class TAdvHost : public TRunRecorder {
   public:
    // The reference is the pointer given to the start call, so a run must be started with a
    // TAdvHost or with null.
    static void PELORIN_CALL OnAdvertisement(void* ref, PUE_dev_rec d, PUE_adv_rec adv) {
        static_cast<TAdvHost*>(ref)->Advertised(d, adv);
    }
    // Hides the base's Assign and calls it first, so one call sets the run's callbacks and this
    // one.
    void Assign(TPelorin* manager) {
        TRunRecorder::Assign(manager);
        BLEmanager_AssignOnAdvertisement(manager, &OnAdvertisement);
    }
    // Returns a copy made under the lock, since the callbacks append on another thread.
    std::vector<TAdvSeen> Seen() const {
        std::lock_guard lock(FMutex);
        return FSeen;
    }
    // Counts over the host's whole life: after one advertisement and a burst of three, a test
    // waits for 4, not 3.
    TSignal AdvSignal;
    // Runs inside each advertisement callback, after it was recorded.
    std::function<void(PUE_dev_rec)> Hook;

   private:
    void Advertised(PUE_dev_rec d, PUE_adv_rec adv) {
        TAdvSeen seen;
        seen.Record = *d;
        // With a count of 0 the data pointer is not touched.
        if (adv->Count > 0) seen.Data.assign(adv->Data, adv->Data + adv->Count);
        seen.ScanResponseAt = adv->ScanResponseAt;
        seen.TxPower = adv->TxPower;
        seen.Flags = adv->Flags;
        seen.Thread = std::this_thread::get_id();
        {
            // The lock covers only the append, so a hook may call Seen without blocking on itself.
            std::lock_guard lock(FMutex);
            FSeen.push_back(std::move(seen));
        }
        // Runs before the signal, so a test woken by AdvSignal knows that its hook has finished,
        // including a free of the manager made there.
        if (Hook) Hook(d);
        AdvSignal.Notify();
    }
    mutable std::mutex FMutex;
    std::vector<TAdvSeen> FSeen;
};

class Advertisements : public TSimFixture {
   protected:
    // The base SetUp comes first and the callbacks are in place before a test starts a run.
    void SetUp() override {
        TSimFixture::SetUp();
        Manager = BLEmanager_create();
        ASSERT_NE(Manager, nullptr);
        Host.Assign(Manager);
    }
    // The manager goes before the base's teardown. A test that freed it in a callback sets Manager
    // to null, so it is not freed a second time here.
    void TearDown() override {
        BLEmanager_free(Manager);
        TSimFixture::TearDown();
    }
    TPelorin* Manager = nullptr;
    TAdvHost Host;
};

// The last manager freed on the advertisement thread leaves the radio's
// threads to the next free on a thread of the host's.
void ExpectTheNextFreeStopsTheRadio() {
    // Made and freed on the test's own thread. With no other manager left, this free is the one
    // that joins the radio's threads.
    BLEmanager_free(BLEmanager_create());
    EXPECT_FALSE(platform::TBluetoothLEManager::Current().HasRunningThreads());
}

// 12 bytes, followed by the 7 of NameResponse in a joined payload: Data then has 19 bytes and
// ScanResponseAt is 12.
const std::vector<uint8_t> Beacon = {0x02, 0x01, 0x06, 0x02, 0x0A, 0xF4, 0x05, 0xFF, 0x59, 0x00, 0xBE, 0xEF};
const std::vector<uint8_t> NameResponse = {0x06, 0x09, 'A', 'l', 'p', 'h', 'a'};

TEST_F(Advertisements, EveryAdvertisementOfALiveRunArrivesWithTheDevicesRecordAndItsOwnRssi) {
    const int p = PelorinSim_AddPeripheral("A1B2C3D4E5F6", "Alpha", -40, 0);
    ASSERT_EQ(PelorinSim_SetAdvertisementData(p, Beacon.data(), Beacon.size(), 1), 1);
    ASSERT_EQ(PelorinSim_SetScanResponse(p, NameResponse.data(), NameResponse.size()), 1);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    // The first advertisement must be in before the RSSI changes, or it could carry -70 as well.
    ASSERT_TRUE(Host.AdvSignal.WaitFor(1));
    PelorinSim_SetRssi(p, -70);
    ASSERT_EQ(PelorinSim_AdvertiseBurst(p, 3), 1);
    ASSERT_TRUE(Host.AdvSignal.WaitFor(4));
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    ASSERT_TRUE(WaitIdle());

    const auto found = Host.FoundRecords();
    // Four advertisements of one device make one new-device callback.
    ASSERT_EQ(found.size(), 1u);
    const auto seen = Host.Seen();
    ASSERT_EQ(seen.size(), 4u);
    std::vector<uint8_t> both = Beacon;
    both.insert(both.end(), NameResponse.begin(), NameResponse.end());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        // The handle is the same in both callbacks, so a host can match an advertisement to the
        // device it was told of.
        EXPECT_EQ(seen[i].Record.DevRef, found[0].DevRef);
        EXPECT_EQ(seen[i].Record.ID, 0xA1B2C3D4E5F6u);
        EXPECT_EQ(NameOf(seen[i].Record), u"Alpha");
        // The record passed with an advertisement has that advertisement's RSSI: -40 for the
        // first, -70 for the three of the burst.
        EXPECT_EQ(seen[i].Record.RSSI, i == 0 ? -40 : -70);
        EXPECT_EQ(seen[i].Data, both);
        EXPECT_EQ(seen[i].ScanResponseAt, Beacon.size());
        EXPECT_EQ(seen[i].TxPower, -12);
        EXPECT_EQ(seen[i].Flags, PELORIN_ADV_CONNECTABLE | PELORIN_ADV_SCAN_RESPONSE);
        EXPECT_NE(seen[i].Thread, std::this_thread::get_id());
    }
    // The device object's own record keeps the RSSI it was found with.
    EXPECT_EQ(Host.FoundPointers()[0]->RSSI, -40);
}

TEST_F(Advertisements, ABackgroundRunReportsAdvertisementsAsTheyComeAndItsDevicesAtTheEnd) {
    const int p = PelorinSim_AddPeripheral("0000000000B1", "Beta", -50, 0);
    PelorinSim_AddPeripheral("0000000000B2", "Other", -50, 0);
    const THostFilter filter(u"Beta");
    ASSERT_EQ(BLEmanager_StartDiscoveryInBackground(Manager, &Host, Forever, filter.Data()), 1u);
    ASSERT_TRUE(Host.AdvSignal.WaitFor(1));
    ASSERT_EQ(PelorinSim_Advertise(p), 1);
    ASSERT_TRUE(Host.AdvSignal.WaitFor(2));
    // Gives a wrongly made new-device callback time to arrive before the count of 0 is checked.
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Host.FoundSignal.Count(), 0) << "a background run reports new devices at its end";
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);

    const auto seen = Host.Seen();
    ASSERT_EQ(seen.size(), 2u) << "only the device whose name passes";
    const auto ends = Host.Ends();
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_EQ(ends[0].Count, 1u);
    // The handle given during the run is the one reported at its end, so the device was wrapped
    // once, while scanning.
    EXPECT_EQ(ends[0].Filled[0].DevRef, seen[0].Record.DevRef);
    EXPECT_EQ(NameOf(ends[0].Filled[0]), u"Beta");
    // Made by the radio from the name: the scan response holds it.
    EXPECT_TRUE(seen[0].Flags & PELORIN_ADV_SCAN_RESPONSE);
    const auto& data = seen[0].Data;
    const uint8_t* name = nullptr;
    uint64_t length = 0;
    // The search starts at the scan response, so a name found in the advertisement itself would
    // not satisfy it.
    ASSERT_TRUE(PelorinAdLocalName(data.data() + seen[0].ScanResponseAt, data.size() - seen[0].ScanResponseAt,
                                   &name, &length, nullptr));
    // The name is compared by its length, as it points into the payload and has no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), length), "Beta");
}

TEST_F(Advertisements, ACallbackAssignedDuringABackgroundRunStartsWithTheNextAdvertisement) {
    // Undoes the assignment made in SetUp, so the run starts without the callback.
    BLEmanager_AssignOnAdvertisement(Manager, nullptr);
    const int p = PelorinSim_AddPeripheral("0000000000B1", "Beta", -50, 0);
    ASSERT_EQ(BLEmanager_StartDiscoveryInBackground(Manager, &Host, Forever, nullptr), 1u);
    // There is no callback to wait for, so the idle radio shows that the first advertisement has
    // passed.
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Host.Seen().size(), 0u);
    BLEmanager_AssignOnAdvertisement(Manager, &TAdvHost::OnAdvertisement);
    ASSERT_EQ(PelorinSim_Advertise(p), 1);
    ASSERT_TRUE(Host.AdvSignal.WaitFor(1));
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    const auto ends = Host.Ends();
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_EQ(ends[0].Count, 1u) << "listed once, at its first advertisement with the callback, and reported";
    EXPECT_EQ(ends[0].Filled[0].DevRef, Host.Seen()[0].Record.DevRef);
}

// Payloads passed as the radio received them, however malformed.
struct TPayloadCase {
    const char* Label;
    std::vector<uint8_t> Data;
    // True sends the whole payload as a scan response, with no advertisement before it.
    bool ScanResponse;
};

class HostilePayloads : public Advertisements, public ::testing::WithParamInterface<TPayloadCase> {};

TEST_P(HostilePayloads, ReachTheHostAsTheyAre) {
    const auto& c = GetParam();
    const int p = PelorinSim_AddPeripheral("0000000000C1", "Gamma", -50, 0);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Host.AdvSignal.WaitFor(1));
    // An empty vector's data pointer may be null or not, so null is passed explicitly.
    ASSERT_EQ(PelorinSim_AdvertiseData(p, c.Data.empty() ? nullptr : c.Data.data(), c.Data.size(),
                                       c.ScanResponse ? 1 : 0),
              1);
    ASSERT_TRUE(Host.AdvSignal.WaitFor(2));
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    // Index 0 is the advertisement the peripheral made by itself; index 1 is the case's payload.
    const auto seen = Host.Seen()[1];
    EXPECT_EQ(seen.Data, c.Data);
    // For the three bytes of LengthPastTheEnd this is 3; for AScanResponseAlone it is 0.
    EXPECT_EQ(seen.ScanResponseAt, c.ScanResponse ? 0u : c.Data.size());
    EXPECT_EQ(bool(seen.Flags & PELORIN_ADV_SCAN_RESPONSE), c.ScanResponse);
    // A legacy advertisement holds at most 31 bytes, so only the 256-byte case is extended.
    EXPECT_EQ(bool(seen.Flags & PELORIN_ADV_EXTENDED), c.Data.size() > 31);
    EXPECT_EQ(seen.TxPower, PELORIN_ADV_TXPOWER_NONE);
}

// The length byte 0xFF counts the 255 bytes after it and not itself, so the whole structure takes
// 256.
std::vector<uint8_t> Structure255() {
    std::vector<uint8_t> v = {0xFF, 0xFF, 0x59, 0x00};
    v.resize(256, 0xAB);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostilePayloads,
                         ::testing::Values(TPayloadCase{"Empty", {}, false},
                                           TPayloadCase{"ZeroLengths", {0x00, 0x00, 0x02, 0x01}, false},
                                           TPayloadCase{"LengthPastTheEnd", {0x1E, 0xFF, 0x59}, false},
                                           TPayloadCase{"A255ByteStructure", Structure255(), false},
                                           TPayloadCase{"AScanResponseAlone", {0x03, 0x08, 'G', 'a'}, true}),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST_F(Advertisements, WithANullRefNoCallbackIsMade) {
    PelorinSim_AddPeripheral("0000000000C1", "Gamma", -50, 0);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, nullptr, Forever, nullptr), 1u);
    // No signal will come with a null reference, so the test waits for the radio instead.
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    EXPECT_EQ(Host.Seen().size(), 0u);
}

TEST_F(Advertisements, WithoutANewDeviceCallbackADeviceIsStillListedAndHasAHandle) {
    BLEmanager_AssignOnNewDeviceFound(Manager, nullptr);
    PelorinSim_AddPeripheral("0000000000C1", "Gamma", -50, 0);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Host.AdvSignal.WaitFor(1));
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    const auto seen = Host.Seen();
    ASSERT_EQ(seen.size(), 1u);
    // The device is wrapped for the advertisement callback alone, and the handle in that record
    // can be used after the run has stopped.
    EXPECT_EQ(Manager->DeviceList().size(), 1u);
    EXPECT_EQ(BLEdevice_IsConnected(seen[0].Record.DevRef), 0u);
    EXPECT_EQ(BLEdevice_Connect(seen[0].Record.DevRef, nullptr), 1u) << "the handle is live";
}

TEST_F(Advertisements, FreeingTheManagerInsideTheNewDeviceCallbackSkipsThatAdvertisementsCallback) {
    PelorinSim_AddPeripheral("0000000000C1", "Gamma", -50, 0);
    TSignal freed;
    struct TFreeing {
        TAdvHost* Host;
        TPelorin* Manager;
        TSignal* Freed;
    };
    // A lambda that captures can't become a plain function pointer, so the callback reaches its
    // data through a static. It is filled by assignment, since a static's initialiser would run
    // only once if the test is repeated.
    static TFreeing freeing;
    freeing = {&Host, Manager, &freed};
    BLEmanager_AssignOnNewDeviceFound(Manager, [](void*, PUE_dev_rec) {
        // Runs on the radio's thread, between this callback and the advertisement callback due for
        // the same advertisement.
        BLEmanager_free(freeing.Manager);
        freeing.Freed->Notify();
    });
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(freed.WaitFor(1));
    Manager = nullptr;
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Host.Seen().size(), 0u);
    ExpectTheNextFreeStopsTheRadio();
}

TEST_F(Advertisements, FreeingTheManagerInsideTheAdvertisementCallbackEndsItsReports) {
    const int p = PelorinSim_AddPeripheral("0000000000C1", "Gamma", -50, 0);
    // Captured by value, since the member is set to null below.
    TPelorin* manager = Manager;
    Host.Hook = [manager](PUE_dev_rec) { BLEmanager_free(manager); };
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Host.AdvSignal.WaitFor(1));
    Manager = nullptr;
    // The burst answers 0 where a running scan would give 1.
    EXPECT_EQ(PelorinSim_AdvertiseBurst(p, 5), 0) << "the freed manager's run ended with it";
    ASSERT_TRUE(WaitIdle());
    // The hook runs after recording, so the advertisement that freed the manager is still counted.
    EXPECT_EQ(Host.Seen().size(), 1u);
    ExpectTheNextFreeStopsTheRadio();
}

TEST_F(Advertisements, ANullManagerIsIgnored) {
    BLEmanager_AssignOnAdvertisement(nullptr, &TAdvHost::OnAdvertisement);
    // An address that is not a manager must be ignored like null. The test checks only that both
    // calls return.
    BLEmanager_AssignOnAdvertisement(reinterpret_cast<TPelorin*>(&Host), &TAdvHost::OnAdvertisement);
    SUCCEED();
}

}  // namespace
}  // namespace pelorin::test
