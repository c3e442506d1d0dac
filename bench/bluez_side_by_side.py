#!/usr/bin/python3
'''Client CPU of the library's BlueZ back end and of Debian's Bleak, side by
side, on the same mock BlueZ world: per discovered device, per connect (with
its disconnect, while BlueZ knows all the other devices) and per notified
value. Each client runs in a process of its own against a fresh private bus
and mock built the same way, and measures its own CPU (every thread).

  bench/bluez_side_by_side.py <pelorin_bluez_bench_client> [devices connects burst]

The library's client is built with the BlueZ tests (target
pelorin_bluez_bench_client); scripts/install-deps bleak installs Bleak.'''

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'bluez', 'bleak'))

import dbus  # noqa: E402

from mock_world import MockWorld  # noqa: E402

ADDRESS = 'C0:FF:EE:00:00:01'


def measure(command, devices, connects, burst):
    with MockWorld() as world:
        adapter = str(world.control.AddAdapter('hci0'))
        for i in range(devices):
            address = '10:00:00:00:{:02X}:{:02X}'.format(i >> 8, i & 0xFF)
            # Known to BlueZ from an earlier scan: no RSSI until it is heard again.
            path = world.control.AddDevice(adapter, address, f'Room {i}', dbus.Int16(0), False)
            world.control.SetAdvertising(path, True, '')
        world.build_peripheral(adapter, ADDRESS, 'Pulse')
        out = subprocess.run(command + [ADDRESS, str(devices), str(connects), str(burst)],
                             capture_output=True, text=True, timeout=600)
        if out.returncode != 0:
            raise RuntimeError(f'{command[-1]} failed ({out.returncode}): {out.stderr[-2000:]}')
        result = json.loads(out.stdout.strip().splitlines()[-1])
        result['GetManagedObjects'] = world.calls('/', 'GetManagedObjects')
        return result


def main():
    library = os.path.abspath(sys.argv[1])
    devices, connects, burst = (int(a) for a in (sys.argv[2:5] if len(sys.argv) >= 5 else (1000, 20, 5000)))
    rows = {'library': measure([library], devices, connects, burst),
            'bleak': measure(['/usr/bin/python3', os.path.join(HERE, 'bleak_bench_client.py')], devices,
                             connects, burst)}
    print(f'{devices} devices advertising, {connects} connects, {burst} notified values; client CPU:')
    print(f'{"":10}{"per device":>14}{"per connect":>14}{"per value":>12}{"GetManagedObjects":>20}')
    for name, r in rows.items():
        print(f'{name:10}{r["per_device_us"]:>11.1f} us{r["per_connect_us"]:>11.0f} us'
              f'{r["per_value_us"]:>9.2f} us{r["GetManagedObjects"]:>20}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
