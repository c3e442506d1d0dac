#!/usr/bin/python3
'''Bleak's side of the side-by-side benchmark (bench/bluez_side_by_side.py):
Debian's Bleak against the world the benchmark built. It measures its own
process CPU per discovered device, per connect cycle (connect with the
discovery of the services, disconnect, until Bleak tells the link is down)
and per notified value: once subscribed it prints "subscribed" on a line of
its own and waits for the values, which the driver then has the peripheral
send; with <paced>, it then prints "paced" and waits for that many values
more, sent apart, and reports when they reached its callback
(client_figures.TValueTimes). It prints the figures as one JSON line.

  bleak_bench_client.py <address> <devices> <connects> <burst> [<notify-uuid> [<paced>]]'''

import asyncio
import os
import time

from bleak import BleakClient, BleakScanner
from client_figures import main, paced_phase, print_figures, value_counter

DEADLINE = 120.0
# As the library's client: a pause after each disconnect (BENCH_CONNECT_PAUSE_MS).
PAUSE_S = int(os.environ.get('BENCH_CONNECT_PAUSE_MS', '0')) / 1000
# With BENCH_RESCAN_S, the scan starts again when that many seconds brought
# none of the devices awaited.
RESCAN_S = float(os.environ.get('BENCH_RESCAN_S', str(DEADLINE)))


async def run(address, devices, connects, burst, notify_uuid, paced):
    seen = set()
    all_seen = asyncio.Event()
    found = {}

    def on_advertisement(device, _data):
        if device.address not in seen:
            seen.add(device.address)
            if device.address == address:
                found['device'] = device
            if len(seen) == devices + 1:
                all_seen.set()

    scanner = BleakScanner(on_advertisement)
    d0 = time.process_time()
    await scanner.start()
    until = time.monotonic() + DEADLINE
    while True:
        try:
            await asyncio.wait_for(all_seen.wait(), min(RESCAN_S, until - time.monotonic()))
            break
        except asyncio.TimeoutError:
            if time.monotonic() >= until:
                raise
        # Nothing came of this scan start: the emulated air advertises once
        # a scan starts, and the kernel may drop that report. The scan that
        # finds the device is measured from its start.
        await scanner.stop()
        d0 = time.process_time()
        await scanner.start()
    d1 = time.process_time()
    await scanner.stop()

    # Under emulation a first discovery of many characteristics takes seconds.
    if connects == 0 and burst == 0 and paced == 0:
        print_figures(devices, 1, 1, (d0, d1), (0, 0), (0, 0), 0)
        return
    client = BleakClient(found['device'], timeout=30.0)
    c0 = time.process_time()
    for _ in range(connects):
        await asyncio.wait_for(client.connect(), DEADLINE)
        try:
            await asyncio.wait_for(client.disconnect(), DEADLINE)
        except EOFError:
            pass  # Bleak 0.20's race between its reply and closing its bus
        await asyncio.sleep(PAUSE_S)
    c1 = time.process_time()

    await asyncio.wait_for(client.connect(), DEADLINE)
    notify = next(c for s in client.services for c in s.characteristics
                  if str(c.uuid) == notify_uuid)
    on_value, done, count = value_counter(burst)
    times, paced_values = await paced_phase(paced, DEADLINE)
    first_last = []  # when the burst's first and last values came

    def on_either(sender, value):
        if count[0] < burst:
            first_last[min(len(first_last), 1):] = [time.monotonic()]
            on_value(sender, value)
        elif times:
            times(sender, value)
    await client.start_notify(notify, on_either)
    n0 = time.process_time()
    print('subscribed', flush=True)
    await asyncio.wait_for(done.wait(), DEADLINE)
    n1 = time.process_time()
    more = {'values_per_s': (burst - 1) / (first_last[1] - first_last[0])} if burst > 1 else {}
    if paced_values:
        more.update(await paced_values())
    await client.stop_notify(notify)
    try:
        await client.disconnect()
    except EOFError:
        pass
    print_figures(devices, connects, burst, (d0, d1), (c0, c1), (n0, n1), count[0], more)


if __name__ == '__main__':
    main(run, paced=True)
