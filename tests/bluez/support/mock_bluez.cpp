/*
 * Runs a private dbus-daemon and a python3-dbusmock process as children of the test, and drives
 * the mock over a D-Bus connection of its own. The bus comes first: building it puts its address
 * into the environment, which the mock process inherits. Start then launches the mock and waits
 * until org.bluez has an owner; before that, and after Stop, the helpers that go through Mock()
 * throw. The helpers are blocking calls, either on the mock's control interface at "/" or on a
 * BlueZ object at its own path. The bus must outlive the mock, which keeps a reference to it.
 */
#include "support/mock_bluez.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/wait.h"

extern char** environ;

namespace pelorin::test {

namespace {

const std::string MockInterface = "org.bluez.Mock";

// Starts argv[0] with stdin from /dev/null and both output streams appended to `log`, and does not
// wait for it. There is no PATH search, so argv[0] must be a full path. When extra_fd_from is not
// negative, the child finds that descriptor as extra_fd_to. The caller has to reap the returned
// pid with EndProcess.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log, int extra_fd_from = -1,
            int extra_fd_to = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order added, so stderr copies descriptor 1 after it was opened on
    // the log, not the test's own stdout.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (extra_fd_from >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd_from, extra_fd_to);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so a value other than 0 means there is no child
    // to wait for.
    if (r != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// Sends SIGTERM and blocks until the process is reaped, so no zombie stays behind. Setting pid to
// -1 makes a second call do nothing, which lets Stop or Kill run before a destructor.
void EndProcess(pid_t& pid) {
    // 0 and -1 must not reach kill, where they address a process group or every process the test
    // may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

}  // namespace

std::string TemplatePath() {
    return PELORIN_BLUEZ_TEMPLATE;
}

// The steps depend on each other: directory, configuration, daemon, address. It returns only once
// the daemon has printed its address, so clients can connect at once, and throws otherwise.
TPrivateBus::TPrivateBus() {
    // mkdtemp overwrites the six X in place, so this has to be a writable array.
    char dir[] = "/tmp/pelorin-bluez-XXXXXX";
    if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
    FDir = dir;
    const auto socket = FDir + "/bus";
    {
        // The inner block closes the stream, so the whole text is in the file before the daemon
        // reads it.
        std::ofstream conf(FDir + "/bus.conf");
        conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:path="
             << socket
             << "</listen><auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    // --nofork keeps the daemon in the spawned process, so FPid is the process to end. The pipe's
    // write end becomes descriptor 3 there, where --print-address=3 writes the address.
    FPid = Spawn(
        {"/usr/bin/dbus-daemon", "--config-file=" + FDir + "/bus.conf", "--nofork", "--print-address=3"},
        FDir + "/daemon.log", fds[1], 3);
    // With the test's own copy of the write end closed, a daemon that dies early gives end of file
    // and ends the loop before the deadline.
    close(fds[1]);
    std::string line;
    const auto until = std::chrono::steady_clock::now() + DefaultDeadline;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{fds[0], POLLIN, 0};
        // Waits at most 100 ms a turn, so the deadline is checked even when nothing arrives. A
        // time-out or an interrupted poll tries again.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const auto n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, size_t(n));
    }
    close(fds[0]);
    if (line.find('\n') == std::string::npos) throw std::runtime_error("dbus-daemon gave no address");
    // The address may have come in pieces; the newline shows it is whole and is cut off:
    // "unix:path=/tmp/x/bus\n" gives "unix:path=/tmp/x/bus".
    FAddress = line.substr(0, line.find('\n'));
    // Applies to the whole process and replaces an earlier value, so the bus built last is the one
    // in force. It must be set before Start, whose child gets a copy of the environment.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", FAddress.c_str(), 1);
}

TPrivateBus::~TPrivateBus() {
    Kill();
    std::error_code ec;
    // The error_code form does not throw when the removal fails, as an exception must not leave a
    // destructor.
    std::filesystem::remove_all(FDir, ec);
}

void TPrivateBus::Kill() {
    EndProcess(FPid);
}

TMockBluez::TMockBluez(const TPrivateBus& bus, std::string mock_template)
    : FBus(bus), FTemplate(std::move(mock_template)) {
    FControl = sdbus::createSessionBusConnectionWithAddress(FBus.Address());
}

// The proxy goes before the process it talks to. Unlike Stop, this does not wait for the name to
// lose its owner.
TMockBluez::~TMockBluez() {
    FMock.reset();
    EndProcess(FPid);
}

// Asks the bus daemon and not the mock, so it can answer while no mock runs, which Start and Stop
// rely on.
bool TMockBluez::HasOwner() {
    auto bus = sdbus::createProxy(*FControl, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool has = false;
    bus->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(std::string("org.bluez"))
        .storeResultsTo(has);
    return has;
}

void TMockBluez::Start() {
    const auto log =
        std::filesystem::path(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") / "pelorin-bluez-mock.log";
    // --system makes dbusmock connect to DBUS_SYSTEM_BUS_ADDRESS, which the private bus has set.
    // The log is appended to, so it gathers the output of successive runs.
    FPid = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", FTemplate}, log.string());
    // An owner of the name is the sign that the mock is on the bus. When the 20 s pass and this
    // throws, FPid stays set, so the destructor still ends the process.
    if (!WaitUntil([&] { return HasOwner(); }, std::chrono::milliseconds(20000)))
        throw std::runtime_error("the mock did not take org.bluez");
    FMock = sdbus::createProxy(*FControl, "org.bluez", "/");
}

void TMockBluez::Stop() {
    FMock.reset();
    EndProcess(FPid);
    // The process has ended, but the daemon gives up the name only when it notices the closed
    // connection; without the wait a test could still see an owner.
    WaitUntil([&] { return !HasOwner(); });
}

// Before Start and after Stop there is no proxy, and the caller gets an exception instead of a
// null dereference.
sdbus::IProxy& TMockBluez::Mock() {
    if (!FMock) throw std::runtime_error("the mock is not running");
    return *FMock;
}

std::string TMockBluez::AddAdapter(const std::string& name) {
    sdbus::ObjectPath path;
    Mock().callMethod("AddAdapter").onInterface(MockInterface).withArguments(name).storeResultsTo(path);
    return path;
}

void TMockBluez::RemoveAdapter(const std::string& adapter) {
    // The C++ argument types decide the D-Bus signature: an ObjectPath is sent as `o`, a plain
    // std::string would go as `s`. Without storeResultsTo, sdbus-c++ makes the call at the end of
    // the statement and still waits for the reply, so an error from the mock throws here.
    Mock().callMethod("RemoveAdapter").onInterface(MockInterface).withArguments(sdbus::ObjectPath(adapter));
}

std::vector<std::pair<std::string, sdbus::Variant>> TMockBluez::DiscoveryFilter(const std::string& adapter) {
    std::map<std::string, sdbus::Variant> filter;
    Mock()
        .callMethod("GetDiscoveryFilter")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(adapter))
        .storeResultsTo(filter);
    // The map has sorted the entries by key, whatever order the mock sent them in.
    return {filter.begin(), filter.end()};
}

// Reads the property from the adapter's own object, as a client would. It does not pass through
// Mock(), so with the mock stopped the failure is a D-Bus error.
bool TMockBluez::Discovering(const std::string& adapter) {
    auto proxy = sdbus::createProxy(*FControl, "org.bluez", adapter);
    sdbus::Variant v;
    proxy->callMethod("Get")
        .onInterface("org.freedesktop.DBus.Properties")
        .withArguments(std::string("org.bluez.Adapter1"), std::string("Discovering"))
        .storeResultsTo(v);
    return v.get<bool>();
}

bool TMockBluez::Connected(const std::string& device) {
    auto proxy = sdbus::createProxy(*FControl, "org.bluez", device);
    sdbus::Variant v;
    proxy->callMethod("Get")
        .onInterface("org.freedesktop.DBus.Properties")
        .withArguments(std::string("org.bluez.Device1"), std::string("Connected"))
        .storeResultsTo(v);
    return v.get<bool>();
}

std::string TMockBluez::AddDevice(const std::string& adapter, const std::string& address,
                                  const std::string& name, int16_t rssi, bool announce) {
    sdbus::ObjectPath path;
    Mock()
        .callMethod("AddDevice")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(adapter), address, name, rssi, announce)
        .storeResultsTo(path);
    return path;
}

void TMockBluez::RemoveDevice(const std::string& device) {
    Mock().callMethod("RemoveDevice").onInterface(MockInterface).withArguments(sdbus::ObjectPath(device));
}

void TMockBluez::SetTemporary(const std::string& device, bool connectable) {
    Mock()
        .callMethod("SetTemporary")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(device), connectable);
}

void TMockBluez::SetTemporaryTimeout(uint32_t timeout_ms) {
    Mock().callMethod("SetTemporaryTimeout").onInterface(MockInterface).withArguments(timeout_ms);
}

bool TMockBluez::HasObject(const std::string& path) {
    bool has = false;
    Mock()
        .callMethod("HasObject")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(path))
        .storeResultsTo(has);
    return has;
}

void TMockBluez::RemoveGattObject(const std::string& path) {
    Mock().callMethod("RemoveGattObject").onInterface(MockInterface).withArguments(sdbus::ObjectPath(path));
}

void TMockBluez::Advertise(const std::string& device, int16_t rssi, const std::string& name_bytes) {
    // Sent as bytes because a D-Bus string must be valid UTF-8, while an advertised name in a test
    // may hold other bytes.
    std::vector<uint8_t> bytes(name_bytes.begin(), name_bytes.end());
    Mock()
        .callMethod("Advertise")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(device), rssi, bytes);
}

void TMockBluez::AdvertiseManufacturerData(const std::string& device, int16_t rssi, uint16_t company,
                                           const std::vector<uint8_t>& data) {
    Mock()
        .callMethod("AdvertiseManufacturerData")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(device), rssi, company, data);
}

void TMockBluez::AdvertiseServiceData(const std::string& device, int16_t rssi, const std::string& uuid,
                                      const std::vector<uint8_t>& data) {
    Mock()
        .callMethod("AdvertiseServiceData")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(device), rssi, uuid, data);
}

// Each Variant keeps the D-Bus type of the value it was built from, so the caller must choose it:
// int16_t(-50) goes as `n`, a plain -50 as a 32-bit `i`.
void TMockBluez::EmitProperties(const std::string& path, const std::string& interface,
                                const std::map<std::string, sdbus::Variant>& props) {
    Mock()
        .callMethod("EmitProperties")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(path), interface, props);
}

void TMockBluez::SetConnectBehaviour(const std::string& device, const std::string& mode, uint32_t delay_ms) {
    Mock()
        .callMethod("SetConnectBehaviour")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(device), mode, delay_ms);
}

void TMockBluez::DropLink(const std::string& device) {
    Mock().callMethod("DropLink").onInterface(MockInterface).withArguments(sdbus::ObjectPath(device));
}

void TMockBluez::SetAdvertising(const std::string& device, bool on, const std::string& name) {
    Mock()
        .callMethod("SetAdvertising")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(device), on, name);
}

void TMockBluez::SetScanScript(const std::string& adapter, const std::vector<std::string>& devices) {
    // The array of object paths keeps the order and the repeated entries of `devices`.
    std::vector<sdbus::ObjectPath> paths(devices.begin(), devices.end());
    Mock()
        .callMethod("SetScanScript")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(adapter), paths);
}

void TMockBluez::RestoreLink(const std::string& device) {
    Mock().callMethod("RestoreLink").onInterface(MockInterface).withArguments(sdbus::ObjectPath(device));
}

void TMockBluez::SetCharacteristicValue(const std::string& characteristic,
                                        const std::vector<uint8_t>& value) {
    Mock()
        .callMethod("SetCharacteristicValue")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(characteristic), value);
}

std::vector<uint8_t> TMockBluez::CharacteristicValue(const std::string& characteristic) {
    std::vector<uint8_t> value;
    Mock()
        .callMethod("GetCharacteristicValue")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(characteristic))
        .storeResultsTo(value);
    return value;
}

std::string TMockBluez::AddService(const std::string& device, uint32_t handle, const std::string& uuid) {
    sdbus::ObjectPath path;
    Mock()
        .callMethod("AddService")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(device), handle, uuid)
        .storeResultsTo(path);
    return path;
}

std::string TMockBluez::AddCharacteristic(const std::string& service, uint32_t handle,
                                          const std::string& uuid, const std::vector<std::string>& flags,
                                          const std::vector<uint8_t>& value) {
    sdbus::ObjectPath path;
    Mock()
        .callMethod("AddCharacteristic")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(service), handle, uuid, flags, value)
        .storeResultsTo(path);
    return path;
}

std::string TMockBluez::AddDescriptor(const std::string& characteristic, uint32_t handle,
                                      const std::string& uuid, const std::vector<uint8_t>& value) {
    sdbus::ObjectPath path;
    Mock()
        .callMethod("AddDescriptor")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(characteristic), handle, uuid)
        .storeResultsTo(path);
    // The control method takes no value, so a second call sets it once the path is known. An empty
    // `value` leaves what the template gave: a configuration descriptor then holds 00 00, as the
    // template tests expect.
    if (!value.empty()) SetDescriptorValue(path, value);
    return path;
}

void TMockBluez::SetDescriptorValue(const std::string& descriptor, const std::vector<uint8_t>& value) {
    Mock()
        .callMethod("SetDescriptorValue")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(descriptor), value);
}

std::vector<uint8_t> TMockBluez::DescriptorValue(const std::string& descriptor) {
    std::vector<uint8_t> value;
    Mock()
        .callMethod("GetDescriptorValue")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(descriptor))
        .storeResultsTo(value);
    return value;
}

void TMockBluez::SetMTU(const std::string& device, uint16_t mtu) {
    Mock().callMethod("SetMTU").onInterface(MockInterface).withArguments(sdbus::ObjectPath(device), mtu);
}

void TMockBluez::FailNext(const std::string& path, const std::string& method, const std::string& error,
                          uint32_t count) {
    Mock()
        .callMethod("FailNext")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(path), method, error, count);
}

void TMockBluez::Notify(const std::string& characteristic, const std::vector<std::vector<uint8_t>>& values) {
    Mock()
        .callMethod("Notify")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(characteristic), values);
}

// The reply may take long for a large `count`, so this call gets 60 s in place of the default
// time-out.
void TMockBluez::NotifyBurst(const std::string& characteristic, uint32_t count) {
    Mock()
        .callMethod("NotifyBurst")
        .onInterface(MockInterface)
        .withTimeout(std::chrono::seconds(60))
        .withArguments(sdbus::ObjectPath(characteristic), count);
}

void TMockBluez::SetEcho(const std::string& source, const std::string& target) {
    Mock()
        .callMethod("SetEcho")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(source), sdbus::ObjectPath(target));
}

void TMockBluez::SetNotifyOnSubscribe(const std::string& characteristic, uint32_t first, uint32_t count,
                                      uint32_t interval_ms) {
    Mock()
        .callMethod("SetNotifyOnSubscribe")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(characteristic), first, count, interval_ms);
}

void TMockBluez::SetRequestLatency(const std::string& characteristic, uint32_t latency_ms) {
    Mock()
        .callMethod("SetRequestLatency")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(characteristic), latency_ms);
}

// dbusmock keeps its log per object, so the question goes to `path` itself. Each entry is a time
// and the call's arguments; only their number is used, and 0 means no such call was logged.
size_t TMockBluez::Calls(const std::string& path, const std::string& method) {
    auto proxy = sdbus::createProxy(*FControl, "org.bluez", path);
    std::vector<sdbus::Struct<uint64_t, std::vector<sdbus::Variant>>> calls;
    proxy->callMethod("GetMethodCalls")
        .onInterface("org.freedesktop.DBus.Mock")
        .withArguments(method)
        .storeResultsTo(calls);
    return calls.size();
}

std::vector<TWrite> TMockBluez::Writes(const std::string& characteristic) {
    std::vector<sdbus::Struct<std::vector<uint8_t>, std::string>> writes;
    Mock()
        .callMethod("GetWrites")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(characteristic))
        .storeResultsTo(writes);
    std::vector<TWrite> out;
    // Each reply entry is a pair of value and type, copied in the order the mock gave them.
    for (auto& w : writes) out.push_back({std::get<0>(w), std::get<1>(w)});
    return out;
}

bool TMockBluez::IsNotifying(const std::string& characteristic) {
    bool on = false;
    Mock()
        .callMethod("IsNotifying")
        .onInterface(MockInterface)
        .withArguments(sdbus::ObjectPath(characteristic))
        .storeResultsTo(on);
    return on;
}

}  // namespace pelorin::test
