// The BlueZ back end against real bluetoothd (Debian's, in scripts/real-bluez's
// virtual machine) and the test peripheral on the other emulated controller:
// what a mock cannot show. Discovery when the air reports no RSSI, requests
// over real ATT (a long value, an ATT error, a slow answer, descriptors),
// notified and indicated values, a burst of writes without response, the
// MTU on every link, another client scanning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "real_test.h"

extern char** environ;

namespace pelorin::test {
namespace {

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
    // Requests to different descriptors overlap: either may answer first.
    std::map<TBluetoothGattDescriptor*, std::vector<uint8_t>> by;
    for (const auto& r : Events.Locked(Events.DescriptorReads)) by[r.Descriptor] = r.Value;
    const std::string description = "Writable value";
    EXPECT_EQ(by[(*list)[0].get()], std::vector<uint8_t>(description.begin(), description.end()));
    EXPECT_EQ(by[(*list)[1].get()], (std::vector<uint8_t>{0x04, 0x00, 0x00, 0x27, 0x01, 0x00, 0x00}));
}

// bluetoothd and btvirt reach the largest ATT MTU. BlueZ keeps the GATT
// objects when the link goes down and signals no MTU when it comes up
// again: a back end that listed them in between knows the MTU only by
// asking.
TEST_F(TRealTest, TheMtuIsTheOneBluezNegotiatedOnEveryLink) {
    auto* d = Connected();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->MTU(), 517);
    d->Disconnect();
    ASSERT_TRUE(real::Poll([] { return !real::Linked(); }, LinkDeadline));
    WaitBluezIdle(DefaultDeadline, Manager.get());
    FConnected = nullptr;
    Manager = std::make_unique<bluez::TBluezManager>();  // lists BlueZ's objects while no link is up
    Events.AttachManager(*Manager);
    {
        std::lock_guard lock(Events.M);
        Events.Adverts.clear();  // the first back end's
    }
    auto* again = FindPeripheral();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->DiscoverServices());
    FConnected = again;
    EXPECT_EQ(again->MTU(), 517);
    auto* c = Char(*again, 0xFEE1);
    ASSERT_NE(c, nullptr);
    const int reads = Events.ReadSignal.Count();
    ASSERT_TRUE(again->ReadCharacteristic(*c));
    ASSERT_TRUE(Events.ReadSignal.WaitFor(reads + 1, milliseconds(10000)));
    EXPECT_EQ(real::Ctl({"mtu"}), "517") << "as the peripheral's bluetoothd has it";
}

// Each value written without response reaches the peripheral, the last one
// last.
TEST_F(TRealTest, ABurstOfWritesWithoutResponseAllArrive) {
    auto* d = Connected();
    ASSERT_NE(d, nullptr);
    auto* c = Char(*d, 0xFEE2);
    ASSERT_NE(c, nullptr);
    // bluetoothd does not tell its application a write's type: the count is
    // of writes of either type.
    const int before = std::stoi(real::Ctl({"writes", "fee2"}));
    const int count = 200;
    for (int i = 0; i < count; ++i) {
        auto value = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{uint8_t(i)});
        ASSERT_TRUE(d->WriteCharacteristicValue(*c, value, TBluetoothWriteType::WithoutResponse)) << i;
    }
    int writes = 0;
    auto all = [&] { return (writes = std::stoi(real::Ctl({"writes", "fee2"})) - before) == count; };
    EXPECT_TRUE(real::Poll(all, milliseconds(20000))) << writes << " of " << count;
    EXPECT_EQ(real::Ctl({"get", "fee2"}), "c7");
    EXPECT_TRUE(Events.WriteSignal.WaitFor(count, milliseconds(10000)));
}

TEST_F(TRealTest, NotifiedValuesOfABurstAllArrive) {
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
    // Every value once. Their order is the stack's: bluetoothd 5.66 packs up
    // to 64 of them in one Multiple Handle Value Notification at this MTU,
    // and a burst arrives with whole packs out of order (so it does to
    // Bleak); each pack is in order.
    std::vector<uint32_t> numbers;
    for (const auto& r : reads) numbers.push_back(number(r.Value));
    std::string gaps;  // where a value is not the one after the last
    for (size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] != numbers[i - 1] + 1)
            gaps += " [" + std::to_string(i) + "] " + std::to_string(numbers[i - 1]) + " -> " +
                    std::to_string(numbers[i]);
    std::printf("a burst of %d notified values:%s\n", count, gaps.empty() ? " in order" : gaps.c_str());
    std::sort(numbers.begin(), numbers.end());
    ASSERT_EQ(numbers.size(), size_t(count));
    for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[0] + i);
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

}  // namespace
}  // namespace pelorin::test
