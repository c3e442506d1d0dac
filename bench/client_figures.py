'''What the asyncio clients of the side-by-side benchmark share
(bleak_bench_client.py, python_bench_client.py): the count of the burst's
values, the paced values after it and their latency, the line of figures
they print, their arguments.'''

import asyncio
import json
import struct
import sys
import time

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


class TValueTimes:
    '''A value callback (sender, value) for the values after the burst that
    the peripheral sends apart: when each reached the callback, and the
    latency from its send for values that begin with the peripheral's
    CLOCK_MONOTONIC at the send (8 bytes, little-endian, nanoseconds).'''

    def __init__(self):
        self.want, self.latencies, self.times = 0, [], []
        self.done = asyncio.Event()

    def expect(self, count):
        self.want, self.latencies, self.times = count, [], []
        self.done.clear()

    def __call__(self, _sender, value):
        if len(self.times) >= self.want:
            return
        now = time.monotonic()
        self.times.append(now)
        if len(value) >= 8:
            self.latencies.append(now - struct.unpack_from('<Q', value)[0] / 1e9)
        if len(self.times) == self.want:
            self.done.set()

    def figures(self):
        lat = sorted(self.latencies)
        if not lat:
            return {}
        return {'latency_median_us': lat[len(lat) // 2] * 1e6, 'latency_p90_us': lat[len(lat) * 9 // 10] * 1e6}


async def paced_phase(paced, deadline):
    '''With `paced` values wanted: a callback that takes them, prints "paced"
    and waits for them; the figures. Else nothing.'''
    if not paced:
        return None, None
    times = TValueTimes()

    async def wait():
        times.expect(paced)
        print('paced', flush=True)
        await asyncio.wait_for(times.done.wait(), deadline)
        return times.figures()
    return times, wait


def print_figures(devices, connects, burst, scan, cycles, values, received, more=None):
    '''The JSON line of figures; scan, cycles and values are (start, end)
    process times; `more` adds figures.'''
    (d0, d1), (c0, c1), (n0, n1) = scan, cycles, values
    print(json.dumps(dict(more or {}, run_us=(d1 - d0) * 1e6, per_device_us=(d1 - d0) / (devices + 1) * 1e6,
                          per_connect_us=(c1 - c0) / max(connects, 1) * 1e6,
                          per_value_us=(n1 - n0) / burst * 1e6, values=received)))


def main(run, paced=False):
    '''run(address, devices, connects, burst, notify_uuid) with the command
    line's arguments; with `paced`, the count of paced values (0 when not
    given) follows as a sixth.'''
    args = [sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]),
            sys.argv[5] if len(sys.argv) > 5 else NOTIFY_UUID]
    if paced:
        args.append(int(sys.argv[6]) if len(sys.argv) > 6 else 0)
    asyncio.run(run(*args))
