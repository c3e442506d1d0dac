#!/usr/bin/python3
'''Bleak's side of the side-by-side benchmark (bench/bluez_side_by_side.py):
Debian's Bleak against the world the benchmark built. It measures its own
process CPU per discovered device, per connect cycle (connect with the
discovery of the services, disconnect, until Bleak tells the link is down)
and per notified value: once subscribed it prints "subscribed" on a line of
its own and waits for the values, which the driver then has the peripheral
send. It prints the figures as one JSON line.

  bleak_bench_client.py <address> <devices> <connects> <burst> [<notify-uuid>]'''

import asyncio
import time

from bleak import BleakClient, BleakScanner
from client_figures import main, print_figures, value_counter

DEADLINE = 120.0


async def run(address, devices, connects, burst, notify_uuid):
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
    await asyncio.wait_for(all_seen.wait(), DEADLINE)
    d1 = time.process_time()
    await scanner.stop()

    client = BleakClient(found['device'])
    c0 = time.process_time()
    for _ in range(connects):
        await asyncio.wait_for(client.connect(), DEADLINE)
        try:
            await asyncio.wait_for(client.disconnect(), DEADLINE)
        except EOFError:
            pass  # Bleak 0.20's race between its reply and closing its bus
    c1 = time.process_time()

    await asyncio.wait_for(client.connect(), DEADLINE)
    notify = next(c for s in client.services for c in s.characteristics
                  if str(c.uuid) == notify_uuid)
    on_value, done, count = value_counter(burst)
    await client.start_notify(notify, on_value)
    n0 = time.process_time()
    print('subscribed', flush=True)
    await asyncio.wait_for(done.wait(), DEADLINE)
    n1 = time.process_time()
    await client.stop_notify(notify)
    try:
        await client.disconnect()
    except EOFError:
        pass
    print_figures(devices, connects, burst, (d0, d1), (c0, c1), (n0, n1), count[0])


if __name__ == '__main__':
    main(run)
