#!/usr/bin/python3
'''Debian's Bleak against the project's mock BlueZ: the mock must be a BlueZ
that a widely used client works with. Discovery, connection, the service
list with its descriptors and the link's MTU, a read, writes with and
without response, descriptor reads and writes (the configuration
descriptor's refused), a burst of 2000 notifications in order, stop_notify
and disconnection.

Every wait has a deadline. The one failure tolerated is Bleak 0.20's
EOFError in disconnect(), which it raises when its bus connection closes
while the reply to Disconnect is still being read.'''

import asyncio
import sys

import bleak
from bleak import BleakClient, BleakScanner
from bleak.exc import BleakDBusError

from mock_world import MockWorld

ADDRESS = 'C0:FF:EE:00:00:01'
BURST = 2000
DEADLINE = 30.0
MTU = 247
USER_DESCRIPTION = '00002901-0000-1000-8000-00805f9b34fb'
CCC = '00002902-0000-1000-8000-00805f9b34fb'


def check(ok, what):
    if not ok:
        raise AssertionError(what)


async def run(world, paths):
    device = await BleakScanner.find_device_by_address(ADDRESS, timeout=DEADLINE)
    check(device is not None, 'the scan did not find the device')
    check(device.name == 'Pulse', f'name {device.name!r}')
    client = BleakClient(device)
    await asyncio.wait_for(client.connect(), DEADLINE)
    check(client.is_connected, 'not connected')
    chars = {str(c.uuid): c for s in client.services for c in s.characteristics}
    check(len(chars) == 3, f'characteristics {sorted(chars)}')
    rw = chars['12345678-0000-0000-0000-000000000001']
    wo = chars['12345678-0000-0000-0000-000000000002']
    notify = chars['12345678-0000-0000-0000-000000000003']
    # Bleak takes the MTU from the characteristics' MTU property.
    check(rw.max_write_without_response_size == MTU - 3, f'MTU {rw.max_write_without_response_size + 3}')

    check([(str(d.uuid), d.handle) for d in rw.descriptors] == [(USER_DESCRIPTION, 0x12)],
          f'descriptors {rw.descriptors}')
    check([str(d.uuid) for d in notify.descriptors] == [CCC], f'descriptors {notify.descriptors}')
    description = rw.descriptors[0].handle
    config = notify.descriptors[0].handle
    check(await client.read_gatt_descriptor(description) == bytearray(b'RW'), 'descriptor read')
    await client.write_gatt_descriptor(description, b'Hi')
    check(bytes(world.control.GetDescriptorValue(paths['description'])) == b'Hi', 'descriptor write')
    # Descriptor reads issued together: InProgress while one is under way,
    # which Bleak retries.
    values = await asyncio.gather(*(client.read_gatt_descriptor(description) for _ in range(5)))
    check(all(v == bytearray(b'Hi') for v in values), f'descriptor reads together {values}')
    try:
        await client.write_gatt_descriptor(config, b'\x01\x00')
        check(False, 'a write of the configuration descriptor was taken')
    except BleakDBusError as e:
        check(e.dbus_error == 'org.bluez.Error.NotPermitted', f'configuration write: {e.dbus_error}')

    check(await client.read_gatt_char(rw) == bytearray(b'\x01\x02'), 'read')
    await client.write_gatt_char(rw, b'\x05', response=True)
    await client.write_gatt_char(wo, b'\x06', response=False)
    # Reads issued together: BlueZ answers the later ones InProgress while
    # one is under way; Bleak retries them.
    values = await asyncio.gather(*(client.read_gatt_char(rw) for _ in range(5)))
    check(all(v == bytearray(b'\x05') for v in values), f'reads together {values}')
    writes = [(bytes(v), str(t)) for v, t in world.control.GetWrites(paths['rw'])]
    writes += [(bytes(v), str(t)) for v, t in world.control.GetWrites(paths['wo'])]
    check(writes == [(b'\x05', 'request'), (b'\x06', 'command')], f'writes {writes}')

    received = []
    done = asyncio.Event()

    def on_value(_sender, data):
        received.append(bytes(data))
        if len(received) == BURST:
            done.set()

    await client.start_notify(notify, on_value)
    check(bool(world.control.IsNotifying(paths['notify'])), 'not notifying')
    check(await client.read_gatt_descriptor(config) == bytearray(b'\x01\x00'), 'configuration after start')
    await asyncio.get_running_loop().run_in_executor(None, world.control.NotifyBurst, paths['notify'],
                                                     BURST)
    await asyncio.wait_for(done.wait(), DEADLINE)
    expected = [i.to_bytes(4, 'little') for i in range(BURST)]
    check(received == expected, 'the burst did not arrive whole and in order')
    await client.stop_notify(notify)
    check(not bool(world.control.IsNotifying(paths['notify'])), 'still notifying')

    try:
        await asyncio.wait_for(client.disconnect(), DEADLINE)
    except EOFError:
        pass  # Bleak 0.20's race between its reply and closing its bus
    check(not client.is_connected, 'still connected')


def main():
    with MockWorld() as world:
        adapter = str(world.control.AddAdapter('hci0'))
        paths = world.build_described_peripheral(adapter, ADDRESS, 'Pulse', MTU)
        asyncio.run(run(world, paths))
    print(f'bleak {getattr(bleak, "__version__", "0.20")} against the mock: all passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
