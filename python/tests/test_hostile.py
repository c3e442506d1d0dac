"""Hostile use: calls after close, a device used from two loops, callbacks that raise."""

import asyncio
import threading

import pytest

import pelorin
from pelorin._library import Library
from conftest import DEADLINE, within


async def test_calls_after_the_library_is_released_or_closed(demo):
    device = await pelorin.find_device("Heart", timeout=DEADLINE)
    await within(device.connect())
    demo.library.release()  # what the fixture does after a test: the manager is freed
    assert not device.is_connected and device.mtu == 0
    for call in (device.connect(), device.read("2A19"), device.disconnect()):
        with pytest.raises(pelorin.ClosedError):
            await call
    own = Library(demo.library.path)  # a second object of the same file, closed alone
    own.close()
    with pytest.raises(pelorin.ClosedError):
        await pelorin.discover(timeout=0.1, library=own)
    assert await pelorin.find_device("Heart", timeout=DEADLINE) is not None  # the first one still works


def test_a_device_connected_on_one_loop_is_refused_on_another(demo):
    ready = threading.Event()
    done = threading.Event()
    box = {}

    async def own_loop():
        device = await pelorin.find_device("Heart", timeout=DEADLINE)
        await within(device.connect())
        box["device"] = device
        ready.set()
        await asyncio.get_running_loop().run_in_executor(None, done.wait, DEADLINE)
        await within(device.disconnect())

    thread = threading.Thread(target=asyncio.run, args=(own_loop(),))
    thread.start()
    try:
        assert ready.wait(DEADLINE)

        async def elsewhere():
            with pytest.raises(pelorin.PelorinError, match="another event loop"):
                await box["device"].read("2A19")

        asyncio.run(elsewhere())
    finally:
        done.set()
        thread.join(DEADLINE)
    assert not thread.is_alive()

    async def later():  # once disconnected it may move to another loop
        async with box["device"] as device:
            return await within(device.read("2A19"))

    assert asyncio.run(later()) == b"\x57"


async def test_a_callback_that_raises_stops_no_other_and_is_reported(demo):
    heart_p = demo.peripheral("Heart")
    reported = []
    loop = asyncio.get_running_loop()
    loop.set_exception_handler(lambda l, context: reported.append(context["exception"]))
    got = []

    def bad(c, v):
        raise RuntimeError("from the host's callback")

    async def coroutine(c, v):
        raise ValueError("from a coroutine callback")

    async with await within(pelorin.find_device("Heart", timeout=DEADLINE)) as heart:
        for callback in (bad, coroutine, lambda c, v: got.append(v)):
            await within(heart.start_notify("2A37", callback))
        for i in range(3):
            heart_p.notify("2A37", bytes([i]))
        while len(got) < 3 or len(reported) < 6:
            await within(demo.idle())
            await asyncio.sleep(0)
    assert got == [b"\x00", b"\x01", b"\x02"]
    assert sorted(type(e).__name__ for e in reported) == ["RuntimeError"] * 3 + ["ValueError"] * 3


async def test_a_scanner_left_running_is_ended_by_the_fixture(demo):
    scanner = pelorin.Scanner(timeout=None)
    await scanner.start()
    assert demo.peripheral("Heart").advertise()
    test_a_scanner_left_running_is_ended_by_the_fixture.scanner = scanner


def test_the_previous_test_left_no_run(demo):
    assert not demo.peripheral("Heart").advertise()


async def test_a_run_whose_library_is_released_ends_its_iterator(demo):
    async with pelorin.Scanner(timeout=None) as scanner:
        await within(scanner.__anext__())
        demo.library.release()
        with pytest.raises(StopAsyncIteration):
            while True:
                await within(scanner.__anext__())
    assert not scanner.running


async def test_a_scan_let_go_leaves_the_link_of_the_same_peripheral_found_by_another_up(demo):
    import gc

    assert len(await pelorin.discover(timeout=0.3)) == 6  # devices nobody keeps
    device = await within(pelorin.find_device("Heart", timeout=DEADLINE))
    await within(device.connect())
    gc.collect()  # the first scan's manager goes
    await within(demo.idle())
    assert device.is_connected and demo.peripheral("Heart").linked
    assert await within(device.read("2A19")) == b"\x57"
    await within(device.disconnect())
