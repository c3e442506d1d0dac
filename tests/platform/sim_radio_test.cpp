// What the virtual radio adds to the contract: its faults, the demo world,
// waiting for idle, floods, and the details of its world.
#include <atomic>
#include <functional>

#include "contract_suite.h"
#include "pelorin64_sim.h"
#include "sim_world_driver.h"

namespace pelorin::test {
namespace {

// Exercises the virtual radio through the public Bluetooth classes while the C control functions
// change its world underneath. Tests get a device from a scan or a connection, cause something,
// and read the outcome from a shared event log. Events can arrive after the call that caused them,
// so tests wait for a count in the log or for the world to be idle before they check. Fault tests
// have their own fixture, which opens the helpers to a table of lambdas. NoLimit is the scan time
// for runs that are to last until they are cancelled or replaced.
constexpr uint32_t NoLimit = 0xFFFFFFFFu;

// Turns a null value into an empty vector, so comparisons need no null check of their own.
TByteVector Copy(const TBytes& v) {
    return v ? *v : TByteVector();
}

class SimRadio : public ConnectedContract {
   protected:
    // Scan, connect and hand back the device of peripheral P.
    TBluetoothLEDevice& Device() {
        // Connects on the first call only; later calls in the same test give the same device.
        if (FDevice == nullptr) FDevice = Connect("A00000000001");
        EXPECT_NE(FDevice, nullptr);
        return *FDevice;
    }
    // Only EBluetoothError counts as a fault. An exception of another type passes through and
    // fails the test.
    bool Throws(const std::function<void()>& op) {
        try {
            op();
        } catch (const EBluetoothError&) {
            return true;
        }
        return false;
    }
    // Runs `issue`, waits for the event of `kind` it causes and gives it.
    TSeenEvent Await(TEventKind kind, const std::function<void()>& issue) {
        // The count is taken before issuing, since the event may be logged before `issue` returns.
        // With two reads already in the log, n is 2, the wait is for three and the result is
        // seen[2].
        const size_t n = Log.Count(kind);
        issue();
        EXPECT_TRUE(Log.WaitCount(kind, n + 1));
        const auto seen = Log.Of(kind);
        // After a time-out the failure is already recorded, and a blank event of that kind avoids
        // an index past the end.
        return seen.size() > n ? seen[n] : TSeenEvent(kind);
    }

   private:
    TBluetoothLEDevice* FDevice = nullptr;
};

// One fault: `Fired` runs its operation once and tells whether the fault showed.
struct TFaultCase {
    const char* Name;
    int Fault;
    // The number of the service hit by the characteristics fault; the other rows pass 0.
    int Arg;
    // Takes the base fixture because SimFaults is declared further down. The lambdas cast it back,
    // which holds because the sole caller passes itself from a SimFaults test.
    std::function<bool(SimRadio&, TBluetoothLEDevice&)> Fired;
};

// The lambdas reach the fixture through a SimFaults reference, for which protected members would
// be out of reach, so the helpers they need are made public here.
class SimFaults : public SimRadio {
   public:
    using SimRadio::Await;
    using SimRadio::Radio;
    using SimRadio::Throws;
    TEventLog& Events() { return Log; }
};

// Each row runs seven times: twice with the fault armed for two operations, once when it is spent,
// three times armed with -1, and once after clearing. A row must therefore leave the device
// connected and usable, whether or not its fault fired.
TEST_P(SimFaults, EachFaultFiresForTheArmedNumberOfOperations) {
    const TFaultCase cases[] = {
        {"unreachable", PELORIN_SIM_FAULT_UNREACHABLE, 0,
         [](SimRadio& t, TBluetoothLEDevice& d) {
             auto& f = static_cast<SimFaults&>(t);
             return f.Throws([&] { d.DiscoverServices(); });
         }},
        {"discovery without event", PELORIN_SIM_FAULT_DISCOVERY_NO_EVENT, 0,
         [](SimRadio& t, TBluetoothLEDevice& d) {
             auto& f = static_cast<SimFaults&>(t);
             // No wait follows, so the comparison relies on the event being logged by the time
             // DiscoverServices returns.
             const size_t before = f.Events().Count(TEventKind::ServicesDiscovered);
             d.DiscoverServices();
             EXPECT_EQ(d.Services()->size(), 2u) << "the services are replaced all the same";
             return f.Events().Count(TEventKind::ServicesDiscovered) == before;
         }},
        {"discovery with an empty list", PELORIN_SIM_FAULT_DISCOVERY_EMPTY, 0,
         [](SimRadio& t, TBluetoothLEDevice& d) {
             auto& f = static_cast<SimFaults&>(t);
             d.DiscoverServices();
             // The latest event is the one just caused. Its count must equal the device's own
             // list, so with the fault that list is empty too.
             const auto e = f.Events().Of(TEventKind::ServicesDiscovered).back();
             EXPECT_EQ(e.ServiceCount, d.Services()->size());
             return e.ServiceCount == 0;
         }},
        {"characteristics of service 1", PELORIN_SIM_FAULT_CHARACTERISTICS, 1,
         [](SimRadio& t, TBluetoothLEDevice& d) {
             auto& f = static_cast<SimFaults&>(t);
             // Discovering again replaces the services, so each run starts from ones whose
             // characteristics have not been fetched.
             d.DiscoverServices();
             EXPECT_NO_THROW(d.Services()->at(0)->Characteristics());
             return f.Throws([&] { d.Services()->at(1)->Characteristics(); });
         }},
        {"disconnect raises", PELORIN_SIM_FAULT_DISCONNECT_RAISES, 0,
         [](SimRadio& t, TBluetoothLEDevice& d) {
             auto& f = static_cast<SimFaults&>(t);
             const bool fired = f.Throws([&] { d.Disconnect(); });
             // A raising disconnect leaves the link up (1), a normal one takes it down (0).
             EXPECT_EQ(PelorinSim_IsLinked(0), fired ? 1 : 0);
             // Brings the link and the services back after a successful disconnect; the next run
             // and the rows below need both.
             d.DiscoverServices();
             return fired;
         }},
        {"read fails", PELORIN_SIM_FAULT_READ_FAILS, 0,
         [](SimRadio& t, TBluetoothLEDevice& d) {
             auto& f = static_cast<SimFaults&>(t);
             auto& c = *d.Services()->at(1)->Characteristics()->at(0);
             // A failed read does not throw: the request is accepted and the failure comes as the
             // status of its event.
             return f.Await(TEventKind::Read, [&] { d.ReadCharacteristic(c); }).Status == GattFailure;
         }},
        {"write fails", PELORIN_SIM_FAULT_WRITE_FAILS, 0,
         [](SimRadio& t, TBluetoothLEDevice& d) {
             auto& f = static_cast<SimFaults&>(t);
             auto& c = *d.Services()->at(1)->Characteristics()->at(0);
             return f.Await(TEventKind::Write, [&] { d.WriteCharacteristic(c); }).Status == GattFailure;
         }},
        {"subscription refused", PELORIN_SIM_FAULT_SUBSCRIBE_REFUSED, 0,
         [](SimRadio&, TBluetoothLEDevice& d) {
             // Refusal shows as a false return, without an exception or an event to wait for.
             return !d.SetCharacteristicNotification(*d.Services()->at(0)->Characteristics()->at(0), true);
         }},
        {"request raises", PELORIN_SIM_FAULT_REQUEST_RAISES, 0,
         [](SimRadio& t, TBluetoothLEDevice& d) {
             auto& f = static_cast<SimFaults&>(t);
             auto& c = *d.Services()->at(0)->Characteristics()->at(1);
             const size_t reads = f.Events().Count(TEventKind::Read);
             const bool fired = f.Throws([&] { d.ReadCharacteristic(c); });
             // An accepted read still delivers its event. Waiting for it here keeps it from being
             // counted by a later run.
             if (!fired) {
                 EXPECT_TRUE(f.Events().WaitCount(TEventKind::Read, reads + 1));
             }
             return fired;
         }},
        {"scan raises", PELORIN_SIM_FAULT_SCAN_RAISES, 0,
         [](SimRadio& t, TBluetoothLEDevice&) {
             auto& f = static_cast<SimFaults&>(t);
             const bool fired = f.Throws([&] { f.Radio().StartDiscovery(NoLimit, nullptr, false); });
             // A scan that did start has no time limit and would run on into the next call.
             if (!fired) f.Radio().CancelDiscovery();
             return fired;
         }},
        {"cancel raises", PELORIN_SIM_FAULT_CANCEL_RAISES, 0,
         [](SimRadio& t, TBluetoothLEDevice&) {
             auto& f = static_cast<SimFaults&>(t);
             const size_t ends = f.Events().Count(TEventKind::End);
             // The short limit matters when the cancel raises, as the run then goes on and has to
             // end by itself. In both cases one more End event is awaited.
             f.Radio().StartDiscovery(1, nullptr, false);
             const bool fired = f.Throws([&] { f.Radio().CancelDiscovery(); });
             EXPECT_TRUE(f.Events().WaitCount(TEventKind::End, ends + 1)) << "the run ends by its time-out";
             return fired;
         }},
    };
    auto& device = Device();
    // Lets the events of the connection finish, so that they do not disturb the counts taken in
    // the rows.
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Armed for two operations: the first and second calls use them up and the third runs
        // normally.
        ASSERT_EQ(PelorinSim_InjectFault(0, c.Fault, c.Arg, 2), 1);
        EXPECT_TRUE(c.Fired(*this, device)) << "first";
        EXPECT_TRUE(c.Fired(*this, device)) << "second";
        EXPECT_FALSE(c.Fired(*this, device)) << "third: spent";
        // With -1 the fault is not used up and stays until ClearFaults.
        ASSERT_EQ(PelorinSim_InjectFault(0, c.Fault, c.Arg, -1), 1);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(c.Fired(*this, device)) << "until cleared";
        PelorinSim_ClearFaults();
        EXPECT_FALSE(c.Fired(*this, device)) << "cleared";
        ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    }
}

TEST_P(SimRadio, ACharacteristicsFaultForOneServiceLeavesTheOthers) {
    // Armed once, for service 0 only.
    ASSERT_EQ(PelorinSim_InjectFault(0, PELORIN_SIM_FAULT_CHARACTERISTICS, 0, 1), 1);
    auto* device = Find("A00000000001");
    ASSERT_NE(device, nullptr);
    device->DiscoverServices();
    // Service 1 is asked first to show that it does not use up the single armed fault, which then
    // hits service 0 on the next line.
    EXPECT_NO_THROW(device->Services()->at(1)->Characteristics());
    EXPECT_THROW(device->Services()->at(0)->Characteristics(), EBluetoothError);
    // A failed fetch is not remembered as an empty list: the same service gives its two
    // characteristics when asked again.
    EXPECT_EQ(device->Services()->at(0)->Characteristics()->size(), 2u) << "fetched on the next call";
}

TEST_P(SimRadio, WaitIdleWaitsUntilTheHandlerHasReturned) {
    auto& device = Device();
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    // The hook holds the read handler open until `release` is set, which gives the test a moment
    // when a handler is surely running.
    Log.SetHook(TEventKind::Read, [&](const TSeenEvent&) {
        entered = true;
        WaitUntil([&] { return release.load(); });
    });
    device.ReadCharacteristic(CharacteristicOf(device, 0, 1));
    // Without this wait, the idle check could run before the handler was entered and prove nothing
    // about it.
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    EXPECT_EQ(PelorinSim_WaitIdle(20), 0) << "a handler is still running";
    release = true;
    EXPECT_EQ(PelorinSim_WaitIdle(5000), 1);
}

TEST_P(SimRadio, AStartDuringARunReplacesItWithoutAnEnd) {
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    // The second run has a short limit and ends by itself. Waiting for idle after its End gives a
    // wrongly reported End of the first run time to appear.
    ASSERT_TRUE(Radio().StartDiscovery(3, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::End, 1));
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    EXPECT_EQ(Log.Count(TEventKind::End), 1u);
}

TEST_P(SimRadio, ABurstOfAdvertisementsIsDeliveredWhole) {
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    ASSERT_EQ(PelorinSim_AdvertiseBurst(P, 2000), 1);
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    Radio().CancelDiscovery();
    // 2000 from the burst and one that the scan gets from the peripheral without it.
    EXPECT_EQ(Log.Count(TEventKind::Advertisement), 2001u);
    // The list at the end names each device once, however often it advertised.
    EXPECT_EQ(Log.Of(TEventKind::End).at(0).Devices.size(), 1u);
}

TEST_P(SimRadio, AdvertisingRepeatsAtItsInterval) {
    // The last argument is the advertising interval; the other peripherals added in these tests
    // pass 0.
    PelorinSim_AddPeripheral("B00000000002", "Beta", -50, 2);
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    EXPECT_TRUE(WaitUntil([&] {
        size_t n = 0;
        // Adds 1 for each advertisement of Beta, so those of the first peripheral do not help
        // reach four.
        for (const auto& e : Log.Of(TEventKind::Advertisement))
            n += e.Device->Identifier() == Text("B00000000002");
        return n >= 4;
    }));
    Radio().CancelDiscovery();
}

TEST_P(SimRadio, AServiceFilterReportsOnlyPeripheralsWithAListedService) {
    // Beta has no services at all, so the filter must leave it out.
    PelorinSim_AddPeripheral("B00000000002", "Beta", -50, 0);
    const std::vector<TBluetoothUUID> filter{BluetoothUUID16(0x180D)};
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, &filter, false));
    // Both peripherals have had their chance to be reported before the cancel, so Beta's absence
    // is due to the filter.
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    Radio().CancelDiscovery();
    const auto ends = Log.Of(TEventKind::End);
    ASSERT_EQ(ends.at(0).Devices.size(), 1u);
    EXPECT_EQ(ends[0].Devices[0]->Identifier(), Text("A00000000001"));
}

TEST_P(SimRadio, NamesAsRawUnitsAndBadUtf8ReachTheDevice) {
    // 0xD800 is a high surrogate without its partner. Such a name cannot be written as valid
    // UTF-8, and it must reach the device unit for unit.
    const uint16_t units[] = {u'A', 0xD800, u'B'};
    ASSERT_EQ(PelorinSim_SetNameUnits(P, units, 3), 1);
    auto* device = Find("A00000000001");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->DeviceName(), (TText{u'A', char16_t(0xD800), u'B'}));
    // 0xC3 opens a two-byte UTF-8 sequence that ends here, so it decodes to the replacement
    // character U+FFFD.
    PelorinSim_SetName(P, "caf\xC3");
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    // One advertisement is already in the log from Find, so the second is the one that carries the
    // new name.
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 2));
    Radio().CancelDiscovery();
    EXPECT_EQ(device->DeviceName(), u"caf\uFFFD");
}

TEST_P(SimRadio, AHugeSequenceOfNotificationsArrivesWholeAndInOrder) {
    auto& device = Device();
    auto& c = CharacteristicOf(device, 0, 0);
    ASSERT_TRUE(device.SetCharacteristicNotification(c, true));
    // Next is the number expected from the following notification, Wrong counts those that
    // differed. Both are atomic as the handler may run on another thread.
    struct TOrder {
        std::atomic<uint32_t> Next{1000};
        std::atomic<uint32_t> Wrong{0};
    } order;
    device.OnCharacteristicRead.Assign(
        &order, [](void* r, TBluetoothLEDevice&, TBluetoothGattCharacteristic& ch, TBluetoothGattStatus) {
            auto& o = *static_cast<TOrder*>(r);
            const auto v = ch.GetValue();
            // The sequence number comes as four bytes, lowest first: 1000 is E8 03 00 00.
            const uint32_t n = uint32_t((*v)[0]) | uint32_t((*v)[1]) << 8 | uint32_t((*v)[2]) << 16 |
                               uint32_t((*v)[3]) << 24;
            if (n != o.Next.load()) o.Wrong.fetch_add(1);
            // Continues from the number received, so one gap counts once. After 1000, 1002, 1003
            // only 1002 is wrong.
            o.Next.store(n + 1);
        });
    constexpr uint32_t Count = 100000;
    ASSERT_EQ(PelorinSim_NotifySequence(P, 0, 0, 1000, Count), 1);
    ASSERT_TRUE(World->WaitIdle(std::chrono::milliseconds(30000)));
    // The handler holds a pointer to the local `order`, so it must be detached before that goes
    // out of scope.
    device.OnCharacteristicRead.Detach(&order);
    EXPECT_EQ(order.Next.load(), 1000 + Count);
    EXPECT_EQ(order.Wrong.load(), 0u);
    uint8_t last[4];
    ASSERT_EQ(PelorinSim_GetValue(P, 0, 0, last, 4), 4);
    // The last number is 100999, or 0x18A87, whose low byte 0x87 comes first.
    EXPECT_EQ(last[0], uint8_t(1000 + Count - 1));
}

TEST_P(SimRadio, ADroppedLinkEndsTheSubscriptions) {
    auto& device = Device();
    ASSERT_TRUE(device.SetCharacteristicNotification(CharacteristicOf(device, 0, 0), true));
    EXPECT_EQ(PelorinSim_IsSubscribed(P, 0, 0), 1);
    PelorinSim_DropLink(P);
    EXPECT_EQ(PelorinSim_IsSubscribed(P, 0, 0), 0);
    EXPECT_EQ(PelorinSim_IsLinked(P), 0);
    // With the subscription gone there is nobody to deliver to, so the answer is 0 although the
    // peripheral still exists.
    EXPECT_EQ(PelorinSim_Notify(P, 0, 0, nullptr, 0), 0);
}

TEST_P(SimRadio, AResetLeavesTheDeviceAliveButUnreachable) {
    auto& device = Device();
    auto& c = CharacteristicOf(device, 0, 1);
    // The references taken above must outlive the world they came from: the identifier stays
    // readable, radio operations throw, and Disconnect still reports success.
    PelorinSim_Reset();
    EXPECT_EQ(device.Identifier(), Text("A00000000001"));
    EXPECT_THROW(device.ReadCharacteristic(c), EBluetoothError);
    EXPECT_THROW(device.DiscoverServices(), EBluetoothError);
    EXPECT_TRUE(device.Disconnect());
}

TEST_P(SimRadio, TheDemoWorldHasItsSixDevices) {
    PelorinSim_LoadDemoWorld();
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    // Cancelling before all six have advertised would leave devices out of the End list, whose
    // order the checks below rely on.
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 6));
    Radio().CancelDiscovery();
    const auto devices = Log.Of(TEventKind::End).at(0).Devices;
    ASSERT_EQ(devices.size(), 6u);
    EXPECT_EQ(devices[0]->DeviceName(), u"Pelorin Heart Rate");
    EXPECT_EQ(devices[1]->DeviceName(), u"Pelorin Thermometer");
    EXPECT_EQ(devices[2]->DeviceName(), u"Pelorin Echo");
    EXPECT_EQ(devices[3]->DeviceName(), TText()) << "the iBeacon has no name";
    EXPECT_EQ(devices[5]->DeviceName(), TText()) << "the Eddystone beacon has no name";
    const auto long_name = devices[4]->DeviceName();
    EXPECT_EQ(long_name.size(), 70u);
    // The pair is U+1F321. A name cut to 63 units would keep index 62 and lose index 63, splitting
    // the character.
    EXPECT_EQ(long_name[62], char16_t(0xD83C)) << "a surrogate pair across the 63-unit cut";
    EXPECT_EQ(long_name[63], char16_t(0xDF21));
    for (const auto& d : devices) EXPECT_EQ(d->Identifier().size(), 12u);
}

TEST_P(SimRadio, TheDemoHeartRateMonitorHasNamedServicesAndValues) {
    PelorinSim_LoadDemoWorld();
    auto* hrm = Connect("C0FFEE000001");
    ASSERT_NE(hrm, nullptr);
    const auto services = hrm->Services();
    std::vector<TText> names;
    for (const auto& s : *services) names.push_back(s->UUIDName());
    // Also fixes the service order, which the indexes below depend on: 1 is Heart Rate, 2 the
    // battery and 3 the device information.
    EXPECT_EQ(names, (std::vector<TText>{u"Generic Access", u"Heart Rate", u"Battery Service",
                                         u"Device Information"}));
    auto& measurement = CharacteristicOf(*hrm, 1, 0);
    EXPECT_EQ(measurement.UUIDName(), u"Heart Rate Measurement");
    EXPECT_TRUE(hrm->SetCharacteristicNotification(measurement, true));
    auto& location = CharacteristicOf(*hrm, 1, 1);
    EXPECT_EQ(location.UUIDName(), u"Body Sensor Location");
    EXPECT_EQ(Copy(Await(TEventKind::Read, [&] { hrm->ReadCharacteristic(location); }).Value),
              TByteVector{0x01});
    auto& battery = CharacteristicOf(*hrm, 2, 0);
    EXPECT_EQ(battery.UUIDName(), u"Battery Level");
    EXPECT_TRUE(hrm->SetCharacteristicNotification(battery, true));
    auto& maker = CharacteristicOf(*hrm, 3, 0);
    const auto read = Copy(Await(TEventKind::Read, [&] { hrm->ReadCharacteristic(maker); }).Value);
    // The value is plain bytes with no terminator, so the string is built from its range.
    EXPECT_EQ(std::string(read.begin(), read.end()), "Pelorin Labs");
}

TEST_P(SimRadio, TheDemoThermometerIndicatesAndTheEchoDeviceEchoes) {
    PelorinSim_LoadDemoWorld();
    auto* thermometer = Connect("C0FFEE000002");
    ASSERT_NE(thermometer, nullptr);
    auto& temperature = CharacteristicOf(*thermometer, 1, 0);
    EXPECT_EQ(temperature.UUIDName(), u"Temperature Measurement");
    // Equality means that Indicate is the only property; subscribing must work without Notify.
    EXPECT_EQ(temperature.Properties(), PropertyBit(TBluetoothProperty::Indicate));
    EXPECT_TRUE(thermometer->SetCharacteristicNotification(temperature, true));
    const uint8_t celsius_37_2[] = {0x00, 0x74, 0x01, 0x00, 0xFF};
    const auto indicated = Await(TEventKind::Read, [&] {
        // Peripheral 1 is the thermometer, second in the demo world. An indication arrives as a
        // Read event, just as a notification does.
        ASSERT_EQ(PelorinSim_Notify(1, 1, 0, celsius_37_2, sizeof celsius_37_2), 1);
    });
    EXPECT_EQ(Copy(indicated.Value), TByteVector(std::begin(celsius_37_2), std::end(celsius_37_2)));

    auto* echo = Connect("C0FFEE000003");
    ASSERT_NE(echo, nullptr);
    auto& in = CharacteristicOf(*echo, 1, 0);
    auto& out = CharacteristicOf(*echo, 1, 1);
    EXPECT_EQ(in.UUIDName(), TText());
    ASSERT_TRUE(echo->SetCharacteristicNotification(out, true));
    // The value is set on the characteristic first, and WriteCharacteristic then sends what it
    // holds.
    in.SetValue(Bytes({'h', 'i'}));
    echo->WriteCharacteristic(in);
    // The write sets off a notification on another characteristic, so idle is awaited rather than
    // a single event.
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    bool echoed = false;
    // The log also holds the thermometer's indication, so the echo is searched for by its
    // characteristic and bytes.
    for (const auto& e : Log.Of(TEventKind::Read))
        echoed = echoed || (e.Characteristic == &out && *e.Value == TByteVector{'h', 'i'});
    EXPECT_TRUE(echoed);
    EXPECT_EQ(PelorinSim_WriteCount(2, 1, 0, 0), 1) << "written without response";
}

INSTANTIATE_TEST_SUITE_P(Sim, SimRadio, ::testing::Values(SimWorldDriverFactory()), DriverName);
// A derived fixture is a suite of its own for gtest and needs its own instantiation. The SimRadio
// tests are not repeated under it.
INSTANTIATE_TEST_SUITE_P(Sim, SimFaults, ::testing::Values(SimWorldDriverFactory()), DriverName);

}  // namespace
}  // namespace pelorin::test
