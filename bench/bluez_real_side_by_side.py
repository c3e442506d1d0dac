#!/usr/bin/python3
'''Client CPU of the library and of Debian's Bleak side by side on real
bluetoothd, run inside the VM of scripts/real-bluez (or any machine with two
adapters on one air): the library's C host and Bleak take turns against the
same peripheral, each in a process of its own measuring its own CPU (every
thread). Measures: the whole discovery run until the one advertising device
is reported (per discovered device), per connect cycle (connect with the
discovery of the peripheral's services, disconnect, until the client is told
the link is down), per notified value of a burst sent back to back, the rate
at which the burst's values reach the client's callback, and the latency from
the peripheral's send to the client's callback of values sent apart.

  bench/bluez_real_side_by_side.py <pelorin_bluez_host_client> --address AA:BB:CC:DD:EE:FF
        [--adapter hci1] [--characteristics N] [--connects N] [--burst N] [--paced N]
        [--interval-ms MS] [--repetitions N] [--json OUT]

--address is the peripheral's adapter's address; before each client's run
the central's adapter (--central, hci0) forgets the device, so that each run
discovers a device BlueZ does not know yet (BlueZ signals nothing for an
advertisement of a known device that changes none of its properties, and
Bleak then reports nothing). The benchmark registers its own GATT
application on the peripheral's adapter (bench/bluez_bench_peripheral.py, CHARACTERISTICS
readable characteristics, one of them notifying), beside whatever else that
adapter serves and advertises.'''

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from bluez_side_by_side import TARGET, library_and_bleak, run_client  # noqa: E402

PYTHON = '/usr/bin/python3'
NOTIFY = '5e1f0001-9c1a-4b6e-8a8d-3f2c6b5e0000'

MEASURES = [
    ('per_device_us', 'CPU of a discovery run until the device is reported (1 advertising)', 'us', True),
    ('per_connect_us', 'CPU per connect cycle ({chars} characteristics discovered)', 'us', True),
    ('per_value_us', 'CPU per notified value (a burst of {burst})', 'us', True),
    ('values_per_s', 'notified values reaching the callback, per second (the burst)', '/s', False),
    ('latency_median_us', 'latency, peripheral\'s send to callback, median ({paced} values {interval} ms apart)',
     'us', False),
    ('latency_p90_us', 'latency, peripheral\'s send to callback, 90th percentile', 'us', False),
]


def forget(central, address, power_cycle=False):
    '''The central's adapter forgets the device; with `power_cycle`, it is
    also powered off and on (btvirt's link layer can leave an adapter whose
    connect it refused unable to connect again until then).'''
    import dbus
    bus = dbus.SystemBus()
    path = f'/org/bluez/{central}'
    try:
        dbus.Interface(bus.get_object('org.bluez', path), 'org.bluez.Adapter1').RemoveDevice(
            dbus.ObjectPath(f'{path}/dev_' + address.upper().replace(':', '_')))
    except dbus.exceptions.DBusException as e:
        # BlueZ does not know it (bluetoothd answers UnknownObject for a path
        # it has no object at).
        if e.get_dbus_name() not in ('org.bluez.Error.DoesNotExist', 'org.freedesktop.DBus.Error.UnknownObject'):
            raise
    if not power_cycle:
        return
    props = dbus.Interface(bus.get_object('org.bluez', path), 'org.freedesktop.DBus.Properties')
    for state in (False, True):
        props.Set('org.bluez.Adapter1', 'Powered', dbus.Boolean(state))
        until = time.monotonic() + 10
        while bool(props.Get('org.bluez.Adapter1', 'Powered')) != state and time.monotonic() < until:
            time.sleep(0.1)
    time.sleep(1)


def run_with_retries(args, run, tries=3):
    '''run() after the device was forgotten; when it fails (btvirt refuses
    a connect now and then, or a scan start misses the advertisement), again
    after a power cycle of the central's adapter. The failures, counted.'''
    failures = []
    for attempt in range(tries):
        forget(args.central, args.address, power_cycle=attempt > 0)
        try:
            return run(), failures
        except RuntimeError as e:
            failures.append(str(e)[-300:])
            print('run failed, tried again:', failures[-1], file=sys.stderr, flush=True)
    raise RuntimeError(f'{tries} runs failed: {failures}')


class Peripheral:
    '''The benchmark's GATT application on the peripheral's adapter.'''

    def __init__(self, adapter, characteristics):
        self.p = subprocess.Popen([PYTHON, os.path.join(HERE, 'bluez_bench_peripheral.py'), adapter,
                                   str(characteristics)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.p.stdout.readline().strip()
        if line != 'registered':
            raise RuntimeError(f'the benchmark peripheral did not register: {line!r}')

    def send(self, count, interval_ms):
        self.p.stdin.write(f'send {count} {interval_ms}\n')
        self.p.stdin.flush()
        answer = self.p.stdout.readline().strip()
        if answer != 'sent':
            raise RuntimeError(f'the benchmark peripheral did not send: {answer!r}')

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('client')
    parser.add_argument('--address', required=True)
    parser.add_argument('--adapter', default='hci1')
    parser.add_argument('--central', default='hci0')
    parser.add_argument('--characteristics', type=int, default=60)
    parser.add_argument('--connects', type=int, default=10)
    parser.add_argument('--burst', type=int, default=1000)
    parser.add_argument('--paced', type=int, default=100)
    parser.add_argument('--interval-ms', type=int, default=20)
    parser.add_argument('--repetitions', type=int, default=3)
    parser.add_argument('--pause-ms', type=int, default=300,
                        help='pause after each disconnect: btvirt refuses a connect that meets the peripheral '
                        'setting up its advertising again, and its adapter connects no more')
    parser.add_argument('--json')
    args = parser.parse_args()

    clients = library_and_bleak(args.client)
    peripheral = Peripheral(args.adapter, args.characteristics)
    runs = {name: [] for name in clients}
    try:
        for _ in range(args.repetitions):
            for name, command in clients.items():
                result, failed = run_with_retries(args, lambda command=command: run_client(
                    command + [args.address.upper(), '0', str(args.connects), str(args.burst), NOTIFY,
                               str(args.paced)], {'BENCH_CONNECT_PAUSE_MS': str(args.pause_ms), 'BENCH_RESCAN_S': '5'},
                    {'subscribed': lambda: peripheral.send(args.burst, 0),
                     'paced': lambda: peripheral.send(args.paced, args.interval_ms)}))
                result['failed_tries'] = len(failed)
                runs[name].append(result)
                print(name, json.dumps(runs[name][-1]), flush=True)
    finally:
        peripheral.close()

    medians = {name: {key: statistics.median(r[key] for r in rs if key in r)
                      for key, *_ in MEASURES if any(key in r for r in rs)} for name, rs in runs.items()}
    lines = []
    for key, label, unit, cpu in MEASURES:
        lib, bleak = medians['library'].get(key), medians['bleak'].get(key)
        if lib is None or bleak is None:
            continue
        chars = max(r.get('characteristics', 0) for r in runs['library'])
        line = {'measure': label.format(chars=chars, burst=args.burst, paced=args.paced,
                                        interval=args.interval_ms),
                'unit': unit, 'library': lib, 'bleak': bleak, 'ratio': lib / bleak}
        if cpu:
            line.update(target='<= 0.33', verdict='met' if lib / bleak <= TARGET else 'MISSED')
        lines.append(line)

    print(f'Real bluetoothd, median of {args.repetitions} runs each, interleaved ({args.connects} connect cycles, '
          f'a burst of {args.burst}, {args.paced} values {args.interval_ms} ms apart):')
    width = max(len(line['measure']) for line in lines)
    print(f'{"":{width}}  {"library":>12}  {"Bleak":>12}  {"library / Bleak":>15}')
    for line in lines:
        print(f'{line["measure"]:{width}}  {line["library"]:>9.1f} {line["unit"]:2}  {line["bleak"]:>9.1f} '
              f'{line["unit"]:2}  {line["ratio"]:>15.2f}  {line.get("verdict", "")}')
    if args.json:
        with open(args.json, 'w', encoding='utf-8') as f:
            json.dump({'args': vars(args), 'rows': lines, 'runs': runs}, f, indent=1)
            f.write('\n')


if __name__ == '__main__':
    sys.exit(main())
