// Runs the C host suite against libPelorin64.so in a world prepared outside
// its process: a private bus with the mock playing BlueZ, holding the
// devices the suite's external road expects (tests/host/host_world_external.c
// names them). The suite runs under `timeout`; afterwards the mock and the
// bus are stopped. The suite's own output is the last thing printed.
//
//   host_suite_on_mock <pelorin_host_tests> <libPelorin64.so> [<seconds>]
//   host_suite_on_mock --run <seconds> <program> [<argument> ...]
//
// The second form runs any program in that world, such as the pelorin tool
// recording a device of it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "support/mock_bluez.h"

extern char** environ;

namespace pelorin::test {
namespace {

const std::string Ccc = "00002902-0000-1000-8000-00805f9b34fb";

std::string Sig(const char* short_uuid) {
    return std::string("0000") + short_uuid + "-0000-1000-8000-00805f9b34fb";
}

// The road's world. The heart device holds a heart-rate service (a readable,
// notifying measurement that sends 100..104 after each subscription, and a
// readable location) and an echo service (what is written to its first
// characteristic comes back as a notification of its second). The others
// only advertise, except the one the unload cases keep busy: its
// measurement notifies a counter every 5 ms while subscribed.
void BuildWorld(TMockBluez& mock) {
    const auto adapter = mock.AddAdapter("hci0");
    const auto heart = mock.AddDevice(adapter, "A1:B2:C3:D4:E5:F6", "Pelorin Heart", -40, false);
    const auto thermo = mock.AddDevice(adapter, "0A:0B:0C:0D:0E:0F", "Thermo 7", -71, false);
    const auto beacon = mock.AddDevice(adapter, "11:22:33:44:55:66", "", -90, false);
    const auto other = mock.AddDevice(adapter, "66:55:44:33:22:11", "Other device", -55, false);
    // The heart advertises twice before the last device the road waits for.
    mock.SetScanScript(adapter, {heart, other, beacon, heart, thermo});

    const auto rate = mock.AddService(heart, 0x10, Sig("180d"));
    const auto measurement = mock.AddCharacteristic(rate, 0x11, Sig("2a37"), {"read", "notify"}, {0});
    mock.AddDescriptor(measurement, 0x13, Ccc);
    mock.SetNotifyOnSubscribe(measurement, 100, 5, 0);
    mock.AddCharacteristic(rate, 0x14, Sig("2a38"), {"read"}, {0x02});
    const auto echo = mock.AddService(heart, 0x20, "6e400001-b5a3-f393-e0a9-e50e24dcca9e");
    const auto in = mock.AddCharacteristic(echo, 0x21, "6e400002-b5a3-f393-e0a9-e50e24dcca9e",
                                           {"write-without-response", "write"});
    const auto out = mock.AddCharacteristic(echo, 0x23, "6e400003-b5a3-f393-e0a9-e50e24dcca9e", {"notify"});
    mock.AddDescriptor(out, 0x25, Ccc);
    mock.SetEcho(in, out);

    const auto busy = mock.AddService(other, 0x10, Sig("180d"));
    const auto stream = mock.AddCharacteristic(busy, 0x11, Sig("2a37"), {"notify"});
    mock.AddDescriptor(stream, 0x13, Ccc);
    mock.SetNotifyOnSubscribe(stream, 0, 0, 5);
}

// Runs `command` under `timeout`; its exit code.
int Run(std::vector<std::string> command, const std::string& seconds) {
    std::vector<std::string> argv = {"/usr/bin/timeout", "--kill-after=10", seconds};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        std::printf("cannot start %s\n", command.front().c_str());
        return 2;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status)) return 2;
    if (WEXITSTATUS(status) == 124)
        std::printf("%s did not end within %s s\n", command.front().c_str(), seconds.c_str());
    return WEXITSTATUS(status);
}

}  // namespace
}  // namespace pelorin::test

int main(int argc, char** argv) {
    using namespace pelorin::test;
    const bool any = argc >= 4 && std::string(argv[1]) == "--run";
    if (!any && argc != 3 && argc != 4) {
        std::fprintf(stderr,
                     "usage: %s <pelorin_host_tests> <libPelorin64.so> [<seconds>]\n"
                     "       %s --run <seconds> <program> [<argument> ...]\n",
                     argv[0], argv[0]);
        return 2;
    }
    try {
        TPrivateBus bus;
        TMockBluez mock(bus);
        mock.Start();
        BuildWorld(mock);
        std::fflush(stdout);
        if (any) return Run(std::vector<std::string>(argv + 3, argv + argc), argv[2]);
        return Run({argv[1], argv[2]}, argc == 4 ? argv[3] : "240");
    } catch (const std::exception& e) {
        std::printf("the mocked world could not be set up: %s\n", e.what());
        return 2;
    }
}
