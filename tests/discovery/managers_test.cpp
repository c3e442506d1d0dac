// Managers: creation, freeing, and two managers sharing the one radio.
#include <atomic>

#include "discovery_fixture.h"
#include "platform/bluetooth_le.h"

namespace pelorin::test {
namespace {

// Create looks at the adapter on each call: it gives null while none is present and a manager once
// one is, within the same process and with no reset in between.
TEST(ManagerCreate, WithoutAnAdapterGivesNull) {
    PelorinSim_Reset();
    PelorinSim_SetAdapterPresent(0);
    EXPECT_EQ(BLEmanager_create(), nullptr);
    PelorinSim_SetAdapterPresent(1);
    TPelorin* manager = BLEmanager_create();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->RadioAdapterFound());
    BLEmanager_free(manager);
}

// Creation and start check the adapter separately. A manager made while the adapter was present
// stays an object that must be freed, but a start on it returns 0 after the adapter has gone.
TEST(ManagerCreate, AStartFailsOnceTheAdapterIsGone) {
    PelorinSim_Reset();
    TPelorin* manager = BLEmanager_create();
    ASSERT_NE(manager, nullptr);
    PelorinSim_SetAdapterPresent(0);
    EXPECT_EQ(BLEmanager_StartDiscoveryLive(manager, nullptr, Forever, nullptr), 0u);
    BLEmanager_free(manager);
}

TEST(ManagerCreate, TwoManagersAreDistinctAndShareOneRadio) {
    PelorinSim_Reset();
    TPelorin* a = BLEmanager_create();
    TPelorin* b = BLEmanager_create();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(PelorinSim_PlatformExists(), 1);
    BLEmanager_free(a);
    BLEmanager_free(b);
}

TEST(ManagerFree, TheLastFreeStopsTheRadiosThreads) {
    PelorinSim_Reset();
    PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 5);
    TPelorin* manager = BLEmanager_create();
    ASSERT_NE(manager, nullptr);
    TRunRecorder host;
    host.Assign(manager);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(manager, &host, Forever, nullptr), 1u);
    ASSERT_TRUE(host.FoundSignal.WaitFor(1));
    // The reference is taken before the free and used again after it, so the test relies on the
    // radio object outliving the last manager. Only its threads have to be gone.
    auto& radio = platform::TBluetoothLEManager::Current();
    // Without this check the false after the free would prove nothing, as it would also hold if no
    // thread had ever started.
    EXPECT_TRUE(radio.HasRunningThreads());
    BLEmanager_free(manager);
    EXPECT_FALSE(radio.HasRunningThreads());
    // A free ends the run without an end callback.
    EXPECT_EQ(host.EndCount(), 0u);
}

TEST(ManagerFree, FreeingOneOfTwoKeepsTheOtherRunning) {
    PelorinSim_Reset();
    const int p = PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    TPelorin* idle = BLEmanager_create();
    TPelorin* running = BLEmanager_create();
    TRunRecorder host;
    host.Assign(running);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(running, &host, Forever, nullptr), 1u);
    ASSERT_TRUE(host.FoundSignal.WaitFor(1));
    BLEmanager_free(idle);
    // Beta is added only after the idle manager was freed. The second found count can therefore
    // come only from a radio that is still running and still reports to the other manager.
    const int q = PelorinSim_AddPeripheral("0000000000C2", "Beta", -40, 0);
    ASSERT_EQ(PelorinSim_Advertise(q), 1);
    ASSERT_TRUE(host.FoundSignal.WaitFor(2));
    ASSERT_EQ(BLEmanager_StopDiscovery(running), 1u);
    // The count is read without a wait because the stop makes the end callback before it returns.
    EXPECT_EQ(host.EndCount(), 1u);
    (void)p;
    BLEmanager_free(running);
}

TEST(ManagerFree, FreeingDuringARunMakesNoCallbackAndNoEventReachesIt) {
    PelorinSim_Reset();
    for (const char* id : {"0000000000C1", "0000000000C2", "0000000000C3"})
        PelorinSim_AddPeripheral(id, "A", -40, 1);
    TPelorin* manager = BLEmanager_create();
    TRunRecorder host;
    host.Assign(manager);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(manager, &host, Forever, nullptr), 1u);
    ASSERT_TRUE(host.FoundSignal.WaitFor(1));
    BLEmanager_free(manager);
    // The count is taken once the free has returned, since a callback may still run before or
    // during it. It can be 1 or more, depending on the race; what matters is that it no longer
    // grows.
    const int found = host.FoundSignal.Count();
    // Comparing at once would pass even with an event still queued, so the radio first gets time
    // to deliver whatever is left.
    ASSERT_EQ(PelorinSim_WaitIdle(IdleDeadlineMs), 1);
    EXPECT_EQ(host.FoundSignal.Count(), found);
    EXPECT_EQ(host.EndCount(), 0u);
}

TEST(ManagerFree, FreesEveryDeviceEvenWhenTheirLinksFailToClose) {
    PelorinSim_Reset();
    for (const char* id : {"0000000000C1", "0000000000C2", "0000000000C3"}) {
        const int p = PelorinSim_AddPeripheral(id, "A", -40, 0);
        // Every peripheral gets the fault, so a free that gave up at the first failing link would
        // leave the other two devices behind.
        ASSERT_EQ(PelorinSim_InjectFault(p, PELORIN_SIM_FAULT_DISCONNECT_RAISES, 0, -1), 1);
    }
    TPelorin* manager = BLEmanager_create();
    TRunRecorder host;
    host.Assign(manager);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(manager, &host, Forever, nullptr), 1u);
    ASSERT_TRUE(host.FoundSignal.WaitFor(3));
    ASSERT_EQ(manager->DeviceList().size(), 3u);
    // The leak checker of the address-sanitizer build sees any device left.
    BLEmanager_free(manager);
    EXPECT_EQ(PelorinSim_WaitIdle(IdleDeadlineMs), 1);
    PelorinSim_ClearFaults();
}

// Two managers: the one that started last receives the discovery events.
class TwoManagers : public TDiscoveryTest {
   protected:
    void SetUp() override {
        TDiscoveryTest::SetUp();
        Second = BLEmanager_create();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use Second
        // without checking it again.
        ASSERT_NE(Second, nullptr);
        SecondHost.Assign(Second);
    }
    void TearDown() override {
        // Second goes before the base tear-down, the reverse of the order in SetUp.
        BLEmanager_free(Second);
        TDiscoveryTest::TearDown();
    }
    TPelorin* Second = nullptr;
    // As a fixture member it is destroyed after TearDown has freed Second, so it outlives the
    // manager whose callbacks point to it.
    TRunRecorder SecondHost;
};

TEST_F(TwoManagers, ASecondStartTakesTheEventsFromTheFirst) {
    PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Host.FoundSignal.WaitFor(1));
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Second, &SecondHost, Forever, nullptr), 1u);
    // Alpha is new to the second manager although the first has already reported it, because each
    // manager keeps its own devices.
    ASSERT_TRUE(SecondHost.FoundSignal.WaitFor(1));
    const int q = PelorinSim_AddPeripheral("0000000000C2", "Beta", -40, 0);
    ASSERT_EQ(PelorinSim_Advertise(q), 1);
    ASSERT_TRUE(SecondHost.FoundSignal.WaitFor(2));
    ASSERT_EQ(BLEmanager_StopDiscovery(Second), 1u);
    ASSERT_TRUE(Idle());
    // Host counted Alpha before the second start and missed Beta, so it stays at 1 while
    // SecondHost reaches 2. Losing the events does not count as an end for Host either.
    EXPECT_EQ(Host.FoundSignal.Count(), 1);
    EXPECT_EQ(Host.EndCount(), 0u);
    EXPECT_EQ(SecondHost.EndCount(), 1u);
}

TEST_F(TwoManagers, AStopOnTheFirstEndsTheSharedRunForTheLastStarter) {
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_EQ(BLEmanager_StartDiscoveryInBackground(Second, &SecondHost, Forever, nullptr), 1u);
    // The stop returns 1 although this manager did not start the run now going. The end callback
    // goes to the manager that started last.
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    EXPECT_EQ(SecondHost.EndCount(), 1u);
    EXPECT_EQ(Host.EndCount(), 0u);
}

// Counts device callbacks per devref.
struct TDeviceHost {
    // The devref is the pointer passed to BLEdevice_Connect, not the device, so the cast holds
    // only if the connect was given a TDeviceHost.
    static void PELORIN_CALL OnServices(void* devref, TServicesList) {
        ++static_cast<TDeviceHost*>(devref)->Services;
    }
    static void PELORIN_CALL OnDisconnect(void* devref) { ++static_cast<TDeviceHost*>(devref)->Disconnects; }
    // Call this before the connect: the services callback runs inside it and would otherwise be
    // missed.
    void Assign(TSharedBLEdevice* device) {
        BLEdevice_AssignOnServicesDiscovered(device, &OnServices);
        BLEdevice_AssignOnDisconnect(device, &OnDisconnect);
    }
    std::atomic<int> Services{0};
    std::atomic<int> Disconnects{0};
};

TEST_F(TwoManagers, APlatformDeviceWrappedByBothSendsItsEventsOnlyToTheLastWrapper) {
    const int p = PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    PelorinSim_AddService(p, "180F");
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Host.FoundSignal.WaitFor(1));
    // Stopping the first run before the second starts fixes the order in which the two wrappers
    // are made, so it is known which one is last.
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Second, &SecondHost, Forever, nullptr), 1u);
    ASSERT_TRUE(SecondHost.FoundSignal.WaitFor(1));
    ASSERT_EQ(BLEmanager_StopDiscovery(Second), 1u);

    TSharedBLEdevice* first = Host.FoundRecords()[0].DevRef;
    TSharedBLEdevice* last = SecondHost.FoundRecords()[0].DevRef;
    ASSERT_NE(first, last);
    TDeviceHost first_host, last_host;
    first_host.Assign(first);
    last_host.Assign(last);

    ASSERT_EQ(BLEdevice_Connect(last, &last_host), 1u);
    EXPECT_EQ(last_host.Services, 1);
    // Connecting through the first wrapper still reaches only the last one.
    ASSERT_EQ(BLEdevice_Connect(first, &first_host), 1u);
    EXPECT_EQ(first_host.Services, 0);
    EXPECT_EQ(last_host.Services, 2);
    // The connect through this wrapper returned 1, yet the wrapper does not report itself as
    // connected. The result of a connect and the state of the wrapper can differ.
    EXPECT_EQ(BLEdevice_IsConnected(first), 0u);

    ASSERT_EQ(PelorinSim_DropLink(p), 1);
    ASSERT_TRUE(Idle());
    // Two connects were made, but the one dropped link gives one disconnect callback.
    EXPECT_EQ(last_host.Disconnects, 1);
    EXPECT_EQ(first_host.Disconnects, 0);
}

}  // namespace
}  // namespace pelorin::test
