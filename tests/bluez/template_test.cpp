// The mock itself: each row is a behaviour of BlueZ (as bluez.md records it)
// that the template must show to a plain D-Bus client.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "support/mock_bluez.h"
#include "support/wait.h"

namespace pelorin::test {
namespace {

const std::string Char1 = "org.bluez.GattCharacteristic1";
const std::string Desc1 = "org.bluez.GattDescriptor1";
const std::string Adapter1 = "org.bluez.Adapter1";
const std::string Device1 = "org.bluez.Device1";
using TDict = std::map<std::string, sdbus::Variant>;

// A D-Bus client of the mock of its own (its own unique name), with a loop
// thread for asynchronous calls and a record of PropertiesChanged signals.
class TClient {
   public:
    explicit TClient(const TPrivateBus& bus)
        : FConnection(sdbus::createSessionBusConnectionWithAddress(bus.Address())) {
        FConnection->enterEventLoopAsync();
        FMatch = FConnection->addMatch(
            "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',member='"
            "PropertiesChanged'",
            [this](sdbus::Message& msg) {
                std::string iface;
                TDict changed;
                msg >> iface >> changed;
                std::lock_guard lock(FMutex);
                for (const auto& [name, value] : changed) FChanges.push_back({msg.getPath(), name, value});
            });
    }
    ~TClient() { FConnection->leaveEventLoop(); }

    // The error name of the call, or "" when it succeeds.
    // `reply` reads the answer.
    std::string Call(const std::string& path, const std::string& iface, const std::string& method,
                     const std::function<void(sdbus::MethodCall&)>& args = {},
                     const std::function<void(sdbus::MethodReply&)>& reply = {}) {
        auto proxy = sdbus::createProxy(*FConnection, "org.bluez", path);
        auto call = proxy->createMethodCall(iface, method);
        if (args) args(call);
        try {
            auto answer = proxy->callMethod(call, 5'000'000);
            if (reply) reply(answer);
            return "";
        } catch (const sdbus::Error& e) {
            return e.getName();
        }
    }
    // Sends the call; Pending() is the number not yet answered.
    void Send(const std::string& path, const std::string& iface, const std::string& method,
              const std::function<void(sdbus::MethodCall&)>& args = {}) {
        auto& proxy = FProxies.emplace_back(sdbus::createProxy(*FConnection, "org.bluez", path));
        auto call = proxy->createMethodCall(iface, method);
        if (args) args(call);
        {
            std::lock_guard lock(FMutex);
            ++FPending;
        }
        proxy->callMethod(
            call,
            [this](sdbus::MethodReply&, const sdbus::Error* e) {
                std::lock_guard lock(FMutex);
                --FPending;
                FAnswers.push_back(e != nullptr && e->isValid() ? e->getName() : "");
            },
            5'000'000);
    }
    std::vector<std::string> Answers() {
        std::lock_guard lock(FMutex);
        return FAnswers;
    }
    bool WaitAnswered() {
        return WaitUntil([&] {
            std::lock_guard lock(FMutex);
            return FPending == 0;
        });
    }
    // The values of `property` that `path` signalled.
    std::vector<sdbus::Variant> Changes(const std::string& path, const std::string& property) {
        std::lock_guard lock(FMutex);
        std::vector<sdbus::Variant> out;
        for (const auto& c : FChanges)
            if (c.Path == path && c.Name == property) out.push_back(c.Value);
        return out;
    }
    // Where the changes of `property` on `path` came among all the changes
    // signalled.
    std::vector<size_t> Positions(const std::string& path, const std::string& property) {
        std::lock_guard lock(FMutex);
        std::vector<size_t> out;
        for (size_t i = 0; i < FChanges.size(); ++i)
            if (FChanges[i].Path == path && FChanges[i].Name == property) out.push_back(i);
        return out;
    }
    // The property as Get answers it.
    sdbus::Variant Get(const std::string& path, const std::string& iface, const std::string& property) {
        auto proxy = sdbus::createProxy(*FConnection, "org.bluez", path);
        sdbus::Variant v;
        proxy->callMethod("Get")
            .onInterface("org.freedesktop.DBus.Properties")
            .withArguments(iface, property)
            .storeResultsTo(v);
        return v;
    }

   private:
    struct TChange {
        std::string Path, Name;
        sdbus::Variant Value;
    };
    std::unique_ptr<sdbus::IConnection> FConnection;
    sdbus::Slot FMatch;
    std::vector<std::unique_ptr<sdbus::IProxy>> FProxies;
    std::mutex FMutex;
    int FPending = 0;
    std::vector<std::string> FAnswers;
    std::vector<TChange> FChanges;
};

// A mock with an adapter and a connected device holding one characteristic
// of each kind, a descriptor of the first and a configuration descriptor of
// the second.
class TTemplateTest : public ::testing::Test {
   protected:
    void SetUp() override {
        Bus = std::make_unique<TPrivateBus>();
        Mock = std::make_unique<TMockBluez>(*Bus);
        Mock->Start();
        Adapter = Mock->AddAdapter("hci0");
        Dev = Mock->AddDevice(Adapter, "C0:FF:EE:00:00:01", "Pulse", -50, false);
        const auto service = Mock->AddService(Dev, 0x10, "0000180d-0000-1000-8000-00805f9b34fb");
        ReadWrite = Mock->AddCharacteristic(service, 0x11, "00002a00-0000-1000-8000-00805f9b34fb",
                                            {"read", "write", "write-without-response"}, {1});
        Description =
            Mock->AddDescriptor(ReadWrite, 0x12, "00002901-0000-1000-8000-00805f9b34fb", {'R', 'W'});
        ReadOnly =
            Mock->AddCharacteristic(service, 0x13, "00002a38-0000-1000-8000-00805f9b34fb", {"read"}, {2});
        Config = Mock->AddDescriptor(ReadOnly, 0x14, "00002902-0000-1000-8000-00805f9b34fb");
        Client = std::make_unique<TClient>(*Bus);
        Other = std::make_unique<TClient>(*Bus);
        ASSERT_EQ(Client->Call(Dev, Device1, "Connect"), "");
    }
    void TearDown() override {
        Client.reset();
        Other.reset();
        Mock.reset();
        Bus.reset();
    }

    std::unique_ptr<TPrivateBus> Bus;
    std::unique_ptr<TMockBluez> Mock;
    std::unique_ptr<TClient> Client, Other;
    std::string Adapter, Dev, ReadWrite, ReadOnly, Description, Config;
};

auto Options(const std::string& type = "") {
    return [type](sdbus::MethodCall& c) {
        TDict o;
        if (!type.empty()) o["type"] = sdbus::Variant(type);
        c << o;
    };
}
auto WriteArgs(std::vector<uint8_t> value, const std::string& type) {
    return [value, type](sdbus::MethodCall& c) {
        TDict o;
        if (!type.empty()) o["type"] = sdbus::Variant(type);
        c << value << o;
    };
}

// --- GATT requests ---

struct TRequestRow {
    const char* Name;
    // Sent first (and left unanswered for a while), then `Second` is called.
    const char* First;  // "ReadValue", "WriteValue" (request) or "" for none
    bool Disconnect;    // the link goes down before `Second`
    const char* Second;
    const char* SecondType;  // write type for a WriteValue
    const char* Expected;    // error name of `Second`, "" for success
    // The object of both requests: the characteristic ("char"), its
    // descriptor ("desc") or the other's configuration descriptor ("ccc").
    const char* Target = "char";
};
void PrintTo(const TRequestRow& r, std::ostream* os) {
    *os << r.Name;
}

class TemplateRequests : public TTemplateTest, public ::testing::WithParamInterface<TRequestRow> {};

TEST_P(TemplateRequests, AnswerAsBluezDoes) {
    const auto& row = GetParam();
    const std::string target = row.Target;
    const auto& path = target == "char" ? ReadWrite : target == "desc" ? Description : Config;
    const auto& iface = target == "char" ? Char1 : Desc1;
    Mock->SetRequestLatency(path, 300);
    if (std::string(row.First) == "ReadValue") Client->Send(path, iface, "ReadValue", Options());
    if (std::string(row.First) == "WriteValue") {
        Client->Send(path, iface, "WriteValue", WriteArgs({9}, target == "char" ? "request" : ""));
    }
    if (row.Disconnect) {
        ASSERT_EQ(Client->Call(Dev, Device1, "Disconnect"), "");
    }
    const std::string second = row.Second;
    const auto answer = second == "ReadValue"
                            ? Other->Call(path, iface, "ReadValue", Options())
                            : Other->Call(path, iface, "WriteValue", WriteArgs({7}, row.SecondType));
    EXPECT_EQ(answer, row.Expected);
    ASSERT_TRUE(Client->WaitAnswered());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TemplateRequests,
    ::testing::Values(
        TRequestRow{"ReadWhileReading", "ReadValue", false, "ReadValue", "", "org.bluez.Error.InProgress"},
        TRequestRow{"WriteWhileWriting", "WriteValue", false, "WriteValue", "request",
                    "org.bluez.Error.InProgress"},
        TRequestRow{"CommandWhileWriting", "WriteValue", false, "WriteValue", "command",
                    "org.bluez.Error.InProgress"},
        TRequestRow{"WriteWhileReading", "ReadValue", false, "WriteValue", "request", ""},
        TRequestRow{"ReadWhileWriting", "WriteValue", false, "ReadValue", "", ""},
        TRequestRow{"ReadAfterRead", "", false, "ReadValue", "", ""},
        TRequestRow{"ReadDisconnected", "", true, "ReadValue", "", "org.bluez.Error.Failed"},
        TRequestRow{"WriteDisconnected", "", true, "WriteValue", "request", "org.bluez.Error.Failed"},
        TRequestRow{"DescriptorReadWhileReading", "ReadValue", false, "ReadValue", "",
                    "org.bluez.Error.InProgress", "desc"},
        TRequestRow{"DescriptorWriteWhileWriting", "WriteValue", false, "WriteValue", "",
                    "org.bluez.Error.InProgress", "desc"},
        TRequestRow{"DescriptorWriteWhileReading", "ReadValue", false, "WriteValue", "", "", "desc"},
        TRequestRow{"DescriptorReadAfterRead", "", false, "ReadValue", "", "", "desc"},
        TRequestRow{"DescriptorReadDisconnected", "", true, "ReadValue", "", "org.bluez.Error.Failed",
                    "desc"},
        TRequestRow{"DescriptorWriteDisconnected", "", true, "WriteValue", "", "org.bluez.Error.Failed",
                    "desc"},
        TRequestRow{"ConfigurationRead", "", false, "ReadValue", "", "", "ccc"},
        TRequestRow{"ConfigurationWrite", "", false, "WriteValue", "", "org.bluez.Error.NotPermitted", "ccc"},
        TRequestRow{"ConfigurationWriteDisconnected", "", true, "WriteValue", "", "org.bluez.Error.Failed",
                    "ccc"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TTemplateTest, ValueChangesOnReadsAndNotificationsButNotOnWrites) {
    ASSERT_EQ(Client->Call(ReadWrite, Char1, "WriteValue", WriteArgs({5, 6}, "request")), "");
    ASSERT_EQ(Client->Call(ReadWrite, Char1, "WriteValue", WriteArgs({7}, "command")), "");
    // A signal of the writes would have been handled before that of a later read.
    ASSERT_EQ(Client->Call(ReadOnly, Char1, "ReadValue", Options()), "");
    ASSERT_TRUE(WaitUntil([&] { return Client->Changes(ReadOnly, "Value").size() == 1; }));
    EXPECT_TRUE(Client->Changes(ReadWrite, "Value").empty());
    ASSERT_EQ(Client->Call(ReadWrite, Char1, "ReadValue", Options()), "");
    ASSERT_TRUE(WaitUntil([&] { return !Client->Changes(ReadWrite, "Value").empty(); }));
    const auto values = Client->Changes(ReadWrite, "Value");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].get<std::vector<uint8_t>>(), std::vector<uint8_t>{7});  // what the device holds
}

// A descriptor's Value is BlueZ's copy of what it last read; writes leave
// it, and the descriptor has none before its first read.
TEST_F(TTemplateTest, ADescriptorsValueChangesOnReadsButNotOnWrites) {
    auto read = [&](const std::string& path) {
        std::vector<uint8_t> value;
        Client->Call(path, Desc1, "ReadValue", Options(), [&](sdbus::MethodReply& r) { r >> value; });
        return value;
    };
    EXPECT_NE(Client->Call(Description, "org.freedesktop.DBus.Properties", "Get",
                           [](sdbus::MethodCall& c) { c << Desc1 << std::string("Value"); }),
              "");
    EXPECT_EQ(read(Description), (std::vector<uint8_t>{'R', 'W'}));
    ASSERT_EQ(Client->Call(Description, Desc1, "WriteValue", WriteArgs({5, 6}, "")), "");
    EXPECT_EQ(Mock->DescriptorValue(Description), (std::vector<uint8_t>{5, 6}));
    // A signal of the write would have been handled before that of a later read.
    ASSERT_EQ(Client->Call(ReadOnly, Char1, "ReadValue", Options()), "");
    ASSERT_TRUE(WaitUntil([&] { return Client->Changes(ReadOnly, "Value").size() == 1; }));
    const auto values = Client->Changes(Description, "Value");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].get<std::vector<uint8_t>>(), (std::vector<uint8_t>{'R', 'W'}));
    EXPECT_EQ(read(Description), (std::vector<uint8_t>{5, 6}));
    ASSERT_EQ(Mock->Writes(Description).size(), 1u);
}

// --- the ATT MTU ---

// Each characteristic's MTU tells the link's: 23 until an exchange (and
// without a link), and signalled on each when an exchange ends on an open
// link. A link that comes up again under the kept objects signals no MTU
// (as real bluetoothd 5.66 does): a Get answers it.
TEST_F(TTemplateTest, TheMtuIsTheLinksAndEachCharacteristicSignalsItsExchange) {
    auto mtu = [&](const std::string& c) { return Client->Get(c, Char1, "MTU").get<uint16_t>(); };
    EXPECT_EQ(mtu(ReadWrite), 23);
    Mock->SetMTU(Dev, 247);
    for (const auto& c : {ReadWrite, ReadOnly}) {
        EXPECT_EQ(mtu(c), 247);
        ASSERT_TRUE(WaitUntil([&] { return Client->Changes(c, "MTU").size() == 1; }));
        EXPECT_EQ(Client->Changes(c, "MTU")[0].get<uint16_t>(), 247);
    }
    ASSERT_EQ(Client->Call(Dev, Device1, "Disconnect"), "");
    EXPECT_EQ(mtu(ReadWrite), 23);
    ASSERT_EQ(Client->Call(Dev, Device1, "Connect"), "");
    EXPECT_EQ(mtu(ReadWrite), 247);
    EXPECT_EQ(mtu(ReadOnly), 247);
    ASSERT_TRUE(WaitUntil([&] { return Client->Positions(Dev, "ServicesResolved").size() == 3; }));
    // Nothing signalled with the link going down, nor with the new one.
    for (const auto& c : {ReadWrite, ReadOnly}) EXPECT_EQ(Client->Positions(c, "MTU").size(), 1u) << c;
}

struct TNotifyRow {
    const char* Name;
    std::vector<std::string> Flags;
    const char* Expected;
    // What the configuration descriptor holds after StartNotify, then after
    // StopNotify.
    std::vector<uint8_t> On, Off;
};
void PrintTo(const TNotifyRow& r, std::ostream* os) {
    *os << r.Name;
}

class TemplateStartNotify : public TTemplateTest, public ::testing::WithParamInterface<TNotifyRow> {};

// BlueZ switches notifications (else indications) on through the
// configuration descriptor, which then holds 01 00 (02 00), and off again.
TEST_P(TemplateStartNotify, NeedsNotifyOrIndicateAndWritesTheConfigurationDescriptor) {
    const auto service = Mock->AddService(Dev, 0x30, "12345678-9abc-def0-1122-334455667788");
    const auto c =
        Mock->AddCharacteristic(service, 0x31, "12345678-0000-0000-0000-000000000001", GetParam().Flags);
    const auto config = Mock->AddDescriptor(c, 0x32, "00002902-0000-1000-8000-00805f9b34fb");
    EXPECT_EQ(Mock->DescriptorValue(config), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(Client->Call(c, Char1, "StartNotify"), GetParam().Expected);
    EXPECT_EQ(Mock->DescriptorValue(config), GetParam().On);
    Client->Call(c, Char1, "StopNotify");
    EXPECT_EQ(Mock->DescriptorValue(config), GetParam().Off);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TemplateStartNotify,
    ::testing::Values(TNotifyRow{"Notify", {"notify"}, "", {1, 0}, {0, 0}},
                      TNotifyRow{"NotifyAndIndicate", {"notify", "indicate"}, "", {1, 0}, {0, 0}},
                      TNotifyRow{"Indicate", {"indicate"}, "", {2, 0}, {0, 0}},
                      TNotifyRow{
                          "ReadWrite", {"read", "write"}, "org.bluez.Error.NotSupported", {0, 0}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TTemplateTest, DisconnectOfADeviceWithoutALinkSucceeds) {
    ASSERT_EQ(Client->Call(Dev, Device1, "Disconnect"), "");
    EXPECT_FALSE(Mock->Connected(Dev));
    EXPECT_EQ(Client->Call(Dev, Device1, "Disconnect"), "");
}

// --- discovery ---

TEST_F(TTemplateTest, DiscoverySessionsArePerClient) {
    EXPECT_EQ(Client->Call(Adapter, Adapter1, "StartDiscovery"), "");
    EXPECT_EQ(Client->Call(Adapter, Adapter1, "StartDiscovery"), "org.bluez.Error.InProgress");
    EXPECT_EQ(Other->Call(Adapter, Adapter1, "StopDiscovery"), "org.bluez.Error.Failed");  // no session
    EXPECT_EQ(Other->Call(Adapter, Adapter1, "StartDiscovery"), "");                       // joins
    EXPECT_EQ(Client->Call(Adapter, Adapter1, "StopDiscovery"), "");
    EXPECT_TRUE(Mock->Discovering(Adapter));  // the other session runs on
    EXPECT_EQ(Client->Call(Adapter, Adapter1, "StopDiscovery"), "org.bluez.Error.Failed");
    {
        TClient leaving(*Bus);
        EXPECT_EQ(leaving.Call(Adapter, Adapter1, "StartDiscovery"), "");
    }
    EXPECT_EQ(Other->Call(Adapter, Adapter1, "StopDiscovery"), "");
    // The client that left the bus took its session with it.
    EXPECT_TRUE(WaitUntil([&] { return !Mock->Discovering(Adapter); }));
}

struct TFilterRow {
    const char* Name;
    const char* Key;            // the filter entry the discovering client sets ("" for none)
    bool OtherSetsRssi;         // a client without a session sets RSSI
    std::vector<int16_t> Rssi;  // advertisements after -50
    size_t RssiSignals;
    size_t DataSignals;  // of the same manufacturer data, sent with each advertisement
};
void PrintTo(const TFilterRow& r, std::ostream* os) {
    *os << r.Name;
}

class TemplateFilter : public TTemplateTest, public ::testing::WithParamInterface<TFilterRow> {};

TEST_P(TemplateFilter, DecidesWhatAdvertisementsAreSignalled) {
    const auto& row = GetParam();
    const std::string key = row.Key;
    TDict filter;
    if (key == "RSSI") filter["RSSI"] = sdbus::Variant(int16_t(-127));
    if (key == "Pathloss") filter["Pathloss"] = sdbus::Variant(uint16_t(10));
    if (key == "DuplicateData") filter["DuplicateData"] = sdbus::Variant(true);
    if (row.OtherSetsRssi) {
        TDict rssi{{"RSSI", sdbus::Variant(int16_t(-127))}};
        ASSERT_EQ(
            Other->Call(Adapter, Adapter1, "SetDiscoveryFilter", [&](sdbus::MethodCall& c) { c << rssi; }),
            "");
    }
    ASSERT_EQ(
        Client->Call(Adapter, Adapter1, "SetDiscoveryFilter", [&](sdbus::MethodCall& c) { c << filter; }),
        "");
    ASSERT_EQ(Client->Call(Adapter, Adapter1, "StartDiscovery"), "");
    for (const auto rssi : row.Rssi) Mock->AdvertiseManufacturerData(Dev, rssi, 0x004C, {1, 2});
    // The signals of the advertisements are handled before that of the stop.
    ASSERT_EQ(Client->Call(Adapter, Adapter1, "StopDiscovery"), "");
    ASSERT_TRUE(WaitUntil([&] { return Client->Changes(Adapter, "Discovering").size() == 2; }));
    EXPECT_EQ(Client->Changes(Dev, "RSSI").size(), row.RssiSignals);
    EXPECT_EQ(Client->Changes(Dev, "ManufacturerData").size(), row.DataSignals);
}

// Without a filter only moves of 8 dBm or more: -61 (from -50) and -52 (from
// -61); under any filter every advertisement's RSSI (real bluetoothd 5.66
// signals an unchanged RSSI at every advertisement under a filter of only
// DuplicateData and Transport). 127 is a report without an RSSI: the
// kernel drops it under an RSSI threshold, and BlueZ signals 127 otherwise.
INSTANTIATE_TEST_SUITE_P(
    Rows, TemplateFilter,
    ::testing::Values(
        TFilterRow{"NoFilter", "", false, {-61, -63, -52, -51}, 2, 1},
        TFilterRow{"RssiEntry", "RSSI", false, {-61, -63, -52, -51}, 4, 1},
        TFilterRow{"PathlossEntry", "Pathloss", false, {-61, -63, -52, -51}, 4, 1},
        TFilterRow{"DuplicateData", "DuplicateData", false, {-61, -63, -52, -51}, 4, 4},
        TFilterRow{"FilterOfAClientWithoutASession", "", true, {-61, -63, -52, -51}, 2, 1},
        TFilterRow{"RssiEntryDropsReportsWithoutAnRssi", "RSSI", false, {127, 127}, 0, 0},
        TFilterRow{"DuplicateDataHearsReportsWithoutAnRssi", "DuplicateData", false, {127, 127}, 2, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- RSSI ---

// BlueZ holds a device's RSSI only while it discovers: heard in that
// discovery, dropped when it stops.
TEST_F(TTemplateTest, ADevicesRssiIsThereOnlyWhileBluezDiscovers) {
    auto has_rssi = [&](const std::string& path) {
        std::map<std::string, sdbus::Variant> all;
        EXPECT_EQ(Client->Call(
                      path, "org.freedesktop.DBus.Properties", "GetAll",
                      [](sdbus::MethodCall& c) { c << Device1; }, [&](sdbus::MethodReply& r) { r >> all; }),
                  "");
        return all.count("RSSI") > 0;
    };
    EXPECT_FALSE(has_rssi(Dev));  // known from before, while nobody discovers
    ASSERT_EQ(Client->Call(Adapter, Adapter1, "StartDiscovery"), "");
    const auto known = Mock->AddDevice(Adapter, "C0:FF:EE:00:00:04", "Known", -61, false);
    Mock->Advertise(Dev, -52);
    EXPECT_TRUE(has_rssi(Dev));
    EXPECT_TRUE(has_rssi(known));  // known to a discovery under way: heard in it
    ASSERT_EQ(Client->Call(Adapter, Adapter1, "StopDiscovery"), "");
    EXPECT_FALSE(has_rssi(Dev));
    EXPECT_FALSE(has_rssi(known));
}

// --- temporary devices ---

struct TTemporaryRow {
    const char* Name;
    bool Connectable;
    bool Connected;
    bool Discovering;  // a client discovers, then stops
    bool Gone;         // the device's object goes
};
void PrintTo(const TTemporaryRow& r, std::ostream* os) {
    *os << r.Name;
}

class TemplateTemporary : public TTemplateTest, public ::testing::WithParamInterface<TTemporaryRow> {};

TEST_P(TemplateTemporary, DevicesGoAsBluezForgetsThem) {
    const auto& row = GetParam();
    if (!row.Connected) {
        ASSERT_EQ(Client->Call(Dev, Device1, "Disconnect"), "");
    }
    const auto other = Mock->AddDevice(Adapter, "C0:FF:EE:00:00:02", "Keeper", -50, false);  // not temporary
    Mock->SetTemporaryTimeout(row.Discovering ? 60000 : 200);
    Mock->SetTemporary(Dev, row.Connectable);
    if (row.Discovering) {
        ASSERT_EQ(Client->Call(Adapter, Adapter1, "StartDiscovery"), "");
        ASSERT_EQ(Client->Call(Adapter, Adapter1, "StopDiscovery"), "");
    }
    if (row.Gone) {
        EXPECT_TRUE(WaitUntil([&] { return !Mock->HasObject(Dev); }));
        EXPECT_FALSE(Mock->HasObject(ReadWrite));  // with its GATT objects
    } else {
        // The other device's time-out, had it been temporary, is long past
        // once a later temporary device of the same time-out is gone.
        const auto probe = Mock->AddDevice(Adapter, "C0:FF:EE:00:00:03", "Probe", -50, false);
        Mock->SetTemporary(probe, true);
        if (!row.Discovering) {
            EXPECT_TRUE(WaitUntil([&] { return !Mock->HasObject(probe); }));
        }
        EXPECT_TRUE(Mock->HasObject(Dev));
    }
    EXPECT_TRUE(Mock->HasObject(other));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TemplateTemporary,
    ::testing::Values(TTemporaryRow{"NotSeenForTheTimeout", true, false, false, true},
                      TTemporaryRow{"ConnectedStays", true, true, false, false},
                      TTemporaryRow{"NonConnectableWhenDiscoveryStops", false, false, true, true},
                      TTemporaryRow{"ConnectableStaysWhenDiscoveryStops", true, false, true, false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace pelorin::test
