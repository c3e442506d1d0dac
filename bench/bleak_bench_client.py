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
import json
import sys
import time

from bleak import BleakClient, BleakScanner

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
    count = [0]
    done = asyncio.Event()

    def on_value(_sender, _data):
        count[0] += 1
        if count[0] == burst:
            done.set()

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
    print(json.dumps({'run_us': (d1 - d0) * 1e6, 'per_device_us': (d1 - d0) / (devices + 1) * 1e6,
                      'per_connect_us': (c1 - c0) / connects * 1e6,
                      'per_value_us': (n1 - n0) / burst * 1e6,
                      'values': count[0]}))


if __name__ == '__main__':
    asyncio.run(run(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]),
                    sys.argv[5] if len(sys.argv) > 5 else '12345678-0000-0000-0000-000000000003'))
