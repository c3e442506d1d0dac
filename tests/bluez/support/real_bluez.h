// The real-stack mode of the BlueZ tests. Inside scripts/real-bluez's
// virtual machine (its environment names the test peripheral's control,
// RB_CTL) the fixture uses the system bus, where real bluetoothd runs with
// adapter hci0, and no mock: the device under test is the test peripheral
// (tests/realbluez/peripheral.py) on the other emulated controller.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace pelorin::test {

// True inside the virtual machine.
bool RealBluez();

// The central's adapter there.
inline const std::string RealAdapter = "/org/bluez/hci0";

namespace real {

// The peripheral's address ("00:AA:01:01:00:01"), as an identifier
// ("00AA01010001"), and its advertised name.
std::string Address();
std::string Identifier();
std::string Name();

// Runs tests/realbluez/peripheral-ctl with `words` (it returns once the
// peripheral has done it); its answer. Throws when it failed.
std::string Ctl(const std::vector<std::string>& words);

// A property of one of BlueZ's objects as dbus-send prints it.
std::string Property(const std::string& path, const std::string& interface, const std::string& name);

// True while BlueZ shows the central's link to the peripheral up.
bool Linked();

// Runs a program of the machine (the argument list as given, no shell) and
// waits for it; its exit status, with what it printed in `output`.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr);

// Polls `done` every 20 ms until it holds or `deadline` passes.
template <class TPredicate>
bool Poll(TPredicate done, std::chrono::milliseconds deadline);

}  // namespace real
}  // namespace pelorin::test

#include <thread>

template <class TPredicate>
bool pelorin::test::real::Poll(TPredicate done, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
