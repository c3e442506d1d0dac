// The back end against a BlueZ mock that this project did not write:
// python-dbusmock's own bluez5 template. Its devices carry an RSSI from the
// moment they are added, and its StartDiscovery signals nothing: a device
// is heard by being in BlueZ's list with an RSSI, or by arriving.
#include <gtest/gtest.h>

#include "support/bluez_fixture.h"

namespace pelorin::test {
namespace {

// The usual fixture's bus, back end and recorder, with dbusmock's own
// template playing BlueZ and driven through that template's own methods.
class TStockTemplateTest : public TBluezTest {
   protected:
    void SetUp() override {
        bluez::SetBluezTimeouts(TestTimeouts());
        Bus = std::make_unique<TPrivateBus>();
        Mock = std::make_unique<TMockBluez>(*Bus, "bluez5");
        Mock->Start();
        Control = sdbus::createSessionBusConnectionWithAddress(Bus->Address());
        MockObject = sdbus::createProxy(*Control, "org.bluez", "/");
        MockObject->callMethod("AddAdapter")
            .onInterface("org.bluez.Mock")
            .withArguments(std::string("hci0"), std::string("pelorin"));
        Manager = std::make_unique<bluez::TBluezManager>();
        Events.AttachManager(*Manager);
    }
    void TearDown() override {
        MockObject.reset();
        Control.reset();
        TBluezTest::TearDown();
    }
    void AddDevice(const std::string& address, const std::string& name) {
        MockObject->callMethod("AddDevice")
            .onInterface("org.bluez.Mock")
            .withArguments(std::string("hci0"), address, name);
    }

    std::unique_ptr<sdbus::IConnection> Control;
    std::unique_ptr<sdbus::IProxy> MockObject;
};

TEST_F(TStockTemplateTest, DevicesListedBeforeTheRunAndArrivingDuringItAreReported) {
    AddDevice("11:22:33:44:55:66", "Listed");
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    ASSERT_TRUE(Events.AdvertSignal.WaitFor(1));
    AddDevice("66:55:44:33:22:11", "Arriving");
    ASSERT_TRUE(Events.AdvertSignal.WaitFor(2));
    ASSERT_TRUE(WaitBluezIdle(DefaultDeadline, Manager.get()));
    ASSERT_TRUE(Manager->CancelDiscovery());

    const auto adverts = Events.Locked(Events.Adverts);
    ASSERT_EQ(adverts.size(), 2u);
    EXPECT_EQ(adverts[0].first->Identifier(), u"112233445566");
    EXPECT_EQ(adverts[0].first->DeviceName(), u"Listed");
    EXPECT_EQ(adverts[0].second, -79);  // the template's RSSI
    EXPECT_EQ(adverts[1].first->Identifier(), u"665544332211");
    EXPECT_EQ(adverts[1].first->DeviceName(), u"Arriving");
    const auto ends = Events.Locked(Events.Ends);
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_EQ(ends[0].size(), 2u);
    EXPECT_EQ(ends[0][0]->Identifier(), u"112233445566");
    EXPECT_EQ(ends[0][1]->Identifier(), u"665544332211");
}

}  // namespace
}  // namespace pelorin::test
