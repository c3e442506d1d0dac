// The library's side of the side-by-side benchmark (bench/bluez_side_by_side.py):
// the BlueZ back end, as the library drives it, against the mock world the
// benchmark built. It measures its own process CPU (every thread) per
// discovered device, per connect (with its disconnect) and per notified
// value, and prints them as one JSON line.
//
//   pelorin_bluez_bench_client <address> <devices> <connects> <burst>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "platform/bluez/bluez_manager.h"
#include "support/wait.h"

namespace pelorin::test {
namespace {

using namespace pelorin::platform;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The handlers wake the measuring thread only when the count it waits for
// is reached, as the Bleak client does, so that the figures are the
// library's and not the waiting's.
struct TClient {
    std::mutex M;
    std::set<TBluetoothLEDevice*> Seen;
    TBluetoothLEDevice* Target = nullptr;
    std::u16string TargetId;
    size_t WantSeen = 0;
    std::atomic<int> ValueCount{0};
    int WantValues = 0;
    TSignal AllSeen, Disconnects, AllValues;

    void Advertised(TBluetoothLEManager&, TBluetoothLEDevice& d, int32_t, const TScanResponse*) {
        {
            std::lock_guard lock(M);
            if (!Seen.insert(&d).second) return;
            if (d.Identifier() == TargetId) Target = &d;
            if (Seen.size() != WantSeen) return;
        }
        AllSeen.Notify();
    }
    void Ended(TBluetoothLEManager&, const TBluetoothLEDeviceList&) {}
    void Disconnected(TBluetoothLEDevice&) { Disconnects.Notify(); }
    void Read(TBluetoothLEDevice&, TBluetoothGattCharacteristic&, TBluetoothGattStatus) {
        if (ValueCount.fetch_add(1) + 1 == WantValues) AllValues.Notify();
    }
};

int Run(const std::string& address, int devices, int connects, int burst) {
    TClient client;
    for (char ch : address)
        if (ch != ':') client.TargetId.push_back(char16_t(ch));
    const auto deadline = std::chrono::milliseconds(120000);
    bluez::TBluezManager manager;
    manager.OnDiscoverLEDevice.Bind<&TClient::Advertised>(&client);
    manager.OnDiscoveryEnd.Bind<&TClient::Ended>(&client);

    client.WantSeen = size_t(devices) + 1;
    client.WantValues = burst;
    const double d0 = CpuSeconds();
    manager.StartDiscovery(0xFFFFFFFFu, nullptr, false);
    if (!client.AllSeen.WaitFor(1, deadline)) return 2;
    const double d1 = CpuSeconds();
    manager.CancelDiscovery();
    auto& device = *client.Target;
    device.OnDisconnect.Bind<&TClient::Disconnected>(&client);
    device.OnCharacteristicRead.Bind<&TClient::Read>(&client);

    const double c0 = CpuSeconds();
    for (int i = 0; i < connects; ++i) {
        device.DiscoverServices();
        device.Disconnect();
        if (!client.Disconnects.WaitFor(i + 1, deadline)) return 3;
    }
    const double c1 = CpuSeconds();

    device.DiscoverServices();
    auto& notify = *(*(*device.Services())[0]->Characteristics())[2];
    if (!device.SetCharacteristicNotification(notify, true)) return 4;
    auto control = sdbus::createSystemBusConnection();
    auto mock = sdbus::createProxy(*control, "org.bluez", "/");
    const std::string path = "/org/bluez/hci0/dev_" + [&] {
        std::string p = address;
        for (auto& ch : p)
            if (ch == ':') ch = '_';
        return p;
    }() + "/service0010/char0015";
    const double n0 = CpuSeconds();
    mock->callMethod("NotifyBurst")
        .onInterface("org.bluez.Mock")
        .withTimeout(std::chrono::seconds(120))
        .withArguments(sdbus::ObjectPath(path), uint32_t(burst));
    if (!client.AllValues.WaitFor(1, deadline)) return 5;
    const double n1 = CpuSeconds();
    device.SetCharacteristicNotification(notify, false);
    device.Disconnect();

    std::printf(
        "{\"per_device_us\": %.2f, \"per_connect_us\": %.1f, \"per_value_us\": %.2f, \"values\": %d}\n",
        (d1 - d0) / (devices + 1) * 1e6, (c1 - c0) / connects * 1e6, (n1 - n0) / burst * 1e6,
        client.ValueCount.load());
    manager.OnDiscoverLEDevice.Detach(&client);
    manager.OnDiscoveryEnd.Detach(&client);
    device.OnDisconnect.Detach(&client);
    device.OnCharacteristicRead.Detach(&client);
    return 0;
}

}  // namespace
}  // namespace pelorin::test

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <address> <devices> <connects> <burst>\n", argv[0]);
        return 1;
    }
    return pelorin::test::Run(argv[1], std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
}
