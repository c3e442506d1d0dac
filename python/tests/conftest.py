"""Shared pieces of the package's suite. Every wait has a deadline."""

import asyncio

import pytest

DEADLINE = 10.0

ECHO_SERVICE = "5a1e0001-7c3d-4b8e-9f21-6d0c4e8a7b30"
ECHO_WRITE = "5a1e0002-7c3d-4b8e-9f21-6d0c4e8a7b30"
ECHO_NOTIFY = "5a1e0003-7c3d-4b8e-9f21-6d0c4e8a7b30"


async def within(awaitable, deadline=DEADLINE):
    return await asyncio.wait_for(awaitable, deadline)


@pytest.fixture
def demo(ble_world):
    """The demo world."""
    return ble_world.load("demo")


@pytest.fixture
async def heart(demo):
    """The demo's heart-rate monitor, connected."""
    import pelorin

    device = await pelorin.find_device("Heart", timeout=DEADLINE)
    assert device is not None
    async with device:
        yield device
