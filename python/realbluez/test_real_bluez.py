"""The package over libPelorin64.so against real bluetoothd and the test
peripheral (tests/realbluez/peripheral.py), inside scripts/real-bluez's VM:
discovery with and without an RSSI, a connection with ``async with``, the
service table, reads, writes of both kinds, descriptors, the MTU, notified
values as an async iterator, a refused request as the package's exception,
and the peripheral dropping the link. Every wait has a deadline."""

import asyncio
import os

import pytest

import pelorin

DEADLINE = 30.0
BURST = 300
NAME = os.environ["RB_NAME"]
ADDRESS = os.environ["RB_PERIPHERAL"]


def uuid(short):
    return pelorin.normalize_uuid(short)


async def ctl(*words):
    """Drives the peripheral; its answer (the command returns once done)."""
    process = await asyncio.create_subprocess_exec(os.environ["RB_CTL"], *words, stdout=asyncio.subprocess.PIPE)
    out, _ = await asyncio.wait_for(process.communicate(), DEADLINE + 5)
    assert process.returncode == 0, f"peripheral-ctl {' '.join(words)}: exit {process.returncode}"
    return out.decode().strip()


async def until(condition, what):
    """Waits (polling, with a deadline) until the awaitable condition holds."""
    loop = asyncio.get_running_loop()
    end = loop.time() + DEADLINE
    while not await condition():
        assert loop.time() < end, f"no {what} within {DEADLINE} s"
        await asyncio.sleep(0.05)


async def first_advertisement():
    async with pelorin.Scanner(name=NAME, timeout=DEADLINE) as scanner:
        async for found in scanner:
            return found
    raise AssertionError(f"no scan found {NAME}")


async def peripheral():
    device = await pelorin.find_device(NAME, timeout=DEADLINE)
    assert device is not None and device.address == ADDRESS
    return device


async def test_a_scan_finds_the_peripheral_with_and_without_an_rssi():
    # The emulated air reports no RSSI until told otherwise: the package
    # passes on its 127, "not available".
    found = await first_advertisement()
    assert (found.device.address, found.name, found.rssi) == (ADDRESS, NAME, 127)
    data = found.data
    assert data.local_name == NAME
    assert uuid("FEED") in data.service_uuids
    assert data.service_data[uuid("FEED")] == b"\x2a"
    assert data.manufacturer_data[0xFFFF] == b"\x01\x02\x03"
    assert data.tx_power is not None
    await ctl("rssi", "-60")
    try:
        assert (await first_advertisement()).rssi == -60
    finally:
        await ctl("rssi", "none")


async def test_a_connected_peripheral_reads_writes_and_notifies():
    device = await peripheral()
    async with device:
        assert device.is_connected
        feed = device.service("FEED")
        assert [(c.uuid, sorted(c.properties)) for c in feed.characteristics] == [
            (uuid("FEE1"), ["read"]),
            (uuid("FEE2"), ["read", "write", "write-without-response"]),
            (uuid("FEE3"), ["notify", "read"]),
            (uuid("FEE4"), ["indicate", "read"]),
            (uuid("FEE5"), ["read", "write"]),
            (uuid("FEE6"), ["read", "write"]),
            (uuid("FEE7"), ["read"]),
            (uuid("FEE8"), ["notify", "read"])]

        assert await device.read("FEE1", DEADLINE) == b"hello from " + NAME.encode()
        assert await device.read("FEE5", DEADLINE) == bytes(i % 256 for i in range(512))
        # The MTU the peripheral's bluetoothd was last asked with: the link's.
        assert device.mtu == int(await ctl("mtu")) > 23

        before = int(await ctl("writes", "fee2"))
        await device.write("FEE2", b"AB", response=True, timeout=DEADLINE)
        assert await ctl("get", "fee2") == "4142"
        await device.write("FEE2", b"C", response=False, timeout=DEADLINE)

        async def held_c():
            return await ctl("get", "fee2") == "43"

        await until(held_c, "write without response")
        assert int(await ctl("writes", "fee2")) == before + 2

        descriptors = {d.uuid: d for d in await asyncio.wait_for(device.characteristic("FEE2").get_descriptors(),
                                                                 DEADLINE)}
        assert await descriptors[uuid("2901")].read(DEADLINE) == b"Writable value"
        assert len(await descriptors[uuid("2904")].read(DEADLINE)) == 7

        # The peripheral answers every request to FEE6 with an ATT error;
        # bluetoothd passes on no code: the library's generic failure.
        with pytest.raises(pelorin.GattError) as refused:
            await device.write("FEE6", b"\x01", response=True, timeout=DEADLINE)
        assert (refused.value.status, refused.value.reason) == (255, "the request failed")
        assert device.is_connected

        stream = device.characteristic("FEE8").notifications()
        first = asyncio.ensure_future(stream.__anext__())

        async def subscribed():
            return await ctl("notifying", "fee8") == "yes"

        await until(subscribed, "subscription to FEE8")
        await ctl("burst", str(BURST))
        values = [await asyncio.wait_for(first, DEADLINE)]
        while len(values) < BURST:
            values.append(await asyncio.wait_for(stream.__anext__(), DEADLINE))
        counts = [int.from_bytes(v, "little") for v in values]
        # Every value once; bluetoothd may hand over whole packs of a burst
        # out of order, so the order is not checked.
        assert sorted(counts) == list(range(min(counts), min(counts) + BURST))
        await stream.aclose()

        async def unsubscribed():
            return await ctl("notifying", "fee8") == "no"

        await until(unsubscribed, "end of the subscription to FEE8")
    assert not device.is_connected


async def test_the_peripheral_dropping_the_link_is_a_disconnect_event():
    device = await peripheral()
    seen = []
    device.on_disconnect(seen.append)
    async with device:
        stream = device.characteristic("FEE3").notifications()
        await asyncio.wait_for(stream.__anext__(), DEADLINE)  # FEE3 counts every 200 ms
        assert int(await ctl("disconnect")) == 1
        await device.wait_for_disconnect(DEADLINE)
        assert seen == [device] and not device.is_connected
        # The stream ends with the link (after the values already queued).
        async def drain():
            async for _ in stream:
                pass

        await asyncio.wait_for(drain(), DEADLINE)
        with pytest.raises(pelorin.DisconnectedError):
            await device.read("FEE1", DEADLINE)
