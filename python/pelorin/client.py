"""The asyncio API: scanning, devices, services, characteristics, descriptors."""

from __future__ import annotations

import asyncio
import collections
import ctypes
import struct
import weakref
from typing import (Any, AsyncIterator, Awaitable, Callable, Deque, Dict, FrozenSet, List, Optional, Sequence,
                    Set, Tuple, Union)

from . import _native
from ._library import Library, default_library, parse_table, read_descriptors
from ._pump import Pump, call_user, pump_of, report_failure
from .advertisement import AdvertisementData
from .errors import (ClosedError, ConnectError, DisconnectedError, GattError, NoAdapterError, PelorinError,
                     RefusedError)
from .uuids import UUIDLike, normalize, short

FOREVER = 0xFFFFFFFF
MAX_VALUE = 512
SERVCHAR_NONE = 0xFFFF
#: How long a request waits for its answer unless told otherwise, in seconds.
DEFAULT_TIMEOUT = 10.0

#: Property bits of a characteristic as the library reports them, by name.
PROPERTY_BITS = {
    "broadcast": 0x01,
    "extended-properties": 0x02,
    "notify": 0x04,
    "indicate": 0x08,
    "read": 0x10,
    "write": 0x20,
    "write-without-response": 0x40,
    "authenticated-signed-writes": 0x80,
}

_DEV_REC = struct.Struct("<QQq")
_END = object()

NotifyCallback = Callable[["Characteristic", bytes], Any]


def _address_of(identifier: int) -> str:
    return (identifier & 0xFFFFFFFFFFFF).to_bytes(6, "big").hex(":").upper()


# ---------------------------------------------------------------------------
# Managers
# ---------------------------------------------------------------------------




class _Manager:
    """A library manager; freed when the scanner that made it and every device
    it found are gone, or when its library is released."""

    def __init__(self, library: Library, handle: int) -> None:
        self.library = library
        self.handle = handle
        self._released = [False]
        #: The addresses of its devices (the finalizer must not hold them).
        self.addresses: Set[int] = set()
        self._finalizer = weakref.finalize(self, library.free_manager, handle, self._released, self.addresses)
        # Held as long as the manager: a device handle lives as long as it.
        self.devices: Dict[int, Device] = {}
        self.scanner: "Optional[weakref.ref[Scanner]]" = None
        library.track_manager(self)

    @property
    def freed(self) -> bool:
        return self._released[0]

    def free(self) -> None:
        """Frees the manager now (its devices' handles die)."""
        self._finalizer.detach()
        self.library.free_manager(self.handle, self._released, self.addresses, force=True)
        scanner = self.scanner() if self.scanner is not None else None
        if scanner is not None and scanner.pump is not None:
            # A run ended by the free reports no end: its iterator ends here.
            scanner.pump.post(scanner.on_end)


# ---------------------------------------------------------------------------
# Scanning
# ---------------------------------------------------------------------------


class Advertisement:
    """A device met by a scan: the device, the RSSI of this advertisement and
    its data (decoded when first asked for)."""

    __slots__ = ("device", "rssi", "new", "_raw", "_data")

    def __init__(self, device: "Device", rssi: int, new: bool, raw: Optional[Tuple[bytes, int, int, int]]) -> None:
        self.device = device
        self.rssi = rssi
        #: True for the first report of the device in this scan.
        self.new = new
        self._raw = raw
        self._data: Optional[AdvertisementData] = None

    @property
    def data(self) -> Optional[AdvertisementData]:
        """The advertisement's data, or None when the scan asked for none
        (``data=False``) or the library cannot report it."""
        if self._data is None and self._raw is not None:
            raw, scan_response_at, tx_power, flags = self._raw
            self._data = AdvertisementData.decode(raw, scan_response_at, tx_power, flags)
        return self._data

    @property
    def name(self) -> Optional[str]:
        return self.device.name

    def __repr__(self) -> str:
        return f"<Advertisement {self.device.address} {self.device.name!r} {self.rssi} dBm>"


class Scanner:
    """A discovery run, as an async context manager and an async iterator of
    :class:`Advertisement`.

    ::

        async with pelorin.Scanner(name="Heart", timeout=5) as scanner:
            async for found in scanner:
                print(found.device.address, found.rssi, found.data.local_name)

    `name` is a name fragment or a list of them (a device passes when its
    name contains one, case-sensitive); `services` the service UUIDs one of
    which a device must advertise; `timeout` the run's length in seconds
    (None: until stopped). With ``data=True`` (the default) every
    advertisement is reported, with its data; with ``data=False`` each
    device is reported once, when it is first met, which costs less.
    The iterator ends when the run ends. Cancelling the task that iterates,
    leaving the ``async with`` or calling :meth:`stop` ends the run."""

    def __init__(self, name: Union[str, Sequence[str], None] = None, services: Optional[Sequence[UUIDLike]] = None,
                 timeout: Optional[float] = None, *, data: bool = True, library: Optional[Library] = None) -> None:
        self.library = library if library is not None else default_library()
        fragments = [name] if isinstance(name, str) else list(name or [])
        for fragment in fragments:
            if "," in fragment:
                raise ValueError(f"a name fragment cannot hold a comma: {fragment!r}")
        self._filter = _native.uestring(",".join(fragments))
        self._services = [normalize(s) for s in services or []]
        if timeout is not None and not 0 <= timeout * 1000 < FOREVER:
            raise ValueError(f"a time-out is 0 to 49 days or None, not {timeout!r}")
        self._timeout_ms = FOREVER if timeout is None else int(timeout * 1000)
        self._data = data
        self._met: List[Device] = []
        self._items: Deque[Advertisement] = collections.deque()
        self._waiter: Optional[asyncio.Future[None]] = None
        self._manager: Optional[_Manager] = None
        self._ref = 0
        self.pump: Optional[Pump] = None
        self._started = False
        self._ended = False

    @property
    def devices(self) -> Dict[str, "Device"]:
        """Every device met so far, by address, in the order met."""
        return {d.address: d for d in self._met}

    @property
    def running(self) -> bool:
        return self._started and not self._ended

    async def start(self) -> None:
        """Starts the run. Raises NoAdapterError without an adapter."""
        if self._started:
            raise PelorinError("a Scanner runs once; make a new one")
        self.library.check_open()
        loop = asyncio.get_running_loop()
        self.pump = pump_of(loop)
        self._started = True
        n = self.library.native
        handle = await self.library.call(n.BLEmanager_create)
        if not handle:
            self._ended = True
            raise NoAdapterError("no Bluetooth adapter")
        self._manager = _Manager(self.library, handle)
        self._manager.scanner = weakref.ref(self)
        self._ref = self.library.register(self)
        weakref.finalize(self, self.library.unregister, self._ref)
        if self._data and n.has("BLEmanager_AssignOnAdvertisement"):
            n.BLEmanager_AssignOnAdvertisement(handle, self.library.cb_advertisement)
        else:
            n.BLEmanager_AssignOnNewDeviceFound(handle, self.library.cb_new_device)
        n.BLEmanager_AssignOnDiscoveryEnd(handle, self.library.cb_discovery_end)
        if self._services:
            if not n.has("BLEmanager_SetServiceFilter"):
                raise PelorinError(f"{self.library.path} has no service filter")
            guids = (_native.GUID * len(self._services))(*[_native.guid_of_uuid(u) for u in self._services])
            if not n.BLEmanager_SetServiceFilter(handle, guids, len(self._services)):
                raise RefusedError(f"the library refused the service filter ({len(self._services)} UUIDs)")
        ok = await self.library.call(n.BLEmanager_StartDiscoveryLive, handle, self._ref, self._timeout_ms,
                                     ctypes.addressof(self._filter))
        if not ok:
            self._ended = True
            raise PelorinError("the discovery did not start (the radio refused the scan)")

    async def stop(self) -> None:
        """Ends the run (the iterator then ends); does nothing after its end."""
        if not self._started or self._ended or self._manager is None:
            self._ended = True
            return
        manager = self._manager
        if manager.freed:
            self._ended = True
            return
        await self.library.call(self.library.native.BLEmanager_StopDiscovery, manager.handle)
        self._finish()

    def _finish(self) -> None:
        self._ended = True
        waiter = self._waiter
        if waiter is not None and not waiter.done():
            waiter.set_result(None)

    # Events (on the loop)

    def on_device(self, record: bytes, adv: Optional[Tuple[bytes, int, int, int]]) -> None:
        if self._ended or self._manager is None:
            return
        handle, identifier, rssi = _DEV_REC.unpack_from(record)
        manager = self._manager
        device = manager.devices.get(handle)
        new = device is None
        if device is None:
            device = Device(manager, handle, identifier, _native.text_of(record[24:280]), rssi)
            manager.devices[handle] = device
            manager.addresses.add(identifier)
            self._met.append(device)
        elif adv is not None:
            device.rssi = rssi
        if not new and adv is None:
            return
        self._items.append(Advertisement(device, rssi, new, adv))
        waiter = self._waiter
        if waiter is not None and not waiter.done():
            waiter.set_result(None)

    def on_end(self) -> None:
        self._finish()

    # Iteration

    def __aiter__(self) -> "Scanner":
        return self

    async def __anext__(self) -> Advertisement:
        if not self._started:
            await self.start()
        while not self._items:
            if self._ended:
                raise StopAsyncIteration
            self._waiter = asyncio.get_running_loop().create_future()
            try:
                await self._waiter
            except asyncio.CancelledError:
                await _quietly(self.stop())
                raise
            finally:
                self._waiter = None
        return self._items.popleft()

    async def __aenter__(self) -> "Scanner":
        await self.start()
        return self

    async def __aexit__(self, *exc: object) -> None:
        await _quietly(self.stop())


def _expire(future: "asyncio.Future[Any]") -> None:
    if not future.done():
        future.set_exception(asyncio.TimeoutError())


async def _wait(future: "asyncio.Future[Any]", timeout: Optional[float]) -> Any:
    """Awaits a future of one request, TimeoutError after `timeout` seconds
    (a timer, where asyncio.wait_for would make a task)."""
    if timeout is None:
        return await future
    handle = asyncio.get_running_loop().call_later(timeout, _expire, future)
    try:
        return await future
    finally:
        handle.cancel()


async def _quietly(awaitable: Awaitable[Any]) -> None:
    """Awaits clean-up work, also while the task is being cancelled."""
    task = asyncio.ensure_future(awaitable)
    try:
        await asyncio.shield(task)
    except asyncio.CancelledError:
        await task
        raise
    except PelorinError:
        pass


async def scan(name: Union[str, Sequence[str], None] = None, services: Optional[Sequence[UUIDLike]] = None,
               timeout: Optional[float] = None, *, data: bool = True,
               library: Optional[Library] = None) -> AsyncIterator[Advertisement]:
    """The advertisements of a run, as an async generator (see Scanner for the arguments)::

        async for found in pelorin.scan(timeout=3):
            ...
    """
    async with Scanner(name, services, timeout, data=data, library=library) as scanner:
        async for found in scanner:
            yield found


async def discover(timeout: float = 5.0, name: Union[str, Sequence[str], None] = None,
                   services: Optional[Sequence[UUIDLike]] = None, *,
                   library: Optional[Library] = None) -> List["Device"]:
    """The devices met in a run of `timeout` seconds, in the order met."""
    async with Scanner(name, services, timeout, data=False, library=library) as scanner:
        async for _ in scanner:
            pass
        return list(scanner.devices.values())


async def find_device(name: Optional[str] = None, *, address: Optional[str] = None, timeout: float = 10.0,
                      services: Optional[Sequence[UUIDLike]] = None,
                      library: Optional[Library] = None) -> Optional["Device"]:
    """The first device whose name contains `name` (or whose address is
    `address`) met within `timeout` seconds; None when none was."""
    wanted = address.upper() if address else None
    async with Scanner(name, services, timeout, data=False, library=library) as scanner:
        async for found in scanner:
            if wanted is None or found.device.address == wanted:
                return found.device
    return None


# ---------------------------------------------------------------------------
# GATT objects
# ---------------------------------------------------------------------------


class Descriptor:
    """A descriptor of a characteristic."""

    def __init__(self, characteristic: "Characteristic", index: int, name: str, uuid: str) -> None:
        self.characteristic: Characteristic = characteristic
        #: Its position in the characteristic's descriptor list.
        self.index = index
        self.name = name
        self.uuid = uuid

    def __repr__(self) -> str:
        return f"<Descriptor {short(self.uuid)} {self.name!r} of {short(self.characteristic.uuid)}>"

    async def read(self, timeout: float = DEFAULT_TIMEOUT) -> bytes:
        """The descriptor's value; GattError when the device refuses."""
        return await self.characteristic.device._descriptor_request(self, None, timeout)

    async def write(self, data: bytes, timeout: float = DEFAULT_TIMEOUT) -> None:
        """Writes the descriptor (not the configuration descriptor 2902, which
        subscribing writes)."""
        await self.characteristic.device._descriptor_request(self, bytes(data), timeout)


class Characteristic:
    """A characteristic of a connected device's service."""

    def __init__(self, service: "Service", position: int, flags: int, name: str, uuid: str) -> None:
        self.service: Service = service
        self.device: Device = service.device
        self.uuid: str = uuid
        self.name: str = name
        #: The library's property bits (PROPERTY_BITS).
        self.flags = flags
        self.properties: FrozenSet[str] = frozenset(p for p, bit in PROPERTY_BITS.items() if flags & bit)
        #: The library's ServChar of the characteristic.
        self.servchar = ((service.position & 0xFF) << 8) | (position & 0xFF)
        self._descriptors: Optional[List[Descriptor]] = None
        self._listeners: List[NotifyCallback] = []
        self._streams: List[_Stream] = []
        self._subscribed = False
        self._write_lock: Optional[asyncio.Lock] = None
        self._subscription_lock: Optional[asyncio.Lock] = None

    def __repr__(self) -> str:
        return f"<Characteristic {short(self.uuid)} {self.name!r} {sorted(self.properties)}>"

    @property
    def descriptors(self) -> List[Descriptor]:
        """The descriptors fetched by :meth:`get_descriptors` (empty before)."""
        return list(self._descriptors or [])

    async def get_descriptors(self) -> List[Descriptor]:
        """The characteristic's descriptors (fetched from the device the first time)."""
        return await self.device._get_descriptors(self)

    async def read(self, timeout: float = DEFAULT_TIMEOUT) -> bytes:
        """The characteristic's value, read from the device."""
        return await self.device.read(self, timeout)

    async def write(self, data: bytes, response: Optional[bool] = None, timeout: float = DEFAULT_TIMEOUT) -> None:
        """Writes `data` (1 to 512 bytes): as a write request with
        ``response=True``, a write command with ``response=False``, or as the
        characteristic's properties choose (None)."""
        await self.device.write(self, data, response, timeout)

    async def start_notify(self, callback: NotifyCallback) -> None:
        """Subscribes (if not yet) and calls ``callback(characteristic,
        value)`` on the loop for each value notified or indicated. The
        callback may be a coroutine function; what it raises is reported to
        the loop's exception handler and stops nothing."""
        await self.device.start_notify(self, callback)

    async def stop_notify(self, callback: Optional[NotifyCallback] = None) -> None:
        """Removes `callback` (every callback with None); unsubscribes when
        nothing listens any more."""
        await self.device.stop_notify(self, callback)

    def notifications(self) -> AsyncIterator[bytes]:
        """The notified values as an async iterator; subscribes when iterated
        first, unsubscribes when the iteration ends or its task is cancelled.
        It ends when the link goes down. To leave it early with ``break``,
        iterate it inside ``contextlib.aclosing(...)``: it then unsubscribes
        at once instead of when the collector closes it."""
        return self.device.notifications(self)


class Service:
    """A service of a connected device."""

    def __init__(self, device: "Device", position: int, name: str, uuid: str) -> None:
        self.device: Device = device
        self.position = position
        self.name = name
        self.uuid = uuid
        self.characteristics: List[Characteristic] = []

    def __repr__(self) -> str:
        return f"<Service {short(self.uuid)} {self.name!r}, {len(self.characteristics)} characteristics>"

    def characteristic(self, uuid: UUIDLike) -> Characteristic:
        """The service's characteristic with this UUID; KeyError when none."""
        wanted = normalize(uuid)
        for c in self.characteristics:
            if c.uuid == wanted:
                return c
        raise KeyError(f"no characteristic {uuid} in service {short(self.uuid)}")


class _Stream:
    """The queue of one notification iterator: unbounded, so a slow consumer
    loses nothing."""

    __slots__ = ("items", "waiter")

    def __init__(self) -> None:
        self.items: Deque[Any] = collections.deque()
        self.waiter: Optional[asyncio.Future[None]] = None

    def put(self, item: Any) -> None:
        self.items.append(item)
        waiter = self.waiter
        if waiter is not None and not waiter.done():
            waiter.set_result(None)

    async def get(self) -> Any:
        while not self.items:
            self.waiter = asyncio.get_running_loop().create_future()
            try:
                await self.waiter
            finally:
                self.waiter = None
        return self.items.popleft()


# ---------------------------------------------------------------------------
# Devices
# ---------------------------------------------------------------------------

Target = Union[Characteristic, UUIDLike]


class Device:
    """A device met by a scan. Connect it with ``async with device:`` (or
    :meth:`connect` and :meth:`disconnect`).

    A device is bound to the event loop it is connected on while it is
    connected: using it from another loop raises PelorinError."""

    def __init__(self, manager: _Manager, handle: int, identifier: int, name: str, rssi: int) -> None:
        self._manager = manager
        self.library = manager.library
        self._handle = handle
        #: The device's address as a number (unique per manager).
        self.id = identifier
        #: The advertised name; "<noname>" for a device without one.
        self.name = name
        #: The RSSI (dBm) of the last advertisement the scan reported.
        self.rssi = rssi

    def _prepare(self) -> None:
        """The state of a device in use, made when it is first used (a scan
        meets many devices that never are)."""
        # Written by the library's callbacks (on its threads), read by the loop.
        self.answers: Dict[Tuple[str, int], int] = {}
        self._pending_writes: Dict[int, asyncio.Future[None]] = {}
        self._pending_descriptors: Dict[Tuple[int, int], asyncio.Future[Optional[bytes]]] = {}
        self._down_waiters: List[asyncio.Future[None]] = []
        self._cleanups: Set[asyncio.Task[None]] = set()
        self._prepared = True

    # What a scan's devices share until they are used (a scan meets many
    # that are never connected): set per object when it changes.
    table: Optional[List[Tuple[bytes, bytes]]] = None  # the copied service table
    pump: Optional[Pump] = None
    _loop: Optional[asyncio.AbstractEventLoop] = None
    _ref = 0  # the devref the library hands back, made at the first connect
    _connected = False
    connecting = False  # read by the library's link callback
    _dropped = False  # the link was reported down while connect() ran
    _read_lock: Optional[asyncio.Lock] = None
    _pending_read: Optional[Tuple[int, "asyncio.Future[bytes]"]] = None
    _services: Optional[List[Service]] = None
    _prepared = False
    # Replaced, never changed in place, until the device is used.
    _by_servchar: Dict[int, Characteristic] = {}
    _disconnect_callbacks: Tuple[Callable[["Device"], Any], ...] = ()
    _descriptor_locks: Dict[Tuple[int, int], asyncio.Lock] = {}
    _built_from: Optional[List[Tuple[bytes, bytes]]] = None

    def _characteristics(self) -> Dict[int, Characteristic]:
        self.services  # noqa: B018 (builds them when the table is new)
        return self._by_servchar

    @property
    def address(self) -> str:
        """The device's address, "C0:FF:EE:00:00:01"."""
        return _address_of(self.id)

    @property
    def services(self) -> List[Service]:
        """The service table of the last connection, as objects (made when first asked for)."""
        if self._built_from is not self.table:
            self._build_services(parse_table(self.table or []))
            self._built_from = self.table
        return self._services or []

    def __repr__(self) -> str:
        return f"<Device {self.address} {self.name!r}{' connected' if self._connected else ''}>"

    # ---- state ------------------------------------------------------------

    def _check(self) -> asyncio.AbstractEventLoop:
        if self._manager.freed or self.library.closed:
            raise ClosedError(f"{self.address}: its scan's manager was released or its library closed")
        loop = asyncio.get_running_loop()
        if self._loop is not None and self._loop is not loop:
            if self._connected and not self._loop.is_closed():
                raise PelorinError(f"{self.address} is connected on another event loop")
            self._bind(loop)
        elif self._loop is None:
            self._bind(loop)
        return loop

    def _bind(self, loop: asyncio.AbstractEventLoop) -> None:
        if not self._prepared:
            self._prepare()
        self._loop = loop
        self.pump = pump_of(loop)
        self._read_lock = asyncio.Lock()
        self._descriptor_locks = {}
        for c in self._by_servchar.values():
            c._write_lock = None
            c._subscription_lock = None

    @property
    def is_connected(self) -> bool:
        """True while the link is up, as the library last reported it."""
        if self._manager.freed or self.library.closed:
            return False
        return bool(self.library.native.BLEdevice_IsConnected(self._handle))

    @property
    def mtu(self) -> int:
        """The ATT MTU of the link (23 until an exchange), 0 while not connected."""
        if self._manager.freed or self.library.closed or not self.library.native.has("BLEdevice_GetMTU"):
            return 0
        return int(self.library.native.BLEdevice_GetMTU(self._handle))

    def on_disconnect(self, callback: Callable[["Device"], Any]) -> None:
        """Calls ``callback(device)`` on the loop each time the link goes down."""
        self._disconnect_callbacks = (*self._disconnect_callbacks, callback)

    async def wait_for_disconnect(self, timeout: Optional[float] = None) -> None:
        """Returns when the link goes down (at once when it is not up)."""
        self._check()
        if not self._connected:
            return
        await _wait(self._when_down(), timeout)

    def _when_down(self) -> "asyncio.Future[None]":
        future: asyncio.Future[None] = asyncio.get_running_loop().create_future()
        self._down_waiters.append(future)
        return future

    # ---- connection -------------------------------------------------------

    async def connect(self) -> None:
        """Connects: discovers the device's services (in a worker thread).
        ConnectError when the device cannot be reached."""
        self._check()
        if self._connected and self.is_connected:
            return
        self.table = None
        # The library's connect cannot be interrupted: a link it brings up
        # after the task was cancelled is closed.
        self.connecting = True
        self._dropped = False
        try:
            ok = await self.library.call(self._connect_blocking, abandoned=self._close_late_link)
        finally:
            self.connecting = False
        if not ok:
            raise ConnectError(f"{self.address} ({self.name}) could not be reached")
        if self.table is None:
            self.table = []
        if self._dropped:
            self._dropped = False
            raise DisconnectedError(f"{self.address}: the link went down while connecting")
        self._set_connected(True)

    def _connect_blocking(self) -> int:
        n = self.library.native
        if not self._ref:
            self._ref = self.library.register(self)
            weakref.finalize(self, self.library.unregister, self._ref)
            lib = self.library
            h = self._handle
            n.BLEdevice_AssignOnConnect(h, lib.cb_connect)
            n.BLEdevice_AssignOnDisconnect(h, lib.cb_disconnect)
            n.BLEdevice_AssignOnServicesDiscovered(h, lib.cb_services)
            n.BLEdevice_AssignOnRead(h, lib.cb_read)
            n.BLEdevice_AssignOnNotify(h, lib.cb_notify)
            n.BLEdevice_AssignOnWrite(h, lib.cb_write)
            n.BLEdevice_AssignOnSubscribe(h, lib.cb_subscribe)
            n.BLEdevice_AssignOnUnsubscribe(h, lib.cb_unsubscribe)
            if n.extensions:
                n.BLEdevice_AssignOnDescriptorRead(h, lib.cb_descriptor_read)
                n.BLEdevice_AssignOnDescriptorWrite(h, lib.cb_descriptor_write)
        return int(n.BLEdevice_Connect(self._handle, self._ref))

    def _close_late_link(self, connected: int) -> None:
        if connected:
            self.library.native.BLEdevice_Disconnect(self._handle)

    def _build_services(self, table: List[Tuple[str, str, List[Tuple[int, str, str]]]]) -> None:
        old = {(c.service.uuid, c.uuid, c.servchar): c for c in self._by_servchar.values()}
        self._services = []
        self._by_servchar = {}
        for s, (name, uuid, chars) in enumerate(table):
            service = Service(self, s, name, uuid)
            for c, (flags, cname, cuuid) in enumerate(chars):
                characteristic = Characteristic(service, c, flags, cname, cuuid)
                previous = old.get((uuid, cuuid, characteristic.servchar))
                if previous is not None:  # listeners stay with a characteristic across reconnections
                    characteristic._listeners = previous._listeners
                service.characteristics.append(characteristic)
                self._by_servchar[characteristic.servchar] = characteristic
            self._services.append(service)

    async def disconnect(self, timeout: float = DEFAULT_TIMEOUT) -> None:
        """Closes the link and waits (at most `timeout` seconds) for the radio
        to report it down. Does nothing when it is not up."""
        self._check()
        if not self.is_connected:
            if self._connected:
                self.on_link(False)
            return
        if self._cleanups:  # unsubscriptions of iterators closed meanwhile
            await asyncio.gather(*self._cleanups, return_exceptions=True)
        down = self._when_down()
        request = self.library.call(self.library.native.BLEdevice_Disconnect, self._handle, failure_only=True)

        def refused(done: "asyncio.Future[int]") -> None:
            if not down.done() and (done.cancelled() or done.exception() is not None or not done.result()):
                down.set_exception(RefusedError(f"{self.address}: the radio did not close the link"))

        # Only the link's report is awaited: the request's own end matters
        # only when it failed.
        request.add_done_callback(refused)
        try:
            await _wait(down, timeout)
        finally:
            if down in self._down_waiters:
                self._down_waiters.remove(down)

    async def __aenter__(self) -> "Device":
        await self.connect()
        return self

    async def __aexit__(self, *exc: object) -> None:
        if self._manager.freed or self.library.closed:
            return
        await _quietly(self.disconnect())

    # ---- lookup -----------------------------------------------------------

    def service(self, uuid: UUIDLike) -> Service:
        """The first service with this UUID; KeyError when none."""
        wanted = normalize(uuid)
        for s in self.services:
            if s.uuid == wanted:
                return s
        raise KeyError(f"{self.address} has no service {uuid}")

    def characteristic(self, uuid: UUIDLike, service: Optional[UUIDLike] = None) -> Characteristic:
        """The first characteristic with this UUID (in `service` when given)."""
        if isinstance(uuid, Characteristic):
            return uuid
        wanted = normalize(uuid)
        within = normalize(service) if service is not None else None
        for s in self.services:
            if within is not None and s.uuid != within:
                continue
            for c in s.characteristics:
                if c.uuid == wanted:
                    return c
        raise KeyError(f"{self.address} has no characteristic {uuid}")

    def _target(self, target: Target) -> Characteristic:
        if isinstance(target, Characteristic):
            if target.device is not self:
                raise ValueError(f"{target!r} is not a characteristic of {self.address}")
            current = self._characteristics().get(target.servchar)
            return current if current is not None and current.uuid == target.uuid else target
        return self.characteristic(target)

    def _require_link(self, what: str) -> None:
        if not self._connected:
            raise DisconnectedError(f"{what}: {self.address} is not connected")

    def _refused(self, what: str, c: Characteristic) -> PelorinError:
        if not self.is_connected:
            return DisconnectedError(f"{what} of {short(c.uuid)}: {self.address} is not connected")
        return RefusedError(f"{what} of {short(c.uuid)} refused by the library (properties {sorted(c.properties)})")

    # ---- reads and writes -------------------------------------------------

    async def read(self, target: Target, timeout: float = DEFAULT_TIMEOUT) -> bytes:
        """Reads a characteristic (an object or its UUID)."""
        self._check()
        c = self._target(target)
        self._require_link("read")
        assert self._read_lock is not None
        # The library answers one read per device at a time.
        async with self._read_lock:
            future: asyncio.Future[bytes] = asyncio.get_running_loop().create_future()
            self._pending_read = (c.servchar, future)
            try:
                if not self.library.native.BLEdevice_Read(self._handle, c.servchar):
                    raise self._refused("read", c)
                value: bytes = await _wait(future, timeout)
                return value
            finally:
                self._pending_read = None

    async def write(self, target: Target, data: bytes, response: Optional[bool] = None,
                    timeout: float = DEFAULT_TIMEOUT) -> None:
        """Writes a characteristic; see Characteristic.write."""
        self._check()
        c = self._target(target)
        data = bytes(data)
        if not 1 <= len(data) <= MAX_VALUE:
            raise ValueError(f"a value written is 1 to {MAX_VALUE} bytes, not {len(data)}")
        self._require_link("write")
        n = self.library.native
        if response is None:
            if not c.properties & {"write", "write-without-response"}:
                raise RefusedError(f"{short(c.uuid)} is not writable (properties {sorted(c.properties)})")
            function = n.BLEdevice_Write
        elif not n.has("BLEdevice_WriteWithResponse"):
            raise PelorinError(f"{self.library.path} cannot choose the write type")
        else:
            function = n.BLEdevice_WriteWithResponse if response else n.BLEdevice_WriteWithoutResponse
        if c._write_lock is None:
            c._write_lock = asyncio.Lock()
        # One write of a characteristic at a time, so each completion is
        # matched to its write.
        async with c._write_lock:
            future: asyncio.Future[None] = asyncio.get_running_loop().create_future()
            self._pending_writes[c.servchar] = future
            try:
                if not function(self._handle, c.servchar, data, len(data)):
                    raise self._refused("write" if response is None else
                                        "write with response" if response else "write without response", c)
                await _wait(future, timeout)
            finally:
                self._pending_writes.pop(c.servchar, None)

    # ---- notifications ----------------------------------------------------

    async def start_notify(self, target: Target, callback: NotifyCallback) -> None:
        """See Characteristic.start_notify."""
        self._check()
        c = self._target(target)
        # Listening before the subscription is answered: values the device
        # sends at once are not missed.
        c._listeners.append(callback)
        try:
            await self._subscribe(c)
        except BaseException:
            if callback in c._listeners:
                c._listeners.remove(callback)
            raise

    async def stop_notify(self, target: Target, callback: Optional[NotifyCallback] = None) -> None:
        """See Characteristic.stop_notify."""
        self._check()
        c = self._target(target)
        if callback is None:
            c._listeners.clear()
        elif callback in c._listeners:
            c._listeners.remove(callback)
        await self._unsubscribe_if_unused(c)

    async def notifications(self, target: Target) -> AsyncIterator[bytes]:
        """See Characteristic.notifications."""
        self._check()
        c = self._target(target)
        stream = _Stream()
        c._streams.append(stream)  # before the subscription, as for start_notify
        try:
            try:
                await self._subscribe(c)
            except DisconnectedError:
                if stream.items and stream.items[-1] is _END:
                    return  # the link went down meanwhile: the stream ends
                raise
            while True:
                item = await stream.get()
                if item is _END:
                    return
                yield item
        finally:
            if stream in c._streams:
                c._streams.remove(stream)
            # A task of its own, which the device's disconnect also awaits:
            # after a `break` the loop closes the iterator later, in a task
            # that a disconnect would otherwise overtake.
            cleanup = asyncio.get_running_loop().create_task(_quietly(self._unsubscribe_if_unused(c)))
            self._cleanups.add(cleanup)
            cleanup.add_done_callback(self._cleanups.discard)
            await _quietly(cleanup)

    async def _subscribe(self, c: Characteristic) -> None:
        if not c.properties & {"notify", "indicate"}:
            raise RefusedError(f"{short(c.uuid)} neither notifies nor indicates")
        self._require_link("subscription")
        if c._subscription_lock is None:
            c._subscription_lock = asyncio.Lock()
        async with c._subscription_lock:
            if c._subscribed:
                return
            key = ("subscribe", c.servchar)
            self.answers.pop(key, None)
            ok = await self.library.call(self.library.native.BLEdevice_Subscribe, self._handle, c.servchar)
            if not ok:
                raise self._refused("subscription", c)
            status = self.answers.pop(key, 255)
            if not self._connected:
                raise DisconnectedError(f"subscription to {short(c.uuid)}: the link went down")
            if status != 0:
                raise GattError(f"subscription to {short(c.uuid)}", status)
            c._subscribed = True

    async def _unsubscribe_if_unused(self, c: Characteristic) -> None:
        if c._listeners or c._streams or not c._subscribed:
            return
        if c._subscription_lock is None:
            c._subscription_lock = asyncio.Lock()
        async with c._subscription_lock:
            if c._listeners or c._streams or not c._subscribed:
                return
            c._subscribed = False
            if not self._connected or self._manager.freed:
                return
            key = ("unsubscribe", c.servchar)
            self.answers.pop(key, None)
            ok = await self.library.call(self.library.native.BLEdevice_Unsubscribe, self._handle, c.servchar)
            if not ok:
                raise self._refused("unsubscription", c)
            if self.answers.pop(key, None) != 0:
                raise GattError(f"unsubscription from {short(c.uuid)}", 255)

    # ---- descriptors ------------------------------------------------------

    async def _get_descriptors(self, c: Characteristic) -> List[Descriptor]:
        self._check()
        if c._descriptors is not None:
            return list(c._descriptors)
        n = self.library.native
        if not n.has("BLEdevice_GetDescriptors"):
            raise PelorinError(f"{self.library.path} cannot list descriptors")
        self._require_link("descriptors")

        def fetch() -> List[Tuple[str, str]]:
            return read_descriptors(n.BLEdevice_GetDescriptors(self._handle, c.servchar) or 0)

        listed = await self.library.call(fetch)
        c._descriptors = [Descriptor(c, i, name, uuid) for i, (name, uuid) in enumerate(listed)]
        return list(c._descriptors)

    async def _descriptor_request(self, d: Descriptor, data: Optional[bytes], timeout: float) -> bytes:
        self._check()
        c = self._target(d.characteristic)
        if data is not None and not 1 <= len(data) <= MAX_VALUE:
            raise ValueError(f"a descriptor value written is 1 to {MAX_VALUE} bytes, not {len(data)}")
        self._require_link("descriptor request")
        key = (c.servchar, d.index)
        lock = self._descriptor_locks.get(key)
        if lock is None:
            lock = self._descriptor_locks[key] = asyncio.Lock()
        n = self.library.native
        what = f"descriptor {short(d.uuid)} of {short(c.uuid)}"
        async with lock:
            future: asyncio.Future[Optional[bytes]] = asyncio.get_running_loop().create_future()
            self._pending_descriptors[key] = future
            try:
                if data is None:
                    ok = n.BLEdevice_ReadDescriptor(self._handle, c.servchar, d.index)
                else:
                    ok = n.BLEdevice_WriteDescriptor(self._handle, c.servchar, d.index, data, len(data))
                if not ok:
                    if d.uuid == normalize("2902") and data is not None:
                        raise RefusedError(f"{what}: the configuration descriptor is written by subscribing")
                    raise self._refused(f"{'read' if data is None else 'write'} of {what}", c)
                value = await _wait(future, timeout)
            finally:
                self._pending_descriptors.pop(key, None)
        return value or b""

    # ---- events (on the loop) ---------------------------------------------

    def on_value(self, servchar: int, status: int, value: bytes, answers_read: bool) -> None:
        pending = self._pending_read
        if pending is not None and pending[0] == servchar and not pending[1].done():
            c = self._characteristics().get(servchar)
            if answers_read or c is None or not c._subscribed:
                if status:
                    pending[1].set_exception(GattError(f"read of {short(c.uuid) if c else servchar}", status))
                else:
                    pending[1].set_result(value)
                if answers_read:
                    return
        if status:
            return
        # A value comes only after a subscription, which built the objects.
        c = self._by_servchar.get(servchar)
        if c is None:
            return
        if c._streams:
            for stream in c._streams:
                stream.put(value)
        listeners = c._listeners
        if listeners:
            if len(listeners) == 1:
                # The common case, without call_user's frame: the same care.
                listener = listeners[0]
                try:
                    result = listener(c, value)
                    if result is not None and asyncio.iscoroutine(result):
                        self._loop.create_task(result).add_done_callback(report_failure)  # type: ignore[union-attr]
                except Exception as e:
                    self._loop.call_exception_handler(  # type: ignore[union-attr]
                        {"message": f"pelorin: a callback raised ({listener!r})", "exception": e})
            else:
                for listener in list(listeners):
                    call_user(self._loop, listener, c, value)  # type: ignore[arg-type]

    def on_written(self, servchar: int, status: int) -> None:
        future = self._pending_writes.get(servchar)
        if future is None or future.done():
            return
        if status:
            c = self._characteristics().get(servchar)
            future.set_exception(GattError(f"write of {short(c.uuid) if c else servchar}", status))
        else:
            future.set_result(None)

    def on_descriptor(self, servchar: int, index: int, status: int, value: Optional[bytes]) -> None:
        future = self._pending_descriptors.get((servchar, index))
        if future is None or future.done():
            return
        if status:
            future.set_exception(GattError(f"descriptor {index} of characteristic {servchar:#06x}", status))
        else:
            future.set_result(value)

    def _set_connected(self, up: bool) -> None:
        if up != self._connected:
            self._connected = up
            (self.library.link_up if up else self.library.link_down)(self.id)

    def on_link(self, up: bool) -> None:
        if up:
            self._set_connected(True)
            return
        if not self._connected:
            if self.connecting:
                self._dropped = True  # connect() tells
            return
        self._set_connected(False)
        failure = DisconnectedError(f"{self.address}: the link went down")
        pending = self._pending_read
        if pending is not None and not pending[1].done():
            pending[1].set_exception(failure)
        for future in list(self._pending_writes.values()) + list(self._pending_descriptors.values()):
            if not future.done():
                future.set_exception(failure)
        # Subscriptions end with the link.
        for c in self._by_servchar.values():  # (none when never built: nothing listened)
            c._subscribed = False
            for stream in c._streams:
                stream.put(_END)
            c._streams.clear()
        waiters, self._down_waiters = self._down_waiters, []
        for future in waiters:
            if not future.done():
                future.set_result(None)
        loop = self._loop
        assert loop is not None
        for callback in list(self._disconnect_callbacks):
            call_user(loop, callback, self)
