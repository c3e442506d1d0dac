#!/usr/bin/python3
'''Client CPU of the library and of Debian's Bleak, side by side, on the same
mock BlueZ world (and Debian's Qt 5 Bluetooth, when its client is given): per
discovered device, per connect cycle while BlueZ knows no other device and
while it knows all the advertising devices, and per notified value. The
target is the library's against Bleak's; Qt's figures stand beside them.

The library's client is a C host of libPelorin64.so's exports
(bench/bluez_host_client.c), as a host meets the library. A connect cycle is
what a host pays to talk to a device once: connect with the discovery of the
peripheral's 60 characteristics, disconnect, and the wait until the client
is told the link is down. Each client runs in a process of its own against a
fresh private bus and mock built the same way, and measures its own CPU
(every thread). Every run is repeated, the clients interleaved; the table
shows medians.

  bench/bluez_side_by_side.py <pelorin_bluez_host_client> [--qt <pelorin_qt_bench_client>]
                              [--devices N] [--connects N] [--burst N] [--repetitions N]
                              [--json OUT]

The library's client is target pelorin_bluez_host_client of a build with
-DPELORIN_BUILD_BLUEZ=ON and -DPELORIN_BUILD_BENCH=ON (scripts/bench builds
it in release mode), Qt's is pelorin_qt_bench_client (where Qt 5 Bluetooth is
installed: scripts/install-deps qt); scripts/install-deps bleak installs
Bleak.'''

import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'bluez', 'bleak'))

import dbus  # noqa: E402

from mock_world import MockWorld  # noqa: E402

ADDRESS = 'C0:FF:EE:00:00:01'
NOTIFY_UUID = '12345678-0000-0000-0000-000000000003'
# The peripheral's characteristics: the three of MockWorld.build_peripheral
# and as many more, readable, in services of their own.
CHARACTERISTICS = 60
PER_SERVICE = 19
# What one third of Bleak's CPU is, as a ratio.
TARGET = 1 / 3


# Qt cannot tell the mock's BlueZ version and would use the kernel's ATT
# socket; with this it takes its D-Bus path, as with any BlueZ since 5.42
# (Debian 12 ships 5.66).
QT_ENVIRONMENT = {'BLUETOOTH_FORCE_DBUS_LE_VERSION': '5.66', 'QT_LOGGING_RULES': 'qt.bluetooth*=false'}


def build_peripheral(world, adapter):
    paths = world.build_peripheral(adapter, ADDRESS, 'Pulse')
    more = CHARACTERISTICS - 3
    for k in range(0, more, PER_SERVICE):
        handle = 0x100 * (1 + k // PER_SERVICE)
        service = str(world.control.AddService(paths['device'], dbus.UInt32(handle),
                                               f'12345678-0000-0000-0001-{handle:012x}'))
        for j in range(min(PER_SERVICE, more - k)):
            world.control.AddCharacteristic(service, dbus.UInt32(handle + 1 + 2 * j),
                                            f'12345678-0000-0000-0002-{handle + 1 + 2 * j:012x}', ['read'],
                                            dbus.ByteArray(b'\x00'))
    return paths


def library_and_bleak(client):
    '''The commands of the library's C host and of Bleak's client.'''
    return {'library': [os.path.abspath(client)],
            'bleak': ['/usr/bin/python3', os.path.join(HERE, 'bleak_bench_client.py')]}


def run_client(command, env, on_line):
    """Runs a client to its end, calling on_line[line] for each line it
    prints that is a key there; the figures of its last line."""
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=dict(os.environ, **env) if env else None) as client:
        lines = []
        for line in client.stdout:
            lines.append(line.strip())
            if lines[-1] in on_line:
                on_line[lines[-1]]()
        err = client.stderr.read()
        client.wait(timeout=600)
    if client.returncode != 0 or not lines:
        name = os.path.basename(command[1] if 'python' in command[0] else command[0])
        raise RuntimeError(f'{name} failed ({client.returncode}): {err[-2000:]}')
    return json.loads(lines[-1])


def measure(command, devices, connects, burst, env=None, trailing=()):
    with MockWorld() as world:
        adapter = str(world.control.AddAdapter('hci0'))
        for i in range(devices):
            address = '10:00:00:00:{:02X}:{:02X}'.format(i >> 8, i & 0xFF)
            # Known to BlueZ from an earlier scan: no RSSI until it is heard again.
            path = world.control.AddDevice(adapter, address, f'Room {i}', dbus.Int16(0), False)
            world.control.SetAdvertising(path, True, '')
        notify = build_peripheral(world, adapter)['notify']
        # The client says "subscribed" when it waits for the burst; the mock
        # then sends it.
        result = run_client(command + [ADDRESS, str(devices), str(connects), str(burst), *trailing], env,
                            {'subscribed': lambda: world.control.NotifyBurst(notify, dbus.UInt32(burst),
                                                                             timeout=120)})
        result['GetManagedObjects'] = world.calls('/', 'GetManagedObjects')
        return result


def run_all(clients, args):
    '''Every client in both worlds, the repetitions interleaved, so that load
    from elsewhere on the machine is spread over all of them.'''
    runs = {name: {'room': [], 'alone': []} for name in clients}
    for _ in range(args.repetitions):
        for name, command in clients.items():
            env = QT_ENVIRONMENT if name == 'qt' else args.python_env if name == 'python' else None
            trailing = [NOTIFY_UUID] if name in ('library', 'python') else []
            runs[name]['room'].append(measure(command, args.devices, args.connects, args.burst, env, trailing))
            runs[name]['alone'].append(measure(command, 0, args.connects, args.burst, env, trailing))
    return runs


def summary(runs, args):
    def median(results, key):
        return statistics.median(r[key] for r in results)

    rows = {}
    for name, r in runs.items():
        rows[name] = {
            'per_device_us': median(r['room'], 'per_device_us'),
            'per_connect_alone_us': median(r['alone'], 'per_connect_us'),
            'per_connect_room_us': median(r['room'], 'per_connect_us'),
            'per_value_us': median(r['room'], 'per_value_us'),
            'values_lost': max(args.burst - x['values'] for x in r['room'] + r['alone']),
            'GetManagedObjects': max(x['GetManagedObjects'] for x in r['room'] + r['alone']),
        }
    return rows


MEASURES = [
    ('per_device_us', 'per discovered device ({devices} advertising)'),
    ('per_connect_alone_us', 'per connect cycle ({chars} characteristics), no other device known'),
    ('per_connect_room_us', 'per connect cycle ({chars} characteristics), {devices} other devices known'),
    ('per_value_us', 'per notified value (a burst of {burst})'),
]


def table(rows, args):
    lib, bleak, qt = rows['library'], rows['bleak'], rows.get('qt')
    out = []
    for key, label in MEASURES:
        ratio = lib[key] / bleak[key]
        line = {'measure': label.format(devices=args.devices, burst=args.burst, chars=CHARACTERISTICS), 'library_us': lib[key],
                'bleak_us': bleak[key], 'ratio': ratio, 'target': '<= 0.33',
                'verdict': 'met' if ratio <= TARGET else 'MISSED'}
        if qt:
            line['qt_us'] = qt[key]
        out.append(line)
    return out


# The Python package's targets against Bleak, by measure.
PYTHON_TARGETS = {'per_device_us': 1 / 3, 'per_connect_alone_us': 1 / 2, 'per_connect_room_us': 1 / 2,
                  'per_value_us': 1 / 3}


def python_table(rows, args):
    '''The Python package (bench/python_bench_client.py) against Bleak.'''
    out = []
    for key, label in MEASURES:
        ratio = rows['python'][key] / rows['bleak'][key]
        out.append({'measure': label.format(devices=args.devices, burst=args.burst, chars=CHARACTERISTICS),
                    'python_us': rows['python'][key], 'bleak_us': rows['bleak'][key], 'ratio': ratio,
                    'target': f'<= {PYTHON_TARGETS[key]:.2f}',
                    'verdict': 'met' if ratio <= PYTHON_TARGETS[key] else 'MISSED'})
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('client')
    parser.add_argument('--qt', help="Qt Bluetooth's client, run beside the others")
    parser.add_argument('--python', metavar='LIBPELORIN64_SO',
                        help='run the Python package (python/) over this libPelorin64.so beside the others')
    parser.add_argument('--devices', type=int, default=1000)
    parser.add_argument('--connects', type=int, default=100)
    parser.add_argument('--burst', type=int, default=5000)
    parser.add_argument('--repetitions', type=int, default=3)
    parser.add_argument('--json')
    args = parser.parse_args()

    clients = library_and_bleak(args.client)
    if args.qt:
        clients['qt'] = [os.path.abspath(args.qt)]
    if args.python:
        clients['python'] = ['/usr/bin/python3', os.path.join(HERE, 'python_bench_client.py')]
        args.python_env = {'PELORIN_LIBRARY': os.path.abspath(args.python),
                           'PYTHONPATH': os.path.join(HERE, '..', 'python')}
    runs = run_all(clients, args)
    rows = summary(runs, args)
    lines = table(rows, args)

    print(f'Client CPU per event, median of {args.repetitions} runs ({args.connects} connect cycles, '
          f'{args.burst} notified values):')
    width = max(len(line['measure']) for line in lines)
    qt_head = f'  {"Qt":>10}' if args.qt else ''
    print(f'{"":{width}}  {"library":>10}  {"Bleak":>10}{qt_head}  {"library / Bleak":>15}')
    for line in lines:
        qt = f'  {line["qt_us"]:>7.1f} us' if args.qt else ''
        print(f'{line["measure"]:{width}}  {line["library_us"]:>7.1f} us  {line["bleak_us"]:>7.1f} us{qt}'
              f'  {line["ratio"]:>15.2f}  {line["verdict"]}')
    python_lines = python_table(rows, args) if args.python else []
    if python_lines:
        print(f'{"":{width}}  {"Python":>10}  {"Bleak":>10}  {"Python / Bleak":>15}')
    for line in python_lines:
        print(f'{line["measure"]:{width}}  {line["python_us"]:>7.1f} us  {line["bleak_us"]:>7.1f} us'
              f'  {line["ratio"]:>15.2f}  {line["target"]}  {line["verdict"]}')
    for name, r in rows.items():
        print(f'{name}: {r["values_lost"]} values lost, GetManagedObjects called {r["GetManagedObjects"]} '
              'time(s) a run')

    if args.json:
        with open(args.json, 'w', encoding='utf-8') as f:
            json.dump({'devices': args.devices, 'connects': args.connects, 'burst': args.burst,
                       'repetitions': args.repetitions, 'rows': lines, 'python_rows': python_lines,
                       'clients': rows, 'runs': runs}, f,
                      indent=1)
            f.write('\n')
    return 0 if all(r['values_lost'] == 0 for r in rows.values()) else 1


if __name__ == '__main__':
    sys.exit(main())
