"""The heart-rate program tested against worlds of the virtual radio, with
no hardware: the ble_world fixture makes the program's pelorin calls reach
the world the marker names."""

import pytest

import heart_monitor
import pelorin

MONITOR = {
    "format": "pelorin-world", "version": "1.1",
    "peripherals": [{
        "address": "C0:FF:EE:00:10:01", "name": "Heart Belt", "rssi": -50,
        "services": [
            {"uuid": "180F", "characteristics": [{"uuid": "2A19", "properties": ["read"], "value": {"hex": "40"}}]},
            {"uuid": "180D", "characteristics": [{
                "uuid": "2A37", "properties": ["notify"],
                "notify": {"values": [{"hex": "00 48"}, {"hex": "01 4B 00"}, {"hex": "00 4E"}], "interval_ms": 20},
            }]},
        ],
    }],
}


@pytest.mark.ble_world(MONITOR)
async def test_battery_and_heart_rates(ble_world):
    assert await heart_monitor.battery_and_rates(samples=3) == (64, [72, 75, 78])


@pytest.mark.ble_world("demo")
async def test_the_demo_monitor(ble_world):
    assert await heart_monitor.battery_and_rates(samples=0) == (87, [])


@pytest.mark.ble_world(MONITOR)
async def test_a_monitor_out_of_reach(ble_world):
    ble_world.peripheral("Heart Belt").inject_fault("unreachable")
    with pytest.raises(pelorin.ConnectError):
        await heart_monitor.battery_and_rates()


async def test_no_monitor_around(ble_world):
    with pytest.raises(LookupError):
        await heart_monitor.battery_and_rates(timeout=0.2)


