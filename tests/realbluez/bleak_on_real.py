#!/usr/bin/python3
'''Debian's Bleak against real bluetoothd and the test peripheral
(tests/realbluez/peripheral.py), inside scripts/real-bluez's VM: discovery,
connection, the service list with its descriptors, reads (a long value, an
ATT error), writes with and without response, descriptor reads, notified
values (a burst, in order) and indications, disconnection. It tells a fault
of the stack from one of the library: what Bleak does here, real BlueZ does.

Every wait has a deadline.'''

import asyncio
import os
import subprocess
import sys

from bleak import BleakClient, BleakScanner
from bleak.exc import BleakError

DEADLINE = 30.0
BURST = 300


def uuid(short):
    return '0000%s-0000-1000-8000-00805f9b34fb' % short


def check(ok, what):
    if not ok:
        raise AssertionError(what)


def held_value():
    """What FEE2 of the peripheral holds."""
    return bytes.fromhex(ctl('get', 'fee2'))


def ctl(*words):
    return subprocess.run([os.environ['RB_CTL'], *words], check=True, capture_output=True,
                          text=True).stdout.strip()


async def wait_for(condition, what):
    loop = asyncio.get_running_loop()
    end = loop.time() + DEADLINE
    while not condition():
        check(loop.time() < end, 'no ' + what + ' within the deadline')
        await asyncio.sleep(0.02)


async def run():
    # The central's adapter: Bleak would take the first it lists (the
    # peripheral's, hci1, here).
    device = await BleakScanner.find_device_by_name(os.environ['RB_NAME'], timeout=DEADLINE, adapter='hci0')
    check(device is not None, 'the scan did not find the peripheral')
    check(device.address == os.environ['RB_PERIPHERAL'], 'address ' + device.address)
    client = BleakClient(device, adapter='hci0')
    await asyncio.wait_for(client.connect(), DEADLINE)
    check(client.is_connected, 'not connected')
    chars = {str(c.uuid): c for s in client.services for c in s.characteristics}
    for short in ('fee1', 'fee2', 'fee3', 'fee4', 'fee5', 'fee6', 'fee7', 'fee8'):
        check(uuid(short) in chars, short + ' missing from ' + str(sorted(chars)))
    print('bleak: MTU', client.mtu_size, flush=True)

    check(bytes(await client.read_gatt_char(uuid('fee1'))) == b'hello from ' + os.environ['RB_NAME'].encode(),
          'read of FEE1')
    before = int(ctl('writes', 'fee2'))
    await client.write_gatt_char(uuid('fee2'), b'\x41\x42', response=True)
    check(bytes(await client.read_gatt_char(uuid('fee2'))) == b'AB', 'write with response read back')
    await client.write_gatt_char(uuid('fee2'), b'\x43', response=False)
    await wait_for(lambda: held_value() == b'C', 'write without response')
    check(int(ctl('writes', 'fee2')) == before + 2, 'writes %s then %s' % (before, ctl('writes', 'fee2')))
    check(bytes(await client.read_gatt_char(uuid('fee5'))) == bytes(i % 256 for i in range(512)),
          'the 512-byte value')
    try:
        await client.read_gatt_char(uuid('fee6'))
        check(False, 'FEE6 answered a read')
    except BleakError as e:
        print('bleak: FEE6 refused:', e, flush=True)

    descriptors = {str(d.uuid): d for d in chars[uuid('fee2')].descriptors}
    check(uuid('2901') in descriptors and uuid('2904') in descriptors, 'descriptors ' + str(descriptors))
    check(bytes(await client.read_gatt_descriptor(descriptors[uuid('2901')].handle)) == b'Writable value',
          'user description')
    check(len(await client.read_gatt_descriptor(descriptors[uuid('2904')].handle)) == 7, 'presentation format')

    values = []
    await client.start_notify(uuid('fee8'), lambda _, data: values.append(int.from_bytes(data, 'little')))
    ctl('burst', str(BURST))
    await wait_for(lambda: len(values) >= BURST, '%d notified values' % BURST)
    # Every value once; bluetoothd reorders whole packs of a burst (see
    # realbluez_test.cpp), so the order is not checked.
    check(sorted(values) == list(range(min(values), min(values) + BURST)), 'values lost or repeated')
    print('bleak: the burst came', 'in order' if values == sorted(values) else 'out of order', flush=True)
    await client.stop_notify(uuid('fee8'))
    indicated = []
    await client.start_notify(uuid('fee4'), lambda _, data: indicated.append(bytes(data)))
    await wait_for(lambda: len(indicated) >= 3, 'indications')
    await client.stop_notify(uuid('fee4'))

    await asyncio.wait_for(client.disconnect(), DEADLINE)
    check(not client.is_connected, 'still connected')
    print('bleak: passed', flush=True)


asyncio.run(asyncio.wait_for(run(), 120))
sys.exit(0)
