"""The virtual radio: load a world, drive it, record one.

::

    from pelorin.sim import World

    world = World()                      # the shipped libPelorin64Sim / Pelorin64Sim.dll
    world.load("demo")                   # or a file, a dict, JSON text
    heart = world.peripheral("Heart")    # by name fragment, address or number
    heart.notify("2A37", b"\\x00\\x50")
    world.wait_idle()

While a World is in use, pelorin.Scanner and friends use the virtual radio
when ``world.activate()`` was called (the ``ble_world`` fixture does it).
"""

from __future__ import annotations

import asyncio
import ctypes
import json
import os
import time
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

from ._library import Library, load_library, use_library
from .errors import PelorinError, WorldError
from .uuids import normalize, short

#: The radio's faults by their world-file names.
FAULTS = {
    "unreachable": 1,
    "discovery-no-event": 2,
    "discovery-empty": 3,
    "characteristics": 4,
    "disconnect-raises": 5,
    "read-fails": 6,
    "write-fails": 7,
    "subscribe-refused": 8,
    "request-raises": 9,
    "scan-raises": 10,
    "cancel-raises": 11,
}

#: World-file property names by the library's property bits.
PROPERTY_NAMES = {
    0x01: "broadcast",
    0x02: "extended-properties",
    0x04: "notify",
    0x08: "indicate",
    0x10: "read",
    0x20: "write",
    0x40: "write-no-response",
    0x80: "signed-write",
}

Source = Union[str, "os.PathLike[str]", Dict[str, Any]]


def _demo_file() -> Optional[str]:
    here = os.path.dirname(os.path.abspath(__file__))
    for path in (os.path.join(here, "worlds", "demo.json"),
                 os.path.join(here, "..", "..", "examples", "worlds", "demo.json")):
        if os.path.isfile(path):
            return path
    return None


class Peripheral:
    """A peripheral of the world, by its number."""

    def __init__(self, world: "World", index: int, description: Optional[Dict[str, Any]] = None) -> None:
        self.world = world
        self.index = index
        self.description = description or {}

    @property
    def address(self) -> Optional[str]:
        return self.description.get("address")

    @property
    def name(self) -> Optional[str]:
        return self.description.get("name")

    def __repr__(self) -> str:
        return f"<Peripheral {self.index} {self.address} {self.name!r}>"

    def _n(self) -> Any:
        return self.world.library.native

    def position(self, service: Union[int, str], characteristic: Optional[int] = None) -> Tuple[int, int]:
        """(service, characteristic) positions: given as numbers, or found by
        the characteristic's UUID in the world's description."""
        if isinstance(service, int) and characteristic is not None:
            return service, characteristic
        wanted = normalize(service)
        for s, svc in enumerate(self.description.get("services", [])):
            for c, ch in enumerate(svc.get("characteristics", [])):
                if normalize(ch["uuid"]) == wanted:
                    return s, c
        raise KeyError(f"peripheral {self.index} has no characteristic {service} in its description")

    def _ok(self, result: int, what: str) -> None:
        if not result:
            raise PelorinError(f"peripheral {self.index}: {what} failed")

    # Advertising
    def advertise(self) -> bool:
        """One advertisement now; False when no scan runs."""
        return bool(self._n().PelorinSim_Advertise(self.index))

    def advertise_burst(self, count: int) -> bool:
        return bool(self._n().PelorinSim_AdvertiseBurst(self.index, count))

    def advertise_data(self, data: bytes, scan_response: bool = False) -> bool:
        """One advertisement carrying exactly these AD bytes; False when no scan runs."""
        return bool(self._n().PelorinSim_AdvertiseData(self.index, bytes(data), len(data), int(scan_response)))

    def set_advertising(self, on: bool) -> None:
        self._ok(self._n().PelorinSim_SetAdvertising(self.index, int(on)), "set_advertising")

    def set_advertisement_data(self, data: Optional[bytes], connectable: bool = True) -> None:
        n = 0 if data is None else len(data)
        self._ok(self._n().PelorinSim_SetAdvertisementData(self.index, data, n, int(connectable)),
                 "set_advertisement_data")

    def set_scan_response(self, data: Optional[bytes]) -> None:
        n = 0 if data is None else len(data)
        self._ok(self._n().PelorinSim_SetScanResponse(self.index, data, n), "set_scan_response")

    def set_name(self, name: Optional[str]) -> None:
        self._ok(self._n().PelorinSim_SetName(self.index, None if name is None else name.encode()), "set_name")

    def set_rssi(self, rssi: int) -> None:
        self._ok(self._n().PelorinSim_SetRssi(self.index, rssi), "set_rssi")

    def set_mtu(self, mtu: int) -> None:
        self._ok(self._n().PelorinSim_SetMTU(self.index, mtu), "set_mtu")

    # GATT
    def add_service(self, uuid: str) -> int:
        s = self._n().PelorinSim_AddService(self.index, uuid.encode())
        if s < 0:
            raise PelorinError(f"peripheral {self.index}: cannot add service {uuid}")
        self.description.setdefault("services", []).append({"uuid": uuid, "characteristics": []})
        return int(s)

    def add_characteristic(self, service: int, uuid: str, properties: Sequence[str] = ("read",),
                           cccd: Optional[bool] = None, value: Optional[bytes] = None) -> int:
        """Adds a characteristic (properties by their world-file names); a
        notifying or indicating one gets a configuration descriptor unless
        ``cccd=False``."""
        bits = 0
        by_name = {v: k for k, v in PROPERTY_NAMES.items()}
        for p in properties:
            bits |= by_name[p]
        if cccd is None:
            cccd = bool(bits & 0x0C)
        c = self._n().PelorinSim_AddCharacteristic(self.index, service, uuid.encode(), bits, int(cccd))
        if c < 0:
            raise PelorinError(f"peripheral {self.index}: cannot add characteristic {uuid}")
        self.description["services"][service]["characteristics"].append({"uuid": uuid, "properties": list(properties)})
        if value is not None:
            self.set_value(service, c, value)
        return int(c)

    def add_descriptor(self, service: int, characteristic: int, uuid: str, value: bytes = b"") -> int:
        d = self._n().PelorinSim_AddDescriptor(self.index, service, characteristic, uuid.encode(), bytes(value),
                                               len(value))
        if d < 0:
            raise PelorinError(f"peripheral {self.index}: cannot add descriptor {uuid}")
        return int(d)

    def set_value(self, service: Union[int, str], characteristic: Union[int, bytes, None] = None,
                  data: Optional[bytes] = None) -> None:
        """The value the next read returns: set_value(s, c, data) or set_value(uuid, data)."""
        s, c, data = self._with_data(service, characteristic, data)
        self._ok(self._n().PelorinSim_SetValue(self.index, s, c, data, len(data)), "set_value")

    def notify(self, service: Union[int, str], characteristic: Union[int, bytes, None] = None,
               data: Optional[bytes] = None) -> bool:
        """Changes the value and notifies it: notify(s, c, data) or
        notify(uuid, data). False when it is not subscribed (only stored)."""
        s, c, data = self._with_data(service, characteristic, data)
        return bool(self._n().PelorinSim_Notify(self.index, s, c, data, len(data)))

    def notify_sequence(self, service: Union[int, str], characteristic: Optional[int] = None, *, first: int = 0,
                        count: int = 1) -> bool:
        """`count` notifications at once, each a 4-byte little-endian sequence number from `first`."""
        s, c = self.position(service, characteristic)
        return bool(self._n().PelorinSim_NotifySequence(self.index, s, c, first, count))

    def _with_data(self, service: Union[int, str], characteristic: Any, data: Optional[bytes]) -> Tuple[int, int, bytes]:
        if isinstance(service, str):
            s, c = self.position(service)
            data = characteristic
        else:
            s, c = service, characteristic
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError("the value is bytes")
        return s, c, bytes(data)

    def value(self, service: Union[int, str], characteristic: Optional[int] = None) -> bytes:
        """The value the peripheral holds now."""
        s, c = self.position(service, characteristic)
        out = ctypes.create_string_buffer(512)
        n = self._n().PelorinSim_GetValue(self.index, s, c, out, 512)
        if n < 0:
            raise KeyError(f"peripheral {self.index} has no characteristic ({s}, {c})")
        return out.raw[:n]

    def write_count(self, service: Union[int, str], characteristic: Optional[int] = None, *,
                    with_response: bool = True) -> int:
        s, c = self.position(service, characteristic)
        return int(self._n().PelorinSim_WriteCount(self.index, s, c, int(with_response)))

    def is_subscribed(self, service: Union[int, str], characteristic: Optional[int] = None) -> bool:
        s, c = self.position(service, characteristic)
        return bool(self._n().PelorinSim_IsSubscribed(self.index, s, c))

    def descriptor_value(self, service: int, characteristic: int, descriptor: int) -> bytes:
        out = ctypes.create_string_buffer(512)
        n = self._n().PelorinSim_GetDescriptorValue(self.index, service, characteristic, descriptor, out, 512)
        if n < 0:
            raise KeyError(f"no descriptor {descriptor} of ({service}, {characteristic})")
        return out.raw[:n]

    def descriptor_write_count(self, service: int, characteristic: int, descriptor: int) -> int:
        return int(self._n().PelorinSim_DescriptorWriteCount(self.index, service, characteristic, descriptor))

    def set_echo(self, service: int, characteristic: int, notify_service: int, notify_characteristic: int) -> None:
        self._ok(self._n().PelorinSim_SetEcho(self.index, service, characteristic, notify_service,
                                              notify_characteristic), "set_echo")

    # Links and faults
    @property
    def linked(self) -> bool:
        return bool(self._n().PelorinSim_IsLinked(self.index))

    def drop_link(self) -> None:
        """The link goes down without a request (out of range)."""
        self._ok(self._n().PelorinSim_DropLink(self.index), "drop_link")

    def restore_link(self) -> None:
        self._ok(self._n().PelorinSim_RestoreLink(self.index), "restore_link")

    def inject_fault(self, fault: str, times: int = 1, arg: int = 0) -> None:
        """Arms a fault (by its world-file name) for the next `times`
        operations of its kind (-1: until cleared)."""
        if fault not in FAULTS:
            raise ValueError(f"no fault {fault!r}; the faults: {', '.join(FAULTS)}")
        self._ok(self._n().PelorinSim_InjectFault(self.index, FAULTS[fault], arg, times), f"inject_fault({fault})")


class World:
    """The virtual radio's world. All Worlds of a library drive the same
    (process-wide) radio."""

    def __init__(self, library: Optional[Library] = None) -> None:
        self.library = library if library is not None else load_library(sim=True)
        if not self.library.is_sim:
            raise PelorinError(f"{self.library.path} is not the virtual radio's library")
        self.description: Dict[str, Any] = {}
        self.peripherals: List[Peripheral] = []
        self._previous: Optional[Library] = None

    def __repr__(self) -> str:
        return f"<pelorin.sim.World {len(self.peripherals)} peripherals>"

    # ---- the default library ----------------------------------------------

    def activate(self) -> "World":
        """Makes the virtual radio the default library of pelorin.Scanner,
        discover and find_device, until deactivate()."""
        self._previous = use_library(self.library)
        return self

    def deactivate(self) -> None:
        use_library(self._previous)
        self._previous = None

    def __enter__(self) -> "World":
        return self.activate()

    def __exit__(self, *exc: object) -> None:
        self.deactivate()

    # ---- loading ----------------------------------------------------------

    def reset(self) -> "World":
        """An empty world (adapter present, no peripheral, no fault)."""
        self.library.native.PelorinSim_Reset()
        self.description = {"format": "pelorin-world", "version": "1.1", "peripherals": []}
        self.peripherals = []
        return self

    def load(self, source: Source) -> "World":
        """Loads a world: "demo", a file's path, a dict, or JSON text.
        WorldError with the loader's reason (line and field) when it fails."""
        n = self.library.native
        if isinstance(source, dict):
            description = source
            code = n.PelorinSim_LoadWorldText(json.dumps(source).encode())
            where = "<dict>"
        elif isinstance(source, str) and source == "demo":
            n.PelorinSim_LoadDemoWorld()
            demo = _demo_file()
            description = {}
            if demo:
                with open(demo, encoding="utf-8") as f:
                    description = json.load(f)
            code, where = 0, "demo"
        elif isinstance(source, str) and source.lstrip().startswith("{"):
            code = n.PelorinSim_LoadWorldText(source.encode())
            where = "<text>"
            description = json.loads(source) if code == 0 else {}
        else:
            path = os.fspath(source)
            code = n.PelorinSim_LoadWorldFile(path.encode())
            where = path
            description = {}
            if code == 0:
                with open(path, encoding="utf-8") as f:
                    description = json.load(f)
        if code != 0:
            self.description, self.peripherals = {}, []
            raise WorldError(code, (n.PelorinSim_LastError() or b"").decode("utf-8", "replace"), where)
        self.description = description
        self.peripherals = [Peripheral(self, i, p) for i, p in enumerate(description.get("peripherals", []))]
        return self

    def add_peripheral(self, address: str, name: Optional[str] = None, rssi: int = -50,
                       advertising_interval_ms: int = 0) -> Peripheral:
        """Adds a peripheral; `address` as "C0:FF:EE:00:00:01" or 12 hex digits."""
        identifier = address.replace(":", "").upper()
        i = self.library.native.PelorinSim_AddPeripheral(identifier.encode(), None if name is None else name.encode(),
                                                         rssi, advertising_interval_ms)
        if i < 0:
            raise PelorinError(f"cannot add peripheral {address}")
        p = Peripheral(self, int(i), {"address": address, "name": name, "rssi": rssi, "services": []})
        self.peripherals.append(p)
        return p

    def peripheral(self, key: Union[int, str]) -> Peripheral:
        """A peripheral by number, address, name, or a fragment of a name."""
        if isinstance(key, int):
            return self.peripherals[key]
        wanted = key.replace(":", "").upper()
        for p in self.peripherals:
            if p.address and p.address.replace(":", "").upper() == wanted:
                return p
        for p in self.peripherals:
            if p.name == key:
                return p
        matches = [p for p in self.peripherals if p.name and key in p.name]
        if len(matches) == 1:
            return matches[0]
        raise KeyError(f"no single peripheral {key!r} (matches: {matches})")

    # ---- the radio --------------------------------------------------------

    def set_adapter_present(self, present: bool) -> None:
        self.library.native.PelorinSim_SetAdapterPresent(int(present))

    def clear_faults(self) -> None:
        self.library.native.PelorinSim_ClearFaults()

    def inject_fault(self, fault: str, times: int = 1) -> None:
        """A fault of the radio itself: "scan-raises" or "cancel-raises"."""
        Peripheral(self, -1).inject_fault(fault, times)

    def wait_idle(self, deadline: float = 10.0) -> None:
        """Waits until every event the radio queued has been delivered;
        TimeoutError after `deadline` seconds."""
        if not self.library.native.PelorinSim_WaitIdle(int(deadline * 1000)):
            raise TimeoutError(f"the virtual radio was not idle within {deadline} s")

    async def idle(self, deadline: float = 10.0) -> None:
        """wait_idle, on a worker thread."""
        await self.library.call(self.wait_idle, deadline)


# ---------------------------------------------------------------------------
# Recording
# ---------------------------------------------------------------------------


def _value(data: bytes) -> Dict[str, str]:
    if data and all(32 <= b < 127 for b in data):
        return {"text": data.decode("ascii")}
    return {"hex": data.hex(" ").upper()}


async def record(device: Any, *, values: bool = True, notify_seconds: float = 0.0) -> Dict[str, Any]:
    """A world (a dict, as a world file holds it) of one connected device,
    from any library: its address, name and RSSI, its service table with
    each characteristic's descriptors, with ``values=True`` every readable
    value and descriptor value, and with `notify_seconds` the values each
    notifying characteristic sent for that long with their times."""
    services = []
    any_descriptor = False
    streams: Dict[Tuple[int, int], List[Dict[str, Any]]] = {}
    listened = []
    for s in device.services:
        chars = []
        for c in s.characteristics:
            entry: Dict[str, Any] = {"uuid": short(c.uuid),
                                     "properties": [name for bit, name in PROPERTY_NAMES.items() if c.flags & bit]}
            descriptors = await c.get_descriptors()
            if descriptors:
                any_descriptor = True
                entry["descriptors"] = [short(d.uuid) for d in descriptors]
                if values:
                    found: List[Optional[Dict[str, str]]] = []
                    for d in descriptors:
                        if d.uuid == normalize("2902"):
                            found.append(None)
                            continue
                        try:
                            found.append(_value(await d.read()))
                        except (PelorinError, asyncio.TimeoutError):
                            found.append(None)
                    if any(v is not None for v in found):
                        entry["descriptor_values"] = found
            if values and "read" in c.properties:
                try:
                    entry["value"] = _value(await c.read())
                except (PelorinError, asyncio.TimeoutError):
                    pass
            chars.append(entry)
            if notify_seconds > 0 and c.properties & {"notify", "indicate"}:
                listened.append((s.position, len(chars) - 1, c, entry))
        services.append({"uuid": short(s.uuid), "characteristics": chars})
    if listened:
        start = time.monotonic()

        def listener(key: Tuple[int, int]) -> Any:
            def on_value(_c: Any, data: bytes) -> None:
                streams.setdefault(key, []).append(
                    dict(_value(data), at_ms=int((time.monotonic() - start) * 1000)))
            return on_value

        callbacks = []
        for s_pos, c_pos, c, _ in listened:
            cb = listener((s_pos, c_pos))
            try:
                await c.start_notify(cb)
                callbacks.append((c, cb))
            except PelorinError:
                pass
        await asyncio.sleep(notify_seconds)  # the recording's length, not a wait for an event
        for c, cb in callbacks:
            try:
                await c.stop_notify(cb)
            except PelorinError:
                pass
        for s_pos, c_pos, _, entry in listened:
            if streams.get((s_pos, c_pos)):
                entry["notify"] = {"values": streams[(s_pos, c_pos)]}
    peripheral: Dict[str, Any] = {"address": device.address, "rssi": device.rssi, "services": services}
    if device.name and device.name != "<noname>":
        peripheral["name"] = device.name
    if not any_descriptor and any(c.properties & {"notify", "indicate"} for s in device.services
                                  for c in s.characteristics):
        peripheral["descriptors_listed"] = False
    return {"format": "pelorin-world", "version": "1.1",
            "description": f"recorded from {device.address}", "peripherals": [peripheral]}


def save(world: Dict[str, Any], path: str) -> None:
    """Writes a world dict as a world file."""
    with open(path, "w", encoding="utf-8") as f:
        json.dump(world, f, indent=1)
        f.write("\n")
