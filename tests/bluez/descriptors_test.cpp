// Descriptors over BlueZ: the lists, reads and writes, how their failures
// are reported, and requests to one descriptor going out one at a time.
#include <gtest/gtest.h>

#include "support/bluez_idle.h"
#include "support/gatt_world.h"

namespace pelorin::test {
namespace {

const std::string UserDescription = "00002901-0000-1000-8000-00805f9b34fb";
const std::string PresentationFormat = "00002904-0000-1000-8000-00805f9b34fb";
const std::string CustomDescriptor = "12345678-0000-0000-0000-0000000000a0";
const TBluetoothUUID CustomDescriptorUUID = {
    0x12345678, 0x0000, 0x0000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa0}};

TBytes Bytes(std::vector<uint8_t> v) {
    return std::make_shared<const std::vector<uint8_t>>(std::move(v));
}

// The body sensor location (service 1, characteristic 1) with three
// descriptors, added out of handle order.
class TDescriptorTest : public TGattTest {
   protected:
    void SetUp() override {
        TGattTest::SetUp();
        Format = Mock->AddDescriptor(Location, 0x11, PresentationFormat, {0x04, 0x00});
        Description = Mock->AddDescriptor(Location, 0x0f, UserDescription, {'W', 'r', 'i', 's', 't'});
        Own = Mock->AddDescriptor(Location, 0x10, CustomDescriptor, {7});
    }

    // Descriptor `n` of the body sensor location.
    static TBluetoothGattDescriptor& Desc(TBluetoothLEDevice& d, size_t n) {
        return *(*Char(d, 1, 1).Descriptors())[n];
    }
    // The configuration descriptor of the heart rate measurement.
    static TBluetoothGattDescriptor& Config(TBluetoothLEDevice& d) {
        return *(*Char(d, 1, 0).Descriptors())[0];
    }

    std::string Format, Description, Own;
};

TEST_F(TDescriptorTest, DescriptorsAreListedInHandleOrderWithTheirUUIDsAndNames) {
    auto& d = Connect();
    auto& location = Char(d, 1, 1);
    const auto list = location.Descriptors();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0]->UUID(), BluetoothUUID16(0x2901));
    EXPECT_EQ((*list)[0]->UUIDName(), u"Characteristic User Description");
    EXPECT_EQ((*list)[1]->UUID(), CustomDescriptorUUID);
    EXPECT_EQ((*list)[1]->UUIDName(), u"");
    EXPECT_EQ((*list)[2]->UUID(), BluetoothUUID16(0x2904));
    EXPECT_EQ((*list)[2]->UUIDName(), u"Characteristic Presentation Format");
    for (const auto& desc : *list) {
        EXPECT_EQ(&desc->GetCharacteristic(), &location);
        EXPECT_TRUE(desc->GetValue()->empty());  // nothing read yet
    }
    EXPECT_EQ(location.Descriptors(), list);  // the same list again

    const auto config = Char(d, 1, 0).Descriptors();
    ASSERT_EQ(config->size(), 1u);
    EXPECT_EQ((*config)[0]->UUID(), ConfigurationDescriptorUUID);
    EXPECT_EQ((*config)[0]->UUIDName(), u"Client Characteristic Configuration");
    EXPECT_TRUE(Char(d, 0, 0).Descriptors()->empty());
}

// A descriptor added after a discovery is in the lists of the next one, in
// its place by handle.
TEST_F(TDescriptorTest, TheNextDiscoveryListsDescriptorsAddedSince) {
    auto& d = Connect();
    const auto before = Char(d, 1, 1).Descriptors();
    ASSERT_EQ(before->size(), 3u);
    Mock->AddDescriptor(Location, 0x12, UserDescription);
    Mock->RemoveGattObject(Own);
    ASSERT_TRUE(d.DiscoverServices());
    const auto after = Char(d, 1, 1).Descriptors();
    ASSERT_EQ(after->size(), 3u);
    EXPECT_EQ((*after)[0]->UUID(), BluetoothUUID16(0x2901));
    EXPECT_EQ((*after)[1]->UUID(), BluetoothUUID16(0x2904));
    EXPECT_EQ((*after)[2]->UUID(), BluetoothUUID16(0x2901));
    EXPECT_EQ(before->size(), 3u);  // a list handed out stays as it was
    EXPECT_EQ((*before)[1]->UUID(), CustomDescriptorUUID);
}

TEST_F(TDescriptorTest, ReadCompletesOnAWorkerWithTheBytesStoredAsTheValue) {
    auto& d = Connect();
    auto& description = Desc(d, 0);
    ASSERT_TRUE(d.ReadDescriptor(description));
    ASSERT_TRUE(Events.DescriptorReadSignal.WaitFor(1));
    const auto reads = Events.Locked(Events.DescriptorReads);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].Descriptor, &description);
    EXPECT_EQ(reads[0].Status, GattSuccess);
    EXPECT_EQ(reads[0].Value, (std::vector<uint8_t>{'W', 'r', 'i', 's', 't'}));
    EXPECT_NE(reads[0].Thread, std::this_thread::get_id());
    EXPECT_EQ(*description.GetValue(), (std::vector<uint8_t>{'W', 'r', 'i', 's', 't'}));
    EXPECT_TRUE(Desc(d, 1).GetValue()->empty());  // only the one read
    EXPECT_TRUE(Events.Locked(Events.Reads).empty());
}

TEST_F(TDescriptorTest, WriteSendsTheValueSetAndCompletesOnAWorker) {
    auto& d = Connect();
    auto& description = Desc(d, 0);
    description.SetValue(Bytes({'A', 'n', 'k', 'l', 'e'}));
    ASSERT_TRUE(d.WriteDescriptor(description));
    ASSERT_TRUE(Events.DescriptorWriteSignal.WaitFor(1));
    const auto writes = Events.Locked(Events.DescriptorWrites);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].Descriptor, &description);
    EXPECT_EQ(writes[0].Status, GattSuccess);
    EXPECT_NE(writes[0].Thread, std::this_thread::get_id());
    EXPECT_EQ(Mock->DescriptorValue(Description), (std::vector<uint8_t>{'A', 'n', 'k', 'l', 'e'}));
    ASSERT_EQ(Mock->Writes(Description).size(), 1u);
    EXPECT_TRUE(Mock->Writes(Location).empty());
    EXPECT_TRUE(Events.Locked(Events.Writes).empty());
}

// BlueZ owns the configuration descriptor (StartNotify and StopNotify write
// it) and refuses a write of it; the library never asks for one, and when
// asked the write completes as failed.
TEST_F(TDescriptorTest, AWriteOfTheConfigurationDescriptorCompletesAsFailed) {
    auto& d = Connect();
    auto& config = Config(d);
    config.SetValue(Bytes({1, 0}));
    ASSERT_TRUE(d.WriteDescriptor(config));
    ASSERT_TRUE(Events.DescriptorWriteSignal.WaitFor(1));
    EXPECT_EQ(Events.Locked(Events.DescriptorWrites)[0].Status, GattFailure);
    EXPECT_FALSE(Mock->IsNotifying(Measurement));
    ASSERT_TRUE(d.ReadDescriptor(config));  // reading it is allowed
    ASSERT_TRUE(Events.DescriptorReadSignal.WaitFor(1));
    EXPECT_EQ(Events.Locked(Events.DescriptorReads)[0].Status, GattSuccess);
}

// Each BlueZ error a request may meet, and the status it completes with:
// descriptors report them as characteristics do.
struct TStatusCase {
    const char* Name;
    const char* Error;  // null: no error
    TBluetoothGattStatus Status;
};
void PrintTo(const TStatusCase& c, std::ostream* os) {
    *os << c.Name;
}

class RequestStatus : public TDescriptorTest, public ::testing::WithParamInterface<TStatusCase> {};

TEST_P(RequestStatus, DescriptorsAndCharacteristicsCompleteWithTheSameStatusForABluezError) {
    auto& d = Connect();
    auto& description = Desc(d, 0);
    auto& location = Char(d, 1, 1);
    auto& name = Char(d, 0, 0);
    // A value from before, which a failed read leaves as it was.
    ASSERT_TRUE(d.ReadDescriptor(description));
    ASSERT_TRUE(Events.DescriptorReadSignal.WaitFor(1));
    ASSERT_TRUE(d.ReadCharacteristic(location));
    ASSERT_TRUE(Events.ReadSignal.WaitFor(1));
    Mock->SetDescriptorValue(Description, {'N', 'e', 'w'});
    Mock->SetCharacteristicValue(Location, {2});
    if (const char* error = GetParam().Error) {
        for (const auto& path : {Description, Location, Name}) {
            Mock->FailNext(path, "ReadValue", error);
            Mock->FailNext(path, "WriteValue", error);
        }
    }
    ASSERT_TRUE(d.ReadDescriptor(description));
    ASSERT_TRUE(Events.DescriptorReadSignal.WaitFor(2));
    description.SetValue(Bytes({'A'}));
    ASSERT_TRUE(d.WriteDescriptor(description));
    ASSERT_TRUE(d.ReadCharacteristic(location));
    ASSERT_TRUE(d.WriteCharacteristic(name));
    ASSERT_TRUE(Events.DescriptorWriteSignal.WaitFor(1));
    ASSERT_TRUE(Events.ReadSignal.WaitFor(2));
    ASSERT_TRUE(Events.WriteSignal.WaitFor(1));

    const auto status = GetParam().Status;
    const bool ok = status == GattSuccess;
    const std::vector<uint8_t> now = {'N', 'e', 'w'}, before = {'W', 'r', 'i', 's', 't'};
    const auto desc_read = Events.Locked(Events.DescriptorReads)[1];
    EXPECT_EQ(desc_read.Status, status);
    EXPECT_EQ(desc_read.Value, ok ? now : before);
    EXPECT_EQ(Events.Locked(Events.DescriptorWrites)[0].Status, status);
    const auto char_read = Events.Locked(Events.Reads)[1];
    EXPECT_EQ(char_read.Status, status);
    EXPECT_EQ(char_read.Value, std::vector<uint8_t>{uint8_t(ok ? 2 : 1)});
    EXPECT_EQ(Events.Locked(Events.Writes)[0].Status, status);
    EXPECT_EQ(Mock->Writes(Description).size(), ok ? 1u : 0u);
    EXPECT_EQ(*description.GetValue(), std::vector<uint8_t>{'A'});  // the value the write sent
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RequestStatus,
    ::testing::Values(TStatusCase{"Success", nullptr, GattSuccess},
                      TStatusCase{"Failed", "org.bluez.Error.Failed", GattFailure},
                      TStatusCase{"NotPermitted", "org.bluez.Error.NotPermitted", GattFailure},
                      TStatusCase{"NotAuthorized", "org.bluez.Error.NotAuthorized", GattFailure},
                      TStatusCase{"NotSupported", "org.bluez.Error.NotSupported", GattFailure},
                      TStatusCase{"InvalidArguments", "org.bluez.Error.InvalidArguments", GattFailure},
                      TStatusCase{"InvalidValueLength", "org.bluez.Error.InvalidValueLength", GattFailure},
                      TStatusCase{"InvalidOffset", "org.bluez.Error.InvalidOffset", GattFailure},
                      TStatusCase{"InProgress", "org.bluez.Error.InProgress", GattFailure},
                      TStatusCase{"NotConnected", "org.bluez.Error.NotConnected", GattFailure},
                      TStatusCase{"NoReply", "org.freedesktop.DBus.Error.NoReply", GattFailure}),
    [](const auto& info) { return std::string(info.param.Name); });

// BlueZ refuses a second read or write of a descriptor while one is under
// way (InProgress): a burst from the host goes out one at a time, in order.
struct TBurstCase {
    const char* Name;
    bool Write;
};
void PrintTo(const TBurstCase& c, std::ostream* os) {
    *os << c.Name;
}

class DescriptorBurst : public TDescriptorTest, public ::testing::WithParamInterface<TBurstCase> {};

TEST_P(DescriptorBurst, BackToBackRequestsOnOneDescriptorAllSucceedInOrder) {
    constexpr int Count = 5;
    auto& d = Connect();
    auto& description = Desc(d, 0);
    Mock->SetRequestLatency(Description, 20);
    for (int i = 0; i < Count; ++i) {
        if (GetParam().Write) {
            description.SetValue(Bytes({uint8_t(i)}));
            ASSERT_TRUE(d.WriteDescriptor(description));
        } else {
            ASSERT_TRUE(d.ReadDescriptor(description));
        }
    }
    auto& signal = GetParam().Write ? Events.DescriptorWriteSignal : Events.DescriptorReadSignal;
    ASSERT_TRUE(signal.WaitFor(Count));
    const auto done = Events.Locked(GetParam().Write ? Events.DescriptorWrites : Events.DescriptorReads);
    ASSERT_EQ(done.size(), size_t(Count));
    for (const auto& e : done) EXPECT_EQ(e.Status, GattSuccess);
    if (GetParam().Write) {
        const auto writes = Mock->Writes(Description);
        ASSERT_EQ(writes.size(), size_t(Count));
        for (int i = 0; i < Count; ++i) EXPECT_EQ(writes[size_t(i)].Value, std::vector<uint8_t>{uint8_t(i)});
    } else {
        for (const auto& e : done) EXPECT_EQ(e.Value, (std::vector<uint8_t>{'W', 'r', 'i', 's', 't'}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DescriptorBurst,
                         ::testing::Values(TBurstCase{"Writes", true}, TBurstCase{"Reads", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// One descriptor's requests do not hold back those of another descriptor or
// of the characteristic that holds it.
TEST_F(TDescriptorTest, RequestsToOtherObjectsOverlapASlowDescriptor) {
    auto& d = Connect();
    Mock->SetRequestLatency(Description, 1000);
    ASSERT_TRUE(d.ReadDescriptor(Desc(d, 0)));
    ASSERT_TRUE(d.ReadDescriptor(Desc(d, 1)));
    ASSERT_TRUE(d.ReadCharacteristic(Char(d, 1, 1)));
    ASSERT_TRUE(Events.DescriptorReadSignal.WaitFor(2));
    const auto reads = Events.Locked(Events.DescriptorReads);
    EXPECT_EQ(reads[0].Descriptor, &Desc(d, 1));
    EXPECT_EQ(reads[1].Descriptor, &Desc(d, 0));
    ASSERT_TRUE(Events.ReadSignal.WaitFor(1));
}

// Requests cut off by a stop of the radio take those waiting behind them
// along: nothing is left counted as radio work.
TEST_F(TDescriptorTest, DescriptorRequestsCutOffByAStopLeaveNothingQueued) {
    auto& d = Connect();
    Mock->SetRequestLatency(Description, 2000);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(d.ReadDescriptor(Desc(d, 0)));
    Manager->Quiesce();
    EXPECT_TRUE(WaitBluezIdle(std::chrono::milliseconds(1000), Manager.get()));
}

TEST_F(TDescriptorTest, ALinkLostDuringARequestCompletesItAsFailed) {
    auto& d = Connect();
    auto& description = Desc(d, 0);
    Mock->SetRequestLatency(Description, 300);
    ASSERT_TRUE(d.ReadDescriptor(description));
    Mock->DropLink(Dev);
    ASSERT_TRUE(Events.DescriptorReadSignal.WaitFor(1));
    EXPECT_EQ(Events.Locked(Events.DescriptorReads)[0].Status, GattFailure);
    EXPECT_TRUE(description.GetValue()->empty());
}

TEST_F(TDescriptorTest, RequestsRaiseAfterDisconnectAndForAnotherDevicesDescriptor) {
    auto& d = Connect();
    auto& description = Desc(d, 0);
    const auto other_path = Mock->AddDevice(Adapter, "C0:FF:EE:00:00:02", "Other", 0, false);
    auto& other = Find(other_path);
    EXPECT_THROW(other.ReadDescriptor(description), EBluetoothError);
    EXPECT_THROW(other.WriteDescriptor(description), EBluetoothError);
    ASSERT_TRUE(d.Disconnect());
    EXPECT_THROW(d.ReadDescriptor(description), EBluetoothError);
    EXPECT_THROW(d.WriteDescriptor(description), EBluetoothError);
    EXPECT_EQ(Mock->Calls(Description, "ReadValue"), 0u);
}

// A descriptor keeps its characteristic, and the rest of its discovery,
// alive after the device's lists were replaced.
TEST_F(TDescriptorTest, ADescriptorKeepsItsCharacteristicAliveAfterTheListsAreReplaced) {
    auto& d = Connect();
    auto desc = (*Char(d, 1, 1).Descriptors())[0];
    ASSERT_TRUE(d.DiscoverServices());
    EXPECT_EQ(desc->GetCharacteristic().UUID(), BluetoothUUID16(0x2A38));
    EXPECT_EQ(desc->GetCharacteristic().GetService().UUID(), BluetoothUUID16(0x180D));
}

}  // namespace
}  // namespace pelorin::test
