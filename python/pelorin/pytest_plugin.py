"""The pytest plugin (entry point ``pytest11``): a ``ble_world`` fixture that
runs the test against the virtual radio.

::

    import pytest, pelorin

    @pytest.mark.ble_world("worlds/my_device.json")   # relative to the test file; or "demo", or a dict
    async def test_reads_the_battery(ble_world):
        device = await pelorin.find_device("Sensor", timeout=5)
        async with device:
            assert await device.read("2A19") == b"\\x57"

While the test runs, pelorin.Scanner, discover and find_device use the
virtual radio, so code under test that names no library runs against the
world. Without a marker the fixture loads the world of ``--ble-world`` or of
the ``ble_world`` ini option, else leaves it empty (``ble_world.load(...)``
then). Afterwards every manager the test left is freed and the world reset.
"""

from __future__ import annotations

import os
from typing import Any, Iterator

import pytest

from .sim import World


def pytest_addoption(parser: Any) -> None:
    group = parser.getgroup("pelorin")
    group.addoption("--ble-world", default=None, help="the world file the ble_world fixture loads by default")
    parser.addini("ble_world", "the world file the ble_world fixture loads by default", default=None)


def pytest_configure(config: Any) -> None:
    config.addinivalue_line(
        "markers", "ble_world(source): the world the ble_world fixture loads: a file (relative to the test file), "
        "'demo', a dict or JSON text")


def _resolve(source: Any, base: str) -> Any:
    if isinstance(source, str) and source != "demo" and not source.lstrip().startswith("{"):
        if not os.path.isabs(source):
            return os.path.join(base, source)
    return source


@pytest.fixture
def ble_world(request: Any) -> Iterator[World]:
    """The virtual radio's world, made the default library for the test."""
    world = World()
    world.library.release()
    world.reset()
    marker = request.node.get_closest_marker("ble_world")
    if marker is not None:
        source = marker.args[0] if marker.args else marker.kwargs.get("source")
        world.load(_resolve(source, os.path.dirname(str(request.node.fspath))))
    else:
        source = request.config.getoption("--ble-world") or request.config.getini("ble_world")
        if source:
            world.load(_resolve(source, str(request.config.rootpath)))
    world.activate()
    try:
        yield world
    finally:
        world.deactivate()
        world.library.release()
        world.clear_faults()
        world.reset()
