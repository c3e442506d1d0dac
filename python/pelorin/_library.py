"""A loaded library: its callbacks, the objects they reach, its worker threads."""

from __future__ import annotations

import asyncio
import os
import queue
import ctypes
import struct
import threading
import weakref
from typing import Any, Callable, Dict, List, Optional, Set, Tuple, TypeVar

from . import _native
from ._native import array_count, text_of, uuid_of_guid_bytes
from ._pump import pump_of
from .errors import ClosedError

T = TypeVar("T")

_string_at = ctypes.string_at
_get_ident = threading.get_ident
_pinned: Set[int] = set()


def _pin_thread() -> None:
    """Keeps a Python thread state on the library thread that calls in.

    ctypes makes a thread state for every callback on a thread that Python
    did not start and deletes it on return, which costs more than the rest
    of a callback together; one extra hold on the state keeps it for the
    thread's later callbacks."""
    ident = _get_ident()
    if ident not in _pinned:
        _pinned.add(ident)
        ctypes.pythonapi.PyGILState_Ensure()
_ADV = struct.Struct("<QQQqQ")

#: A service table as read from the library: (name, uuid, [(flags, name, uuid)]).
Table = List[Tuple[str, str, List[Tuple[int, str, str]]]]


_ITEM = 280


def _texts_and_uuids(raw: bytes, name_at: int, uuid_at: int, size: int, n: int) -> List[Tuple[str, str]]:
    return [(text_of(raw[k * size + name_at : k * size + name_at + 256]),
             uuid_of_guid_bytes(raw[k * size + uuid_at : k * size + uuid_at + 16])) for k in range(n)]


def copy_table(address: int) -> List[Tuple[bytes, bytes]]:
    """Copies a service table while the library's callback runs: each
    service's record with the records of its characteristics, in one piece
    each. parse_table reads them later, when they are asked for."""
    n = array_count(address)
    if n <= 0:
        return []
    raw = _string_at(address, n * _ITEM)
    copied = []
    for k in range(n):
        chars_at = int.from_bytes(raw[k * _ITEM + 272 : k * _ITEM + 280], "little")
        m = array_count(chars_at)
        copied.append((raw[k * _ITEM : (k + 1) * _ITEM], _string_at(chars_at, m * _ITEM) if m > 0 else b""))
    return copied


def parse_table(copied: List[Tuple[bytes, bytes]]) -> Table:
    table: Table = []
    for service, items in copied:
        (name, uuid), = _texts_and_uuids(service, 0, 256, _ITEM, 1)
        m = len(items) // _ITEM
        characteristics = [(int.from_bytes(items[j * _ITEM : j * _ITEM + 8], "little"), cname, cuuid)
                           for j, (cname, cuuid) in enumerate(_texts_and_uuids(items, 8, 264, _ITEM, m))]
        table.append((name, uuid, characteristics))
    return table


def read_descriptors(address: int) -> List[Tuple[str, str]]:
    n = array_count(address)
    if n <= 0:
        return []
    return _texts_and_uuids(_string_at(address, n * 272), 0, 256, 272, n)


def _settle(future: "asyncio.Future[Any]", result: Any, error: Optional[BaseException],
            abandoned: Optional[Callable[[Any], None]]) -> None:
    if future.cancelled():
        if abandoned is not None and error is None:
            abandoned(result)
    elif error is not None:
        future.set_exception(error)
    else:
        future.set_result(result)


class _Workers:
    """Threads for the library calls that block (connect, subscribe, ...):
    one more is started, up to MAX, whenever a call would otherwise wait."""

    MAX = 8

    def __init__(self) -> None:
        self._jobs: "queue.SimpleQueue[Tuple[Any, ...]]" = queue.SimpleQueue()
        self._lock = threading.Lock()
        self._idle = 0
        self._waiting = 0
        self._count = 0

    def submit(self, job: Tuple[Any, ...]) -> None:
        with self._lock:
            self._waiting += 1
            if self._waiting > self._idle and self._count < self.MAX:
                self._count += 1
                threading.Thread(target=self._run, name=f"pelorin-{self._count}", daemon=True).start()
        self._jobs.put(job)

    def _run(self) -> None:
        while True:
            with self._lock:
                self._idle += 1
            function, args, pump, future, abandoned, failure_only = self._jobs.get()
            with self._lock:
                self._idle -= 1
                self._waiting -= 1
            try:
                result = function(*args)
            except BaseException as e:  # handed to the awaiting task
                pump.post(_settle, future, None, e, abandoned)
            else:
                if not (failure_only and result):
                    pump.post(_settle, future, result, None, abandoned)
            del function, args, pump, future, abandoned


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
        self._linked: Dict[int, int] = {}
        self._deferred: List[Tuple[int, List[bool], Set[int]]] = []
        self._workers = _Workers()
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

    def call(self, function: Callable[..., T], *args: Any, abandoned: Optional[Callable[[Any], None]] = None,
             failure_only: bool = False) -> "asyncio.Future[T]":
        """Runs a blocking library call on a worker thread; the returned
        future (of the running loop) is settled through the loop's pump, so
        a call's end shares the wake-up of the events around it. When the
        future was cancelled meanwhile, `abandoned` gets the call's result.
        With `failure_only` a true result is not reported at all (the future
        stays pending: the caller waits for an event instead), which spares
        the loop a wake-up."""
        loop = asyncio.get_running_loop()
        future = loop.create_future()
        self._workers.submit((function, args, pump_of(loop), future, abandoned, failure_only))
        return future
    def check_open(self) -> None:
        if self.closed:
            raise ClosedError(f"{self.path} was closed")

    def track_manager(self, manager: Any) -> None:
        self._managers.add(manager)

    # ---- managers that nothing holds any more -----------------------------
    # Freeing a manager frees its devices, and the library then closes the
    # link of a peripheral that one of them names even when the peripheral
    # is connected through a device of another manager. So a manager that
    # the package lets go (its scanner and devices unused) is freed only
    # once no device of the same address is connected through the package.

    def free_manager(self, handle: int, released: List[bool], addresses: Set[int], force: bool = False) -> None:
        """Frees a manager now, or when the last of its addresses that is
        connected elsewhere goes down (force: now, whatever is connected)."""
        with self._lock:
            if released[0]:
                return
            if not force and any(self._linked.get(a) for a in addresses):
                self._deferred.append((handle, released, addresses))
                return
            released[0] = True
        self.native.BLEmanager_free(handle)

    def link_up(self, address: int) -> None:
        with self._lock:
            self._linked[address] = self._linked.get(address, 0) + 1

    def link_down(self, address: int) -> None:
        with self._lock:
            left = self._linked.get(address, 0) - 1
            if left > 0:
                self._linked[address] = left
            else:
                self._linked.pop(address, None)
            deferred, self._deferred = self._deferred, []
        for handle, released, addresses in deferred:
            self.free_manager(handle, released, addresses)

    def release(self) -> None:
        """Frees every manager made through this object: runs end, device
        handles die. The library stays usable."""
        for manager in list(self._managers):
            manager.free()
        with self._lock:
            deferred, self._deferred = self._deferred, []
            self._linked.clear()
        for handle, released, addresses in deferred:
            self.free_manager(handle, released, addresses, force=True)

    def close(self) -> None:
        """Releases everything; afterwards every call raises ClosedError."""
        self.closed = True
        self.release()

    # ---- callbacks (library threads) --------------------------------------
    # Each copies what the library lends for the length of the call and
    # queues the event for its object's loop; nothing here may raise.

    def _on_new_device(self, ref: Optional[int], d: int) -> None:
        if _get_ident() not in _pinned:
            _pin_thread()
        r = self._refs.get(ref)  # type: ignore[arg-type]
        scanner = r() if r is not None else None
        if scanner is not None:
            scanner.pump.post_stream(scanner.on_device, _string_at(d, 280), None)

    def _on_advertisement(self, ref: Optional[int], d: int, adv: int) -> None:
        _pin_thread()
        scanner = self._target(ref)
        if scanner is not None:
            data, count, scan_response_at, tx_power, flags = _ADV.unpack(_string_at(adv, 40))
            raw = _string_at(data, count) if count else b""
            scanner.pump.post_stream(scanner.on_device, _string_at(d, 280), (raw, scan_response_at, tx_power, flags))

    def _on_discovery_end(self, ref: Optional[int], d: int, count: int) -> None:
        _pin_thread()
        scanner = self._target(ref)
        if scanner is not None:
            scanner.pump.post(scanner.on_end)

    def _on_connect(self, devref: Optional[int]) -> None:
        _pin_thread()
        device = self._target(devref)
        # During connect() the link's report adds nothing to connect's own end.
        if device is not None and device.pump is not None and not device.connecting:
            device.pump.post(device.on_link, True)

    def _on_disconnect(self, devref: Optional[int]) -> None:
        _pin_thread()
        device = self._target(devref)
        if device is not None and device.pump is not None:
            device.pump.post(device.on_link, False)

    def _on_services(self, devref: Optional[int], table: int) -> None:
        _pin_thread()
        device = self._target(devref)
        if device is not None:
            try:
                device.table = copy_table(table or 0)
            except Exception:
                device.table = []

    def _on_read(self, devref: Optional[int], servchar: int, status: int, value: int, count: int) -> None:
        _pin_thread()
        device = self._target(devref)
        if device is not None and device.pump is not None:
            device.pump.post(device.on_value, servchar, status, _string_at(value, count), True)

    def _on_notify(self, devref: Optional[int], servchar: int, status: int, value: int, count: int) -> None:
        if _get_ident() not in _pinned:
            _pin_thread()
        r = self._refs.get(devref)  # type: ignore[arg-type]
        device = r() if r is not None else None
        if device is not None and device.pump is not None:
            device.pump.post_stream(device.on_value, servchar, status, _string_at(value, count), False)

    def _on_write(self, devref: Optional[int], servchar: int, status: int) -> None:
        _pin_thread()
        device = self._target(devref)
        if device is not None and device.pump is not None:
            device.pump.post(device.on_written, servchar, status)

    # Subscription answers run inside the export, on the thread that called
    # it: they are stored for that call to pick up.
    def _on_subscribe(self, devref: Optional[int], servchar: int, status: int) -> None:
        _pin_thread()
        device = self._target(devref)
        if device is not None:
            device.answers[("subscribe", servchar)] = status

    def _on_unsubscribe(self, devref: Optional[int], servchar: int, status: int) -> None:
        _pin_thread()
        device = self._target(devref)
        if device is not None:
            device.answers[("unsubscribe", servchar)] = status

    def _on_descriptor_read(self, devref: Optional[int], servchar: int, index: int, status: int, value: int,
                            count: int) -> None:
        _pin_thread()
        device = self._target(devref)
        if device is not None and device.pump is not None:
            raw = _string_at(value, count) if count and value else b""
            device.pump.post(device.on_descriptor, servchar, index, status, raw)

    def _on_descriptor_write(self, devref: Optional[int], servchar: int, index: int, status: int) -> None:
        _pin_thread()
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
    key = os.path.realpath(path)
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
