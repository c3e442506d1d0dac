// Qt Bluetooth's side of the side-by-side benchmark (bench/bluez_side_by_side.py):
// Debian's Qt 5 Bluetooth against the mock world the benchmark built. It
// measures its own process CPU per discovered device, per connect (with its
// services and characteristics, and its disconnect) and per notified value,
// and prints them as one JSON line. Qt cannot tell the mock's BlueZ version
// and would use the kernel's ATT socket: the benchmark sets
// BLUETOOTH_FORCE_DBUS_LE_VERSION for its D-Bus path, the one it takes with
// any BlueZ since 5.42.
//
//   pelorin_qt_bench_client <address> <devices> <connects> <burst>
#include <sys/resource.h>

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QSet>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The burst's D-Bus call may take this long, 120 s; the whole run is given three times as much,
// 360 s.
constexpr int DeadlineMs = 120000;
const QBluetoothUuid NotifyUuid(QStringLiteral("12345678-0000-0000-0000-000000000003"));

// User and system time of the whole process, all threads together: 1.25 s of user time and 0.5 s
// of system time give 1.75. Time spent asleep in the event loop adds nothing.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Only asks the event loop to end with `code` and then returns, so a caller with more code after
// it has to return by itself.
void Fail(int code, const char* why) {
    std::fprintf(stderr, "%s\n", why);
    QCoreApplication::exit(code);
}

// One connect: the controller connected, its services and their
// characteristics discovered; `done` runs with them all.
struct TConnection {
    // Declared before the services, so it is destroyed after them.
    std::unique_ptr<QLowEnergyController> Controller;
    std::vector<std::unique_ptr<QLowEnergyService>> Services;
    // Services whose details are still to come; `done` runs when the count falls to zero.
    int Pending = 0;
};

// Only starts the chain and returns; each step is set off by the signal of the one before:
// connected, services found, details asked for each service, then `done`. The handlers hold `c` by
// reference, so it must outlive the connection, and each keeps its own copy of `done`.
void Connect(const QBluetoothDeviceInfo& device, TConnection& c, std::function<void()> done) {
    // The services of the previous round go before the controller that made them.
    c.Services.clear();
    c.Controller.reset(QLowEnergyController::createCentral(device));
    // The controller is also the context object of its handlers, so they vanish with it when the
    // next round replaces it.
    auto* controller = c.Controller.get();
    QObject::connect(controller, &QLowEnergyController::connected, controller,
                     [controller] { controller->discoverServices(); });
    QObject::connect(controller, QOverload<QLowEnergyController::Error>::of(&QLowEnergyController::error),
                     controller, [] { Fail(3, "connect failed"); });
    QObject::connect(
        controller, &QLowEnergyController::discoveryFinished, controller, [&c, controller, done] {
            const auto uuids = controller->services();
            // The full count is set before the first service is asked for its details, so one that
            // finishes early cannot bring it to zero while others are still to be asked. Two
            // services count 2, 1, 0, and `done` runs once.
            c.Pending = int(uuids.size());
            for (const auto& uuid : uuids) {
                c.Services.emplace_back(controller->createServiceObject(uuid));
                auto* service = c.Services.back().get();
                QObject::connect(service, &QLowEnergyService::stateChanged, service,
                                 [&c, done](QLowEnergyService::ServiceState s) {
                                     if (s == QLowEnergyService::ServiceDiscovered && --c.Pending == 0)
                                         done();
                                 });
                service->discoverDetails();
            }
            // With no services no state change would ever come, so the chain ends here.
            if (uuids.isEmpty()) done();
        });
    controller->connectToDevice();
}

}  // namespace

// Everything runs in this thread's event loop: discovery leads to `next_connect`, which repeats
// until the connects are done, then to `notify`, and the last value to `report`. The handlers
// capture main's locals by reference, which holds because main stays in exec until one of them
// ends the loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <address> <devices> <connects> <burst>\n", argv[0]);
        return 1;
    }
    // QBluetoothAddress prints upper-case digits, and the target is found by comparing the two
    // texts.
    const QString address = QString::fromLatin1(argv[1]).toUpper();
    const int devices = std::atoi(argv[2]), connects = std::atoi(argv[3]), burst = std::atoi(argv[4]);
    QTimer::singleShot(DeadlineMs * 3, [] { Fail(9, "timed out"); });

    double d0 = 0, d1 = 0, c0 = 0, c1 = 0, n0 = 0, n1 = 0;
    int values = 0, connected = 0;
    QSet<QString> seen;
    QBluetoothDeviceInfo target;
    QBluetoothDeviceDiscoveryAgent agent;
    agent.setLowEnergyDiscoveryTimeout(0);  // until stopped
    TConnection connection;

    // Declared empty first, because `next_connect` schedules itself and hands on `notify`; both
    // are filled in before the loop starts.
    std::function<void()> next_connect, notify;
    // The target counts besides the `devices` others, hence the + 1: 0.5 s for 99 devices is 0.5 /
    // 100 * 1e6 = 5000 us each.
    auto report = [&] {
        std::printf(
            "{\"per_device_us\": %.2f, \"per_connect_us\": %.1f, \"per_value_us\": %.2f, \"values\": %d}\n",
            (d1 - d0) / (devices + 1) * 1e6, (c1 - c0) / connects * 1e6, (n1 - n0) / burst * 1e6, values);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    };
    notify = [&] {
        QLowEnergyService* holder = nullptr;
        QLowEnergyCharacteristic characteristic;
        for (auto& s : connection.Services) {
            const auto c = s->characteristic(NotifyUuid);
            if (c.isValid()) holder = s.get(), characteristic = c;
        }
        if (holder == nullptr) return Fail(4, "no characteristic to subscribe to");
        QObject::connect(holder, &QLowEnergyService::characteristicChanged, holder, [&] {
            // Equality, not "at least": the report is made once, even if further values arrive.
            if (++values == burst) {
                n1 = CpuSeconds();
                report();
            }
        });
        // The burst is asked for only once the subscription's descriptor is written, so that no
        // value is sent before Qt listens.
        QObject::connect(holder, &QLowEnergyService::descriptorWritten, holder, [&] {
            const QString path = QStringLiteral("/org/bluez/hci0/dev_%1/service0010/char0015")
                                     .arg(QString(address).replace(':', '_'));
            auto call = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"),
                                                       QStringLiteral("org.bluez.Mock"),
                                                       QStringLiteral("NotifyBurst"));
            call << QVariant::fromValue(QDBusObjectPath(path)) << QVariant::fromValue(uint(burst));
            // Taken before the call, which does not block: the loop stays free to handle the
            // values while the mock sends them.
            n0 = CpuSeconds();
            QDBusConnection::systemBus().asyncCall(call, DeadlineMs);
        });
        const auto config = characteristic.descriptor(QBluetoothUuid::ClientCharacteristicConfiguration);
        // The bytes 01 00 are the little-endian value 1, which turns notifications on.
        holder->writeDescriptor(config, QByteArray::fromHex("0100"));
    };
    // With `connects` at 2 this runs three times: two rounds of connect and disconnect are
    // measured, and the third reads the clock, then connects once more, outside the figure, for
    // the notifications.
    next_connect = [&] {
        if (connected == connects) {
            c1 = CpuSeconds();
            Connect(target, connection, notify);
            return;
        }
        Connect(target, connection, [&] {
            auto* controller = connection.Controller.get();
            QObject::connect(controller, &QLowEnergyController::disconnected, controller, [&] {
                ++connected;
                QTimer::singleShot(0, next_connect);  // not inside the controller's own signal
            });
            controller->disconnectFromDevice();
        });
    };

    QObject::connect(&agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, &agent,
                     [&](const QBluetoothDeviceInfo& d) {
                         const QString a = d.address().toString();
                         if (seen.contains(a)) return;
                         seen.insert(a);
                         // Kept before the count is checked, since the target may be the very
                         // device that completes it.
                         if (a == address) target = d;
                         if (seen.size() != devices + 1) return;
                         // Read before the agent is stopped, so stopping is not charged to the
                         // devices.
                         d1 = CpuSeconds();
                         agent.stop();
                         if (!target.isValid()) return Fail(2, "the device was not discovered");
                         c0 = CpuSeconds();
                         next_connect();
                     });
    QObject::connect(
        &agent, QOverload<QBluetoothDeviceDiscoveryAgent::Error>::of(&QBluetoothDeviceDiscoveryAgent::error),
        &agent, [] { Fail(2, "discovery failed"); });
    d0 = CpuSeconds();
    agent.start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
    return app.exec();
}
