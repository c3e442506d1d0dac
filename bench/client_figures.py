'''What the asyncio clients of the side-by-side benchmark share
(bleak_bench_client.py, python_bench_client.py): the count of the burst's
values, the line of figures they print, their arguments.'''

import asyncio
import json
import sys

NOTIFY_UUID = '12345678-0000-0000-0000-000000000003'


def value_counter(burst):
    '''A value callback (sender, value) that counts, the event it sets at the
    burst's last value, and the count (a one-element list).'''
    count = [0]
    done = asyncio.Event()

    def on_value(_sender, _value):
        count[0] += 1
        if count[0] == burst:
            done.set()

    return on_value, done, count


def print_figures(devices, connects, burst, scan, cycles, values, received):
    '''The JSON line of figures; scan, cycles and values are (start, end)
    process times.'''
    (d0, d1), (c0, c1), (n0, n1) = scan, cycles, values
    print(json.dumps({'run_us': (d1 - d0) * 1e6, 'per_device_us': (d1 - d0) / (devices + 1) * 1e6,
                      'per_connect_us': (c1 - c0) / connects * 1e6,
                      'per_value_us': (n1 - n0) / burst * 1e6,
                      'values': received}))


def main(run):
    '''run(address, devices, connects, burst, notify_uuid) with the command line's arguments.'''
    asyncio.run(run(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]),
                    sys.argv[5] if len(sys.argv) > 5 else NOTIFY_UUID))
