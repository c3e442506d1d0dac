"""Scanning the virtual radio: filters, time-outs, advertisement data, ends."""

import asyncio

import pytest

import pelorin
from conftest import DEADLINE, within


@pytest.mark.parametrize("name, services, found", [
    # The long name is cut at 63 units; the pair of its emoji across the cut is left out whole.
    (None, None, {"Pelorin Heart Rate", "Pelorin Thermometer", "Pelorin Echo", "<noname>",
                  "Pelorin Environmental Sensor with a Very Long Advertised Name "}),
    ("Heart", None, {"Pelorin Heart Rate"}),
    (["Heart", "Thermo"], None, {"Pelorin Heart Rate", "Pelorin Thermometer"}),
    ("heart", None, set()),  # the name filter is case-sensitive
    (None, ["180D"], {"Pelorin Heart Rate"}),
    (None, [0x180F], {"Pelorin Heart Rate", "Pelorin Thermometer"}),
    ("Thermo", ["180D"], set()),  # both filters must pass
])
async def test_filters_pick_the_devices(demo, name, services, found):
    devices = await pelorin.discover(timeout=0.5, name=name, services=services)
    assert {d.name for d in devices} == found


async def test_a_scan_ends_at_its_time_out_and_reports_each_device_once_without_data(demo):
    seen = []
    async with pelorin.Scanner(timeout=0.3, data=False) as scanner:
        async for found in scanner:
            seen.append(found)
    assert not scanner.running
    assert len(seen) == len({f.device.address for f in seen}) == 6
    assert all(f.new and f.data is None for f in seen)
    assert not demo.peripheral("Heart").advertise()  # no scan runs any more


async def test_advertisement_data_is_decoded(demo):
    data = {}
    async for found in pelorin.scan(timeout=0.5):
        data.setdefault(found.device.address, found.data)
    thermo = data["C0:FF:EE:00:00:02"]
    assert thermo.local_name == "Pelorin Thermometer" and thermo.name_complete
    assert thermo.tx_power == 4 and thermo.connectable
    assert pelorin.normalize_uuid("1809") in thermo.service_uuids
    assert thermo.service_data[pelorin.normalize_uuid("1809")] == bytes.fromhex("6e0100ff")
    beacon = data["C0:FF:EE:00:00:04"]
    assert not beacon.connectable and beacon.local_name is None
    assert beacon.manufacturer_data[0x004C][:2] == b"\x02\x15"


async def test_malformed_advertisement_data_ends_the_walk_without_reading_past_it(ble_world):
    p = ble_world.add_peripheral("C0:FF:EE:00:01:01", "Odd")
    async with pelorin.Scanner(timeout=None) as scanner:
        first = await within(scanner.__anext__())
        assert first.device.name == "Odd"
        # a name, then a structure whose length runs past the end
        assert p.advertise_data(bytes.fromhex("04 09 41 42 43 09 ff 4c 00"))
        odd = await within(scanner.__anext__())
    assert odd.data.local_name == "ABC" and odd.data.manufacturer_data == {}


async def test_cancelling_the_iterating_task_stops_the_run(demo):
    heart = demo.peripheral("Heart")
    met = asyncio.Event()

    async def iterate():
        async for _ in pelorin.scan(timeout=None):
            met.set()

    task = asyncio.ensure_future(iterate())
    await within(met.wait())
    assert heart.advertise()  # the run goes on
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await within(task)
    assert not heart.advertise()


async def test_find_device_by_address_and_none_when_absent(demo):
    device = await pelorin.find_device(address="c0:ff:ee:00:00:03", timeout=DEADLINE)
    assert device is not None and device.name == "Pelorin Echo"
    assert await pelorin.find_device("Nobody", timeout=0.2) is None


@pytest.mark.parametrize("kwargs, error", [
    ({"name": "a,b"}, ValueError),
    ({"name": "x" * 128}, ValueError),
    ({"services": ["not a uuid"]}, ValueError),
    ({"timeout": -1}, ValueError),
])
def test_bad_scan_arguments_are_refused_at_once(ble_world, kwargs, error):
    with pytest.raises(error):
        pelorin.Scanner(**kwargs)


async def test_no_adapter_and_a_scan_that_raises_are_errors(ble_world):
    ble_world.add_peripheral("C0:FF:EE:00:01:02", "One")
    ble_world.inject_fault("scan-raises")
    with pytest.raises(pelorin.PelorinError, match="did not start"):
        await pelorin.discover(timeout=0.2)
    ble_world.set_adapter_present(False)
    with pytest.raises(pelorin.NoAdapterError):
        await pelorin.discover(timeout=0.2)


async def test_a_scanner_runs_once(demo):
    scanner = pelorin.Scanner(timeout=0.1)
    async with scanner:
        pass
    with pytest.raises(pelorin.PelorinError, match="runs once"):
        await scanner.start()
