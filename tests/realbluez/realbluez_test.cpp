// The BlueZ back end against real bluetoothd (Debian's, in scripts/real-bluez's
// virtual machine) and the test peripheral on the other emulated controller:
// what a mock cannot show. Discovery when the air reports no RSSI, requests
// over real ATT (a long value, an ATT error, a slow answer, descriptors),
// notified and indicated values, a burst of writes without response, the
// MTU BlueZ negotiates, and the stack changing under the back end: the
// peripheral going silent or disconnecting, bluetoothd killed and started
// again, the adapter powered off, another client scanning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

#include "support/bluez_fixture.h"
#include "support/real_bluez.h"

extern char** environ;

namespace pelorin::test {
namespace {

using std::chrono::milliseconds;
using TClock = std::chrono::steady_clock;

const milliseconds LinkDeadline{15000};

class TRealTest : public TBluezTest {
   protected:
    void SetUp() override {
        ASSERT_TRUE(RealBluez()) << "runs inside scripts/real-bluez's virtual machine";
        TBluezTest::SetUp();
        real::Ctl({"start"});
        real::Ctl({"advertise", "on"});
        real::Ctl({"rssi", "none"});
    }
    void TearDown() override {
        if (FConnected != nullptr) FConnected->Disconnect();
        TBluezTest::TearDown();
    }

    // Found and its services discovered (the link open).
    TBluetoothLEDevice* Connected() {
        auto* d = FindPeripheral();
        EXPECT_NE(d, nullptr) << "the peripheral was not found";
        if (d == nullptr) return nullptr;
        EXPECT_TRUE(d->DiscoverServices());
        FConnected = d;
        return d;
    }

    static TBluetoothGattCharacteristic* Char(TBluetoothLEDevice& d, uint16_t uuid) {
        for (const auto& s : *d.Services())
            for (const auto& c : *s->Characteristics())
                if (c->UUID() == BluetoothUUID16(uuid)) return c.get();
        return nullptr;
    }

    size_t Links() { return Events.Locked(Events.Links).size(); }
    size_t Ends() { return Events.Locked(Events.Ends).size(); }

    static void Power(bool on) {
        ASSERT_EQ(real::Run({"btmgmt", "--index", "0", "power", on ? "on" : "off"}), 0);
    }
    static bool Discovering() {
        std::string shown;
        real::Run({"bluetoothctl", "show", "00:AA:01:00:00:00"}, &shown);
        return shown.find("Discovering: yes") != std::string::npos;
    }

    TBluetoothLEDevice* FConnected = nullptr;
};

// --- discovery ---

// btvirt's controllers report no RSSI (127, "not available"), as real ones
// do in some reports. bluetoothctl, which sets no filter, lists the
// peripheral; so must a run.
TEST_F(TRealTest, ARunFindsThePeripheralThoughTheAirReportsNoRssi) {
    auto* d = FindPeripheral();
    ASSERT_NE(d, nullptr) << "not heard: bluetoothctl lists it";
    const auto name = real::Name();
    EXPECT_EQ(d->DeviceName(), TText(name.begin(), name.end()));
    EXPECT_EQ(d->LastRSSI(), 127);  // as BlueZ reports it
}

// bluetoothd starts its scan again every 10.24 s and btvirt reports the
// peripheral at each start with the same RSSI: under the run's filter each
// report is a sighting, though the RSSI did not move.
TEST_F(TRealTest, EveryReportIsASightingWithTheAirsRssi) {
    real::Ctl({"rssi", "-60"});
    const auto identifier = real::Identifier();
    auto sightings = [&] {
        std::vector<int32_t> out;
        for (const auto& [d, rssi] : Events.Locked(Events.Adverts))
            if (d->Identifier() == TText(identifier.begin(), identifier.end())) out.push_back(rssi);
        return out;
    };
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    const bool twice = real::Poll([&] { return sightings().size() >= 2; }, milliseconds(35000));
    Manager->CancelDiscovery();
    real::Ctl({"rssi", "none"});
    ASSERT_TRUE(twice) << sightings().size() << " sightings";
    for (const auto rssi : sightings()) EXPECT_EQ(rssi, -60);
}

// Another client (bluetoothctl, no filter) scans before, during and after
// the run: the run hears the peripheral, and its end leaves the other
// client's discovery running.
TEST_F(TRealTest, AnotherClientScanningAtTheSameTime) {
    const char* argv[] = {"bluetoothctl", "--timeout", "60", "scan", "on", nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
    pid_t other = -1;
    ASSERT_EQ(posix_spawnp(&other, argv[0], &quiet, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&quiet);
    const bool scanning = real::Poll(Discovering, milliseconds(10000));
    auto* d = scanning ? FindPeripheral() : nullptr;
    const bool still = real::Poll(Discovering, milliseconds(3000));
    kill(other, SIGTERM);
    int status = 0;
    waitpid(other, &status, 0);
    ASSERT_TRUE(scanning) << "bluetoothctl did not start scanning";
    EXPECT_NE(d, nullptr) << "the run did not hear the peripheral beside another client's scan";
    EXPECT_TRUE(still) << "the run's end stopped the other client's discovery";
    EXPECT_EQ(Ends(), 1u);
}

// --- requests over real ATT ---

TEST_F(TRealTest, ReadsALongValueAnErrorAndASlowAnswer) {
    auto* d = Connected();
    ASSERT_NE(d, nullptr);
    auto* text = Char(*d, 0xFEE1);
    auto* long_value = Char(*d, 0xFEE5);
    auto* refusing = Char(*d, 0xFEE6);
    auto* slow = Char(*d, 0xFEE7);
    ASSERT_TRUE(text && long_value && refusing && slow);
    const auto started = TClock::now();
    ASSERT_TRUE(d->ReadCharacteristic(*slow));
    ASSERT_TRUE(d->ReadCharacteristic(*text));
    ASSERT_TRUE(d->ReadCharacteristic(*long_value));
    ASSERT_TRUE(d->ReadCharacteristic(*refusing));
    ASSERT_TRUE(Events.ReadSignal.WaitFor(4, milliseconds(15000)));
    const auto reads = Events.Locked(Events.Reads);
    std::map<TBluetoothGattCharacteristic*, TValueEvent> by;
    for (const auto& r : reads) by.emplace(r.Characteristic, r);
    const std::string hello = "hello from " + real::Name();
    EXPECT_EQ(by.at(text).Status, GattSuccess);
    EXPECT_EQ(by.at(text).Value, std::vector<uint8_t>(hello.begin(), hello.end()));
    std::vector<uint8_t> expected(512);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = uint8_t(i);
    EXPECT_EQ(by.at(long_value).Status, GattSuccess);
    EXPECT_EQ(by.at(long_value).Value, expected);
    EXPECT_NE(by.at(refusing).Status, GattSuccess);  // the peripheral's ATT error
    EXPECT_EQ(by.at(slow).Status, GattSuccess);
    EXPECT_GE(TClock::now() - started, milliseconds(2000)) << "the slow answer came early";
    // The other characteristics' answers did not wait for the slow one.
    EXPECT_EQ(reads.back().Characteristic, slow);
}

TEST_F(TRealTest, DescriptorsAreListedAndRead) {
    auto* d = Connected();
    ASSERT_NE(d, nullptr);
    auto* c = Char(*d, 0xFEE2);
    ASSERT_NE(c, nullptr);
    const auto list = c->Descriptors();
    std::vector<TBluetoothUUID> uuids;
    for (const auto& x : *list) uuids.push_back(x->UUID());
    ASSERT_EQ(uuids, (std::vector<TBluetoothUUID>{BluetoothUUID16(0x2901), BluetoothUUID16(0x2904)}));
    ASSERT_TRUE(d->ReadDescriptor(*(*list)[0]));
    ASSERT_TRUE(d->ReadDescriptor(*(*list)[1]));
    ASSERT_TRUE(Events.DescriptorReadSignal.WaitFor(2, milliseconds(10000)));
    const auto reads = Events.Locked(Events.DescriptorReads);
    const std::string description = "Writable value";
    EXPECT_EQ(reads[0].Value, std::vector<uint8_t>(description.begin(), description.end()));
    EXPECT_EQ(reads[1].Value, (std::vector<uint8_t>{0x04, 0x00, 0x00, 0x27, 0x01, 0x00, 0x00}));
}

// bluetoothd and btvirt reach the largest ATT MTU.
TEST_F(TRealTest, TheMtuIsTheOneBluezNegotiated) {
    auto* d = Connected();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->MTU(), 517);
}

// Each value written without response reaches the peripheral, the last one
// last.
TEST_F(TRealTest, ABurstOfWritesWithoutResponseAllArrive) {
    auto* d = Connected();
    ASSERT_NE(d, nullptr);
    auto* c = Char(*d, 0xFEE2);
    ASSERT_NE(c, nullptr);
    const int count = 200;
    for (int i = 0; i < count; ++i) {
        auto value = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{uint8_t(i)});
        ASSERT_TRUE(d->WriteCharacteristicValue(*c, value, TBluetoothWriteType::WithoutResponse)) << i;
    }
    const std::string all = "request=0 command=" + std::to_string(count);
    std::string writes;
    EXPECT_TRUE(real::Poll(
        [&] {
            return (writes = real::Ctl({"writes", "fee2"})) == all;
        },
        milliseconds(20000)))
        << writes;
    EXPECT_EQ(real::Ctl({"get", "fee2"}), "c7");
    EXPECT_TRUE(Events.WriteSignal.WaitFor(count, milliseconds(10000)));
}

TEST_F(TRealTest, NotifiedValuesOfABurstArriveInOrder) {
    auto* d = Connected();
    ASSERT_NE(d, nullptr);
    auto* c = Char(*d, 0xFEE8);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(d->SetCharacteristicNotification(*c, true));
    EXPECT_EQ(real::Ctl({"notifying", "fee8"}), "yes");
    const int count = 300;
    real::Ctl({"burst", std::to_string(count)});
    ASSERT_TRUE(Events.ReadSignal.WaitFor(count, milliseconds(30000))) << Events.ReadSignal.Count();
    const auto reads = Events.Locked(Events.Reads);
    auto number = [](const std::vector<uint8_t>& v) {
        return v.size() == 4 ? uint32_t(v[0] | v[1] << 8 | v[2] << 16 | uint32_t(v[3]) << 24) : 0u;
    };
    for (size_t i = 1; i < reads.size(); ++i) ASSERT_EQ(number(reads[i].Value), number(reads[0].Value) + i);
    EXPECT_TRUE(d->SetCharacteristicNotification(*c, false));
    EXPECT_EQ(real::Ctl({"notifying", "fee8"}), "no");
}

TEST_F(TRealTest, IndicatedValuesArriveInOrder) {
    auto* d = Connected();
    ASSERT_NE(d, nullptr);
    auto* c = Char(*d, 0xFEE4);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(d->SetCharacteristicNotification(*c, true));
    ASSERT_TRUE(Events.ReadSignal.WaitFor(3, milliseconds(10000)));
    EXPECT_TRUE(d->SetCharacteristicNotification(*c, false));
    const auto reads = Events.Locked(Events.Reads);
    for (size_t i = 1; i < reads.size(); ++i)
        EXPECT_EQ(uint8_t(reads[i].Value.at(0)), uint8_t(reads[i - 1].Value.at(0) + 1));
}

// --- the stack changing under the back end ---

TEST_F(TRealTest, ThePeripheralDisconnecting) {
    auto* d = Connected();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Events.LinkSignal.WaitFor(1, LinkDeadline));
    EXPECT_EQ(real::Ctl({"disconnect"}), "1");
    ASSERT_TRUE(Events.LinkSignal.WaitFor(2, LinkDeadline));
    EXPECT_EQ(Events.Locked(Events.Links), (std::vector<bool>{true, false}));
    auto* c = Char(*d, 0xFEE1);
    ASSERT_NE(c, nullptr);
    EXPECT_ANY_THROW(d->ReadCharacteristic(*c));  // until the next discovery
    EXPECT_TRUE(d->DiscoverServices());
    EXPECT_TRUE(d->ReadCharacteristic(*c));
    EXPECT_TRUE(Events.ReadSignal.WaitFor(1, milliseconds(10000)));
}

TEST_F(TRealTest, BluetoothdKilledDuringARun) {
    ASSERT_TRUE(Manager->StartDiscovery(60000, nullptr, false));
    real::Ctl({"bluetoothd", "kill"});
    const bool ended = Events.EndSignal.WaitFor(1, milliseconds(10000));
    real::Ctl({"bluetoothd", "start"});
    ASSERT_TRUE(ended) << "the run did not end when BlueZ went away";
    // The next run hears the peripheral (registered again with the new bluetoothd).
    EXPECT_NE(FindPeripheral(milliseconds(30000)), nullptr);
    EXPECT_EQ(Ends(), 2u);  // one end each
}

TEST_F(TRealTest, BluetoothdKilledWhileConnected) {
    auto* d = Connected();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Events.LinkSignal.WaitFor(1, LinkDeadline));
    real::Ctl({"bluetoothd", "kill"});
    const bool down = Events.LinkSignal.WaitFor(2, LinkDeadline);
    real::Ctl({"bluetoothd", "start"});
    ASSERT_TRUE(down) << "no disconnection when BlueZ went away";
    auto* again = FindPeripheral(milliseconds(30000));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again, d) << "the same device object";
    ASSERT_TRUE(again->DiscoverServices());
    auto* c = Char(*again, 0xFEE1);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(again->ReadCharacteristic(*c));
    EXPECT_TRUE(Events.ReadSignal.WaitFor(1, milliseconds(10000)));
}

TEST_F(TRealTest, TheAdapterPoweredOffDuringARun) {
    ASSERT_TRUE(Manager->StartDiscovery(60000, nullptr, false));
    Power(false);
    const bool ended = Events.EndSignal.WaitFor(1, milliseconds(10000));
    Power(true);
    ASSERT_TRUE(ended) << "the run did not end when the adapter went off";
    EXPECT_NE(FindPeripheral(milliseconds(30000)), nullptr);
    EXPECT_EQ(Ends(), 2u);
}

TEST_F(TRealTest, TheAdapterPoweredOffDuringAConnection) {
    auto* d = Connected();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Events.LinkSignal.WaitFor(1, LinkDeadline));
    Power(false);
    const bool down = Events.LinkSignal.WaitFor(2, LinkDeadline);
    Power(true);
    ASSERT_TRUE(down) << "no disconnection when the adapter went off";
    auto* again = FindPeripheral(milliseconds(30000));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->DiscoverServices());
}

// Last: a connect that meets the peripheral while it sets up its
// advertising again can leave btvirt's controller refusing connects.
TEST_F(TRealTest, AConnectToADeviceThatStoppedAdvertising) {
    auto* d = FindPeripheral();
    ASSERT_NE(d, nullptr);
    real::Ctl({"advertise", "off"});
    const auto started = TClock::now();
    bool discovered = false, raised = false;
    try {
        discovered = d->DiscoverServices();
    } catch (const EBluetoothError&) {
        raised = true;
    }
    const auto took = std::chrono::duration_cast<milliseconds>(TClock::now() - started);
    std::printf("a connect to a device that stopped advertising: %s after %lld ms\n",
                raised ? "raised" : (discovered ? "succeeded" : "false"),
                static_cast<long long>(took.count()));
    RecordProperty("connect_ms", std::to_string(took.count()));
    EXPECT_FALSE(discovered);
    EXPECT_TRUE(raised) << "the contract's unreachable device raises";
    EXPECT_LE(took, RealTimeouts().Connect + milliseconds(5000));
    real::Ctl({"advertise", "on"});
}

}  // namespace
}  // namespace pelorin::test
