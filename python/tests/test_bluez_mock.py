"""The package over libPelorin64.so (BlueZ) against the project's mock BlueZ
on a private bus: discovery, connection, the service table, reads, writes of
both kinds, descriptors, the MTU, a burst of notified values in order, and
the link going down."""

import asyncio
import os
import sys

import pytest

import pelorin
from conftest import within

SOURCE = os.environ.get("PELORIN_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "tests", "bluez", "bleak"))

import dbus  # noqa: E402
from mock_world import MockWorld  # noqa: E402

ADDRESS = "C0:FF:EE:00:00:01"
RW = "12345678-0000-0000-0000-000000000001"
WO = "12345678-0000-0000-0000-000000000002"
NOTIFY = "12345678-0000-0000-0000-000000000003"
USER_DESCRIPTION = "00002901-0000-1000-8000-00805f9b34fb"
BURST = 2000


@pytest.fixture(scope="module")
def mock():
    with MockWorld() as world:
        adapter = str(world.control.AddAdapter("hci0"))
        paths = world.build_described_peripheral(adapter, ADDRESS, "Pulse", 247)
        other = str(world.control.AddDevice(adapter, "C0:FF:EE:00:00:02", "Other", dbus.Int16(-70), False))
        world.control.SetAdvertising(other, True, "Other")
        world.paths = paths
        library = pelorin.load_library()
        assert not library.is_sim
        yield world, library
        library.release()


async def test_the_package_over_bluez(mock):
    world, library = mock
    c = world.control
    names = {d.name for d in await pelorin.discover(timeout=1.0, library=library)}
    assert {"Pulse", "Other"} <= names
    device = await pelorin.find_device("Pulse", timeout=10, library=library)
    assert device is not None and device.address == ADDRESS
    async with device:
        assert device.mtu == 247
        assert [(ch.uuid, sorted(ch.properties)) for ch in device.services[0].characteristics] == [
            (RW, ["read", "write"]), (WO, ["write", "write-without-response"]), (NOTIFY, ["notify"])]
        assert await within(device.read(RW)) == b"\x01\x02"
        await within(device.write(RW, b"\x05", response=True))
        await within(device.write(WO, b"\x06", response=False))
        writes = [(bytes(v), str(t)) for p in ("rw", "wo") for v, t in c.GetWrites(world.paths[p])]
        assert writes == [(b"\x05", "request"), (b"\x06", "command")]
        description = [d for d in await within(device.characteristic(RW).get_descriptors())
                       if d.uuid == USER_DESCRIPTION][0]
        assert await within(description.read()) == b"RW"
        await within(description.write(b"Hi"))
        assert bytes(c.GetDescriptorValue(world.paths["description"])) == b"Hi"

        got = []
        done = asyncio.Event()

        def on_value(_c, value):
            got.append(value)
            if len(got) == BURST:
                done.set()

        await within(device.start_notify(NOTIFY, on_value))
        assert bool(c.IsNotifying(world.paths["notify"]))
        await asyncio.get_running_loop().run_in_executor(None, c.NotifyBurst, world.paths["notify"],
                                                         dbus.UInt32(BURST))
        await within(done.wait(), 30)
        assert got == [i.to_bytes(4, "little") for i in range(BURST)]
        await within(device.stop_notify(NOTIFY))
        assert not bool(c.IsNotifying(world.paths["notify"]))

        stream = device.notifications(NOTIFY)
        pending = asyncio.ensure_future(stream.__anext__())
        while not bool(c.IsNotifying(world.paths["notify"])):
            await within(asyncio.get_running_loop().run_in_executor(None, lambda: None))
        c.DropLink(world.paths["device"])
        await within(device.wait_for_disconnect())
        with pytest.raises(StopAsyncIteration):
            await within(pending)
        assert not device.is_connected
        await within(device.connect())
        assert await within(device.read(RW)) == b"\x05"
    assert not device.is_connected
