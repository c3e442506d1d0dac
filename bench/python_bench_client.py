#!/usr/bin/python3
'''The Python package's side of the side-by-side benchmark
(bench/bluez_side_by_side.py): pelorin over libPelorin64.so against the mock
world the benchmark built, driven as the Bleak client drives Bleak. It
measures its own process CPU (every thread, the library's included) per
discovered device, per connect (with its disconnect) and per notified
value, and prints them as one JSON line.

  python_bench_client.py <address> <devices> <connects> <burst> [<notify-uuid>]

A connect cycle is connect (the library discovers the services), disconnect
and the wait until the package tells the link is down; once subscribed it
prints "subscribed" and waits for the values, which the driver then has the
peripheral send.

The package is imported from PYTHONPATH (python/ of the source tree, or an
installed wheel) and the library named by PELORIN_LIBRARY.'''

import asyncio
import time

import pelorin
from client_figures import main, print_figures, value_counter

DEADLINE = 120.0


async def run(address, devices, connects, burst, notify_uuid):
    library = pelorin.load_library()
    seen = 0
    target = None
    async def scan():
        nonlocal seen, target
        async with pelorin.Scanner(data=False, library=library) as scanner:
            async for found in scanner:
                seen += 1
                if found.device.address == address:
                    target = found.device
                if seen == devices + 1:
                    return time.process_time()

    d0 = time.process_time()
    d1 = await asyncio.wait_for(scan(), DEADLINE)

    c0 = time.process_time()
    for _ in range(connects):
        await asyncio.wait_for(target.connect(), DEADLINE)
        await asyncio.wait_for(target.disconnect(), DEADLINE)
    c1 = time.process_time()

    await asyncio.wait_for(target.connect(), DEADLINE)
    on_value, done, count = value_counter(burst)
    await target.start_notify(notify_uuid, on_value)
    n0 = time.process_time()
    print('subscribed', flush=True)
    await asyncio.wait_for(done.wait(), DEADLINE)
    n1 = time.process_time()
    await target.stop_notify(notify_uuid)
    await target.disconnect()
    print_figures(devices, connects, burst, (d0, d1), (c0, c1), (n0, n1), count[0])


if __name__ == '__main__':
    main(run)
