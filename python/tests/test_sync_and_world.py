"""The blocking facade, world loading and its errors, recording, the fixture."""

import contextlib
import json
import os

import pytest

import pelorin
from pelorin import sim, sync
from conftest import DEADLINE, within

HERE = os.path.dirname(os.path.abspath(__file__))

SMALL = {
    "format": "pelorin-world", "version": "1.1",
    "peripherals": [{
        "address": "C0:FF:EE:10:00:01", "name": "Scale", "rssi": -40,
        "services": [{"uuid": "181D", "characteristics": [
            {"uuid": "2A9D", "properties": ["read", "indicate"], "value": {"hex": "02 A0 0F"}},
            {"uuid": "2A9E", "properties": ["read"], "value": {"text": "kg"}},
        ]}],
    }],
}


def test_the_blocking_facade(demo):
    names = {d.name for d in sync.discover(timeout=0.3, name="Pelorin")}
    assert "Pelorin Heart Rate" in names and "<noname>" not in names
    heart_p = demo.peripheral("Heart")
    with sync.find_device("Heart", timeout=DEADLINE) as heart:
        assert heart.is_connected and heart.read("2A19") == b"\x57"
        assert heart.mtu == 23
        heart.write("2A39", b"\x01")
        assert heart_p.value("2A39") == b"\x01"
        got = []
        heart.subscribe("2A19", lambda c, v: got.append(v))
        heart.unsubscribe("2A19")
        import threading

        def notify_later():
            while not heart_p.is_subscribed("2A37"):
                demo.wait_idle(DEADLINE)
            for i in range(3):
                heart_p.notify("2A37", bytes([i]))

        t = threading.Thread(target=notify_later)
        t.start()
        assert heart.notifications("2A37", count=3, timeout=DEADLINE) == [b"\x00", b"\x01", b"\x02"]
        t.join(DEADLINE)
    assert not heart.is_connected
    assert sync.find_device("Nobody", timeout=0.1) is None


@pytest.mark.ble_world(SMALL)
async def test_the_marker_loads_a_dict_and_the_default_library_is_the_virtual_radio(ble_world):
    assert pelorin.default_library() is ble_world.library
    scale = ble_world.peripheral("Scale")
    assert scale.index == 0 and scale.address == "C0:FF:EE:10:00:01"
    async with await pelorin.find_device("Scale", timeout=DEADLINE) as device:
        assert await within(device.read("2A9D")) == bytes.fromhex("02A00F")
        assert await within(device.read("2A9E")) == b"kg"


@pytest.mark.ble_world("worlds/scale.json")
async def test_the_marker_loads_a_file_relative_to_the_test_and_its_stream_plays(ble_world):
    assert ble_world.peripheral("File Scale").index == 0
    async with await pelorin.find_device("File Scale", timeout=DEADLINE) as scale:
        values = []
        async with contextlib.aclosing(scale.characteristic("2A9D").notifications()) as stream:
            async for value in stream:
                values.append(value)
                if len(values) == 2:
                    break
    assert values == [bytes.fromhex("02A40F"), bytes.fromhex("02A80F")]


@pytest.mark.parametrize("text, code, words", [
    ("{", 2, "line 1"),
    ('{"format": "other", "version": "1.0"}', 3, "format"),
    ('{"format": "pelorin-world", "version": "1.0", "peripherals": [{"address": "C0:FF:EE:00:00:01", "rsi": 1}]}',
     4, "/peripherals/0"),
])
def test_a_world_that_does_not_load_says_why(ble_world, text, code, words):
    with pytest.raises(pelorin.WorldError) as raised:
        ble_world.load(text)
    assert raised.value.code == code and words in str(raised.value)
    assert ble_world.peripherals == []
    with pytest.raises(pelorin.WorldError) as raised:
        ble_world.load(os.path.join(HERE, "no such file.json"))
    assert raised.value.code == 1


def test_a_world_built_by_calls(ble_world):
    p = ble_world.add_peripheral("C0:FF:EE:20:00:01", "Built", rssi=-30)
    s = p.add_service("180F")
    c = p.add_characteristic(s, "2A19", ["read", "notify"], value=b"\x10")
    assert (s, c) == (0, 0) and p.position("2A19") == (0, 0)
    with pytest.raises(ValueError, match="no fault"):
        p.inject_fault("no-such-fault")
    with pytest.raises(KeyError):
        ble_world.peripheral("Nobody")

    async def check():
        async with await pelorin.find_device("Built", timeout=DEADLINE) as device:
            return await within(device.read("2A19"))

    import asyncio
    assert asyncio.run(check()) == b"\x10"


async def test_a_recorded_device_replays_the_same(demo, tmp_path):
    async with await pelorin.find_device("Heart", timeout=DEADLINE) as heart:
        recorded = await within(sim.record(heart))
        table = [(s.uuid, [(c.uuid, c.flags) for c in s.characteristics]) for s in heart.services]
    path = tmp_path / "heart.json"
    sim.save(recorded, str(path))
    demo.load(str(path))
    assert json.loads(path.read_text())["peripherals"][0]["address"] == "C0:FF:EE:00:00:01"
    async with await pelorin.find_device("Heart", timeout=DEADLINE) as again:
        assert [(s.uuid, [(c.uuid, c.flags) for c in s.characteristics]) for s in again.services] == table
        assert await within(again.read("2A29")) == b"Pelorin Labs"
        assert await within(again.read("2A01")) == b"\x41\x03"
        rate = again.characteristic("2A37")
        assert [await within(d.read()) for d in (await rate.get_descriptors())[1:]] == [b"Heart beat"]
