"""A short blocking facade for scripts and notebooks, over the asyncio API
run on a loop of its own in a background thread::

    from pelorin import sync

    for device in sync.discover(timeout=3):
        print(device.address, device.name)
    with sync.find_device("Heart") as heart:
        print(heart.read("2A19"))
        print(heart.notifications("2A37", count=5))
"""

from __future__ import annotations

import asyncio
import threading
from typing import Any, Callable, Coroutine, List, Optional, Sequence, TypeVar, Union

from . import client
from ._library import Library
from .uuids import UUIDLike

T = TypeVar("T")

_lock = threading.Lock()
_loop: Optional[asyncio.AbstractEventLoop] = None


def _run(coroutine: "Coroutine[Any, Any, T]", timeout: Optional[float] = None) -> T:
    global _loop
    with _lock:
        if _loop is None or _loop.is_closed():
            _loop = asyncio.new_event_loop()
            threading.Thread(target=_loop.run_forever, name="pelorin-sync", daemon=True).start()
    try:
        asyncio.get_running_loop()
    except RuntimeError:
        pass
    else:
        coroutine.close()
        raise RuntimeError("pelorin.sync blocks: inside an event loop use the asyncio API")
    return asyncio.run_coroutine_threadsafe(coroutine, _loop).result(timeout)


class Device:
    """A blocking view of a pelorin.Device."""

    def __init__(self, device: client.Device) -> None:
        #: The asyncio object behind it.
        self.device = device

    def __repr__(self) -> str:
        return f"<pelorin.sync.Device {self.address} {self.name!r}>"

    @property
    def address(self) -> str:
        return self.device.address

    @property
    def name(self) -> str:
        return self.device.name

    @property
    def services(self) -> List[client.Service]:
        return self.device.services

    @property
    def mtu(self) -> int:
        return self.device.mtu

    @property
    def is_connected(self) -> bool:
        return self.device.is_connected

    def connect(self) -> "Device":
        _run(self.device.connect())
        return self

    def disconnect(self) -> None:
        _run(self.device.disconnect())

    def __enter__(self) -> "Device":
        return self.connect()

    def __exit__(self, *exc: object) -> None:
        if self.device.is_connected:
            self.disconnect()

    def read(self, characteristic: Union[client.Characteristic, UUIDLike], timeout: float = 10.0) -> bytes:
        return _run(self.device.read(characteristic, timeout))

    def write(self, characteristic: Union[client.Characteristic, UUIDLike], data: bytes,
              response: Optional[bool] = None) -> None:
        _run(self.device.write(characteristic, data, response))

    def subscribe(self, characteristic: Union[client.Characteristic, UUIDLike],
                  callback: Callable[[client.Characteristic, bytes], Any]) -> None:
        """Calls ``callback(characteristic, value)`` for each value, on the facade's thread."""
        _run(self.device.start_notify(characteristic, callback))

    def unsubscribe(self, characteristic: Union[client.Characteristic, UUIDLike]) -> None:
        _run(self.device.stop_notify(characteristic))

    def notifications(self, characteristic: Union[client.Characteristic, UUIDLike], count: int,
                      timeout: float = 10.0) -> List[bytes]:
        """The next `count` values notified (subscribing for them);
        TimeoutError when fewer came within `timeout` seconds."""

        async def take() -> List[bytes]:
            values: List[bytes] = []
            stream = self.device.notifications(characteristic)
            try:
                async for value in stream:
                    values.append(value)
                    if len(values) == count:
                        break
            finally:
                await stream.aclose()  # type: ignore[attr-defined]
            return values

        return _run(asyncio.wait_for(take(), timeout))


def discover(timeout: float = 5.0, name: Union[str, Sequence[str], None] = None,
             services: Optional[Sequence[UUIDLike]] = None, *, library: Optional[Library] = None) -> List[Device]:
    """The devices met in a run of `timeout` seconds."""
    return [Device(d) for d in _run(client.discover(timeout, name, services, library=library))]


def find_device(name: Optional[str] = None, *, address: Optional[str] = None, timeout: float = 10.0,
                library: Optional[Library] = None) -> Optional[Device]:
    """The first device whose name contains `name` (or with `address`); None when none came."""
    found = _run(client.find_device(name, address=address, timeout=timeout, library=library))
    return Device(found) if found is not None else None
