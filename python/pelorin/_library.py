"""A loaded library: its callbacks, the objects they reach, its worker threads."""

from __future__ import annotations

import asyncio
import concurrent.futures
import ctypes
import struct
import threading
import weakref
from typing import Any, Callable, Dict, List, Optional, Tuple, TypeVar

from . import _native
from ._native import CharItem, DescItem, ServiceItem, array_count, text_of, uuid_of_guid_bytes
from .errors import ClosedError

T = TypeVar("T")

_string_at = ctypes.string_at
_ADV = struct.Struct("<QQQqQ")

#: A service table as read from the library: (name, uuid, [(flags, name, uuid)]).
Table = List[Tuple[str, str, List[Tuple[int, str, str]]]]


def read_table(address: int) -> Table:
    """Copies a service table (valid only while the library's callback runs)."""
    table: Table = []
    n = array_count(address)
    if n <= 0:
        return table
    for service in (ServiceItem * n).from_address(address):
        characteristics = []
        chars = service.Characteristics or 0
        m = array_count(chars)
        if m > 0:
            for c in (CharItem * m).from_address(chars):
                characteristics.append(
                    (c.Descriptor, text_of(bytes(c.CharacteristicName)), uuid_of_guid_bytes(bytes(c.CharGUID))))
        table.append((text_of(bytes(service.ServiceName)), uuid_of_guid_bytes(bytes(service.servUUID)),
                      characteristics))
    return table


def read_descriptors(address: int) -> List[Tuple[str, str]]:
    n = array_count(address)
    if n <= 0:
        return []
    return [(text_of(bytes(d.DescriptorName)), uuid_of_guid_bytes(bytes(d.DescGUID)))
            for d in (DescItem * n).from_address(address)]


class Library:
    """A library file loaded into the process: the real radio
    (libPelorin64.so, Pelorin64.dll) or the virtual one (libPelorin64Sim.so,
    Pelorin64Sim.dll).

    Get one with :func:`pelorin.load_library`; each file is loaded once. The
    library's callbacks run on its own threads and only queue events for the
    event loop of the object they concern."""

    def __init__(self, path: str) -> None:
        self.native = _native.load_native(path)
        self.path = self.native.path
        self._refs: Dict[int, "weakref.ref[Any]"] = {}
        self._next_ref = 0
        self._lock = threading.Lock()
        self._managers: "weakref.WeakSet[Any]" = weakref.WeakSet()
        self._executor: Optional[concurrent.futures.ThreadPoolExecutor] = None
        self.closed = False
        n = self.native
        # The callback objects live as long as this object, which lives as
        # long as the process (libraries are cached by file).
        self.cb_new_device = _native.ON_NEW_DEVICE(self._on_new_device)
        self.cb_discovery_end = _native.ON_DISCOVERY_END(self._on_discovery_end)
        self.cb_advertisement = _native.ON_ADVERTISEMENT(self._on_advertisement)
        self.cb_connect = _native.ON_LINK(self._on_connect)
        self.cb_disconnect = _native.ON_LINK(self._on_disconnect)
        self.cb_services = _native.ON_SERVICES(self._on_services)
        self.cb_read = _native.ON_VALUE(self._on_read)
        self.cb_notify = _native.ON_VALUE(self._on_notify)
        self.cb_write = _native.ON_STATUS(self._on_write)
        self.cb_subscribe = _native.ON_STATUS(self._on_subscribe)
        self.cb_unsubscribe = _native.ON_STATUS(self._on_unsubscribe)
        self.cb_descriptor_read = _native.ON_DESCRIPTOR_READ(self._on_descriptor_read)
        self.cb_descriptor_write = _native.ON_DESCRIPTOR_WRITE(self._on_descriptor_write)
        self.has_extensions = n.extensions

    def __repr__(self) -> str:
        return f"<pelorin.Library {self.path}{' (virtual radio)' if self.is_sim else ''}>"

    @property
    def is_sim(self) -> bool:
        """True for the virtual radio's library (it has the control functions)."""
        return self.native.is_sim

    # ---- objects the callbacks reach --------------------------------------

    def register(self, obj: Any) -> int:
        """A non-null reference for `obj`, handed to the library as ref/devref."""
        with self._lock:
            self._next_ref += 1
            ref = self._next_ref
            self._refs[ref] = weakref.ref(obj)
        return ref

    def unregister(self, ref: int) -> None:
        with self._lock:
            self._refs.pop(ref, None)

    def _target(self, ref: Optional[int]) -> Any:
        r = self._refs.get(ref)  # type: ignore[arg-type]
        return r() if r is not None else None

    # ---- worker threads for the calls that block --------------------------

    def call(self, function: Callable[..., T], *args: Any) -> "asyncio.Future[T]":
        """Runs a blocking library call on a worker thread, awaitable on the running loop."""
        if self._executor is None:
            with self._lock:
                if self._executor is None:
                    self._executor = concurrent.futures.ThreadPoolExecutor(8, thread_name_prefix="pelorin")
        return asyncio.get_running_loop().run_in_executor(self._executor, function, *args)

    def check_open(self) -> None:
        if self.closed:
            raise ClosedError(f"{self.path} was closed")

    def track_manager(self, manager: Any) -> None:
        self._managers.add(manager)

    def release(self) -> None:
        """Frees every manager made through this object: runs end, device
        handles die. The library stays usable."""
        for manager in list(self._managers):
            manager.free()

    def close(self) -> None:
        """Releases everything; afterwards every call raises ClosedError."""
        self.closed = True
        self.release()

    # ---- callbacks (library threads) --------------------------------------
    # Each copies what the library lends for the length of the call and
    # queues the event for its object's loop; nothing here may raise.

    def _on_new_device(self, ref: Optional[int], d: int) -> None:
        scanner = self._target(ref)
        if scanner is not None:
            scanner.pump.post(scanner.on_device, _string_at(d, 280), None)

    def _on_advertisement(self, ref: Optional[int], d: int, adv: int) -> None:
        scanner = self._target(ref)
        if scanner is not None:
            data, count, scan_response_at, tx_power, flags = _ADV.unpack(_string_at(adv, 40))
            raw = _string_at(data, count) if count else b""
            scanner.pump.post(scanner.on_device, _string_at(d, 280), (raw, scan_response_at, tx_power, flags))

    def _on_discovery_end(self, ref: Optional[int], d: int, count: int) -> None:
        scanner = self._target(ref)
        if scanner is not None:
            scanner.pump.post(scanner.on_end)

    def _on_connect(self, devref: Optional[int]) -> None:
        device = self._target(devref)
        if device is not None and device.pump is not None:
            device.pump.post(device.on_link, True)

    def _on_disconnect(self, devref: Optional[int]) -> None:
        device = self._target(devref)
        if device is not None and device.pump is not None:
            device.pump.post(device.on_link, False)

    def _on_services(self, devref: Optional[int], table: int) -> None:
        device = self._target(devref)
        if device is not None:
            try:
                device.table = read_table(table or 0)
            except Exception:
                device.table = []

    def _on_read(self, devref: Optional[int], servchar: int, status: int, value: int, count: int) -> None:
        device = self._target(devref)
        if device is not None and device.pump is not None:
            device.pump.post(device.on_value, servchar, status, _string_at(value, count), True)

    def _on_notify(self, devref: Optional[int], servchar: int, status: int, value: int, count: int) -> None:
        device = self._target(devref)
        if device is not None and device.pump is not None:
            device.pump.post(device.on_value, servchar, status, _string_at(value, count), False)

    def _on_write(self, devref: Optional[int], servchar: int, status: int) -> None:
        device = self._target(devref)
        if device is not None and device.pump is not None:
            device.pump.post(device.on_written, servchar, status)

    # Subscription answers run inside the export, on the thread that called
    # it: they are stored for that call to pick up.
    def _on_subscribe(self, devref: Optional[int], servchar: int, status: int) -> None:
        device = self._target(devref)
        if device is not None:
            device.answers[("subscribe", servchar)] = status

    def _on_unsubscribe(self, devref: Optional[int], servchar: int, status: int) -> None:
        device = self._target(devref)
        if device is not None:
            device.answers[("unsubscribe", servchar)] = status

    def _on_descriptor_read(self, devref: Optional[int], servchar: int, index: int, status: int, value: int,
                            count: int) -> None:
        device = self._target(devref)
        if device is not None and device.pump is not None:
            raw = _string_at(value, count) if count and value else b""
            device.pump.post(device.on_descriptor, servchar, index, status, raw)

    def _on_descriptor_write(self, devref: Optional[int], servchar: int, index: int, status: int) -> None:
        device = self._target(devref)
        if device is not None and device.pump is not None:
            device.pump.post(device.on_descriptor, servchar, index, status, None)


_libraries: Dict[Tuple[str, bool], Library] = {}
_libraries_lock = threading.Lock()
_default: Optional[Library] = None


def load_library(path: Optional[str] = None, *, sim: bool = False) -> Library:
    """The library at `path`, or the one the package ships (the virtual
    radio's with ``sim=True``), loaded once per process.

    Without a path: PELORIN_SIM_LIBRARY / PELORIN_LIBRARY when set, the
    library inside the package, then PELORIN_LIBRARY_DIR."""
    if path is None:
        path = _native.library_path(sim)
    key = _native.os.path.realpath(path)
    with _libraries_lock:
        library = _libraries.get((key, False))
        if library is None:
            library = Library(path)
            _libraries[(key, False)] = library
    if library.closed:
        raise ClosedError(f"{library.path} was closed")
    return library


def default_library() -> Library:
    """The library that objects use when none is named: the one set with
    use_library, else the real radio's shipped library."""
    global _default
    if _default is None:
        _default = load_library()
    return _default


def use_library(library: "Optional[Library | str]") -> Optional[Library]:
    """Makes `library` (an object or a path; None: back to the shipped one)
    the default of Scanner, discover and find_device; returns the one before."""
    global _default
    previous = _default
    _default = load_library(library) if isinstance(library, str) else library
    return previous
