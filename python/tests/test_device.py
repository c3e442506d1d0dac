"""A connected device of the virtual radio: services, requests, notifications,
the link going down, and the library's failures as exceptions."""

import asyncio

import pytest

import pelorin
from conftest import DEADLINE, ECHO_NOTIFY, ECHO_SERVICE, ECHO_WRITE, within


async def connected(name):
    device = await pelorin.find_device(name, timeout=DEADLINE)
    assert device is not None
    await device.connect()
    return device


async def test_services_and_characteristics_carry_uuids_names_and_properties(heart):
    assert [s.uuid[4:8] for s in heart.services] == ["1800", "180d", "180f", "180a"]
    rate = heart.service("180D")
    assert rate.name == "Heart Rate"
    assert [(c.uuid, sorted(c.properties)) for c in rate.characteristics] == [
        (pelorin.normalize_uuid("2A37"), ["notify"]),
        (pelorin.normalize_uuid("2A38"), ["read"]),
        (pelorin.normalize_uuid("2A39"), ["write"]),
    ]
    assert heart.characteristic("2A19").servchar == 0x0200
    assert heart.is_connected and heart.mtu == 23
    with pytest.raises(KeyError):
        heart.characteristic("2AFF")


async def test_reads_and_writes_with_and_without_response(demo):
    echo_p = demo.peripheral("Echo")
    async with await connected("Echo") as echo:
        assert await within(echo.read("2A00")) == b"Pelorin Echo"
        write = echo.characteristic(ECHO_WRITE, service=ECHO_SERVICE)
        await within(write.write(b"\x01\x02", response=True))
        await within(write.write(b"\x03", response=False))
        await within(write.write(b"\x04"))  # the properties choose: without response
        assert echo_p.value(ECHO_WRITE) == b"\x04"
        assert echo_p.write_count(ECHO_WRITE, with_response=True) == 1
        assert echo_p.write_count(ECHO_WRITE, with_response=False) == 2
        # reads of one device issued together are answered one by one
        values = await within(asyncio.gather(*(echo.read("2A00") for _ in range(5))))
        assert values == [b"Pelorin Echo"] * 5


@pytest.mark.parametrize("uuid, data, response, error", [
    ("2A00", b"\x01", None, pelorin.RefusedError),     # not writable
    ("2A00", b"", None, ValueError),
    ("2A00", bytes(513), None, ValueError),
])
async def test_writes_the_library_or_the_package_refuses(heart, uuid, data, response, error):
    with pytest.raises(error):
        await within(heart.write(uuid, data, response=response))


async def test_write_type_without_the_property_is_refused(heart):
    with pytest.raises(pelorin.RefusedError, match="without response"):
        await within(heart.write("2A39", b"\x01", response=False))


async def test_the_mtu_of_the_link(demo):
    demo.peripheral("Thermo").set_mtu(247)
    async with await connected("Thermo") as thermo:
        assert thermo.mtu == 247
    assert thermo.mtu == 0


async def test_descriptors_listed_read_and_written(demo):
    heart_p = demo.peripheral("Heart")
    async with await connected("Heart") as heart:
        rate = heart.characteristic("2A37")
        descriptors = await within(rate.get_descriptors())
        assert [d.uuid[4:8] for d in descriptors] == ["2902", "2901"]
        assert rate.descriptors == descriptors
        assert await within(descriptors[1].read()) == b"Heart beat"
        await within(descriptors[1].write(b"Pulse"))
        assert heart_p.descriptor_value(1, 0, 1) == b"Pulse"
        assert await within(descriptors[0].read()) == b"\x00\x00"
        with pytest.raises(pelorin.RefusedError, match="subscribing"):
            await within(descriptors[0].write(b"\x01\x00"))


async def test_notifications_as_an_iterator_and_as_callbacks(demo):
    heart_p = demo.peripheral("Heart")
    async with await connected("Heart") as heart:
        rate = heart.characteristic("2A37")
        called = []
        await within(heart.start_notify("2A19", lambda c, v: called.append((c.uuid[4:8], v))))
        assert heart_p.is_subscribed("2A19")
        heart_p.notify("2A19", b"\x50")
        stream = rate.notifications()
        first = asyncio.ensure_future(stream.__anext__())
        await within(demo.idle())
        while not heart_p.is_subscribed("2A37"):
            await asyncio.sleep(0)  # let the subscription start (it runs on a worker)
        for v in (b"\x00\x48", b"\x00\x49"):
            assert heart_p.notify("2A37", v)
        assert await within(first) == b"\x00\x48"
        assert await within(stream.__anext__()) == b"\x00\x49"
        await stream.aclose()
        assert not heart_p.is_subscribed("2A37")
        await within(demo.idle())
        assert called == [("2a19", b"\x50")]
        await within(heart.stop_notify("2A19"))
        assert not heart_p.is_subscribed("2A19")
        with pytest.raises(pelorin.RefusedError, match="neither notifies"):
            await heart.start_notify("2A00", print)


async def test_echoes_arrive_as_notifications(demo):
    async with await connected("Echo") as echo:
        got = asyncio.Queue()
        await within(echo.start_notify(ECHO_NOTIFY, lambda c, v: got.put_nowait(v)))
        await within(echo.write(ECHO_WRITE, b"ping", response=True))
        assert await within(got.get()) == b"ping"


async def test_cancelling_the_task_of_a_notification_stream_unsubscribes(demo):
    heart_p = demo.peripheral("Heart")
    async with await connected("Heart") as heart:
        got = asyncio.Event()

        async def consume():
            async for _ in heart.characteristic("2A37").notifications():
                got.set()

        task = asyncio.ensure_future(consume())
        while not heart_p.is_subscribed("2A37"):
            await asyncio.sleep(0)
            assert not task.done()
        heart_p.notify("2A37", b"\x00\x40")
        await within(got.wait())
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await within(task)
        assert not heart_p.is_subscribed("2A37")


async def test_a_slow_loop_loses_nothing_and_a_burst_costs_one_wake_up(demo):
    heart_p = demo.peripheral("Heart")
    async with await connected("Heart") as heart:
        values = []
        await within(heart.start_notify("2A37", lambda c, v: values.append(v)))
        before = heart.pump.wakeups
        assert heart_p.notify_sequence("2A37", first=0, count=5000)
        demo.wait_idle(DEADLINE)  # blocks the loop while the whole burst is delivered
        assert values == []

        async def all_in():
            while len(values) < 5000:
                await asyncio.sleep(0)

        await within(all_in())
        assert heart.pump.wakeups - before == 1
        assert values == [i.to_bytes(4, "little") for i in range(5000)]


async def test_the_link_going_down_ends_streams_and_fails_pending_requests(demo):
    heart_p = demo.peripheral("Heart")
    heart = await connected("Heart")
    down = []
    heart.on_disconnect(lambda d: down.append(d.address))
    stream = heart.characteristic("2A37").notifications()
    pending = asyncio.ensure_future(stream.__anext__())
    while not heart_p.is_subscribed("2A37"):
        await asyncio.sleep(0)
    demo.peripheral("Heart").inject_fault("read-fails", times=-1)
    heart_p.drop_link()
    await within(heart.wait_for_disconnect())
    with pytest.raises(StopAsyncIteration):
        await within(pending)
    assert down == ["C0:FF:EE:00:00:01"] and not heart.is_connected and heart.mtu == 0
    with pytest.raises(pelorin.DisconnectedError):
        await heart.read("2A19")
    demo.clear_faults()
    await within(heart.connect())  # and back
    assert await within(heart.read("2A19")) == b"\x57"
    await within(heart.disconnect())
    await within(heart.disconnect())  # a second one does nothing


@pytest.mark.parametrize("fault, call, error, status", [
    ("read-fails", lambda d: d.read("2A19"), pelorin.GattError, 255),  # the value was read before
    ("write-fails", lambda d: d.write("2A39", b"\x01"), pelorin.GattError, 255),
    ("subscribe-refused", lambda d: d.start_notify("2A37", print), pelorin.GattError, 255),
    ("request-raises", lambda d: d.read("2A19"), pelorin.RefusedError, None),
])
async def test_failures_carry_the_library_reason(demo, fault, call, error, status):
    async with await connected("Heart") as heart:
        assert await within(heart.read("2A19")) == b"\x57"
        demo.peripheral("Heart").inject_fault(fault)
        with pytest.raises(error) as raised:
            await within(call(heart))
        if status is not None:
            assert raised.value.status == status and raised.value.reason == "the request failed"


async def test_a_device_that_cannot_be_reached(demo):
    device = await pelorin.find_device("Thermo", timeout=DEADLINE)
    demo.peripheral("Thermo").inject_fault("unreachable")
    with pytest.raises(pelorin.ConnectError, match="could not be reached"):
        async with device:
            pass


@pytest.mark.parametrize("fault", ["discovery-no-event", "discovery-empty"])
async def test_a_device_whose_services_are_not_reported_connects_without_them(demo, fault):
    device = await pelorin.find_device("Thermo", timeout=DEADLINE)
    demo.peripheral("Thermo").inject_fault(fault)
    async with device:
        assert device.services == []
        with pytest.raises(KeyError):
            device.characteristic("2A19")


async def test_a_failed_read_without_an_earlier_value_is_reported_by_its_time_out(heart, demo):
    demo.peripheral("Heart").inject_fault("read-fails")
    with pytest.raises(asyncio.TimeoutError):
        await heart.read("2A38", timeout=0.2)  # the library reports nothing for it


async def test_a_disconnect_the_radio_refuses(demo):
    thermo = await connected("Thermo")
    demo.peripheral("Thermo").inject_fault("disconnect-raises")
    with pytest.raises(pelorin.RefusedError, match="did not close"):
        await thermo.disconnect()
    await within(thermo.disconnect())
