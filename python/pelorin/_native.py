"""The library as ctypes sees it: records, callback types, prototypes, and
where the shipped libraries are found.

Nothing here touches an event loop. The callback objects made here are
module-wide and never freed, so the library can never call into a function
object that Python has collected.
"""

from __future__ import annotations

import ctypes
import os
import struct
import sys
import threading
from ctypes import POINTER, c_char_p, c_int, c_int32, c_size_t, c_uint8, c_uint16, c_uint32, c_uint64, c_void_p
from typing import Any, Dict, List, Tuple

from .errors import LibraryError

VP = c_void_p
U8P = POINTER(c_uint8)
TUEstring = c_uint16 * 128


class GUID(ctypes.Structure):
    """TGUID: a 128-bit UUID in the layout of the Windows GUID structure."""

    _fields_ = [("D1", c_uint32), ("D2", c_uint16), ("D3", c_uint16), ("D4", c_uint8 * 8)]


class DevRec(ctypes.Structure):
    """TUE_dev_rec, 280 bytes."""

    _fields_ = [("DevRef", VP), ("ID", c_uint64), ("RSSI", ctypes.c_int64), ("name", TUEstring)]


class CharItem(ctypes.Structure):
    """TCharacteristicListItem, 280 bytes."""

    _fields_ = [("Descriptor", c_uint64), ("CharacteristicName", TUEstring), ("CharGUID", GUID)]


class ServiceItem(ctypes.Structure):
    """TServiceListItem, 280 bytes."""

    _fields_ = [("ServiceName", TUEstring), ("servUUID", GUID), ("Characteristics", VP)]


class DescItem(ctypes.Structure):
    """TDescriptorListItem, 272 bytes."""

    _fields_ = [("DescriptorName", TUEstring), ("DescGUID", GUID)]


for _record, _size in ((GUID, 16), (DevRec, 280), (CharItem, 280), (ServiceItem, 280), (DescItem, 272)):
    assert ctypes.sizeof(_record) == _size, _record.__name__

# Callback types. Pointers are taken as plain integers: the handlers copy
# what they need with string_at, which is cheaper than ctypes records.
ON_NEW_DEVICE = ctypes.CFUNCTYPE(None, VP, VP)
ON_DISCOVERY_END = ctypes.CFUNCTYPE(None, VP, VP, c_uint64)
ON_LINK = ctypes.CFUNCTYPE(None, VP)
ON_SERVICES = ctypes.CFUNCTYPE(None, VP, VP)
ON_VALUE = ctypes.CFUNCTYPE(None, VP, c_uint16, c_uint8, VP, c_uint64)
ON_STATUS = ctypes.CFUNCTYPE(None, VP, c_uint16, c_uint8)
ON_ADVERTISEMENT = ctypes.CFUNCTYPE(None, VP, VP, VP)
ON_DESCRIPTOR_READ = ctypes.CFUNCTYPE(None, VP, c_uint16, c_uint64, c_uint8, VP, c_uint64)
ON_DESCRIPTOR_WRITE = ctypes.CFUNCTYPE(None, VP, c_uint16, c_uint64, c_uint8)

B = c_uint64  # Boolean results: exactly 0 or 1

_CORE: List[Tuple[str, Any, List[Any]]] = [
    ("BLEmanager_create", VP, []),
    ("BLEmanager_free", None, [VP]),
    ("BLEmanager_AssignOnNewDeviceFound", None, [VP, ON_NEW_DEVICE]),
    ("BLEmanager_AssignOnDiscoveryEnd", None, [VP, ON_DISCOVERY_END]),
    ("BLEmanager_StartDiscoveryLive", B, [VP, VP, c_uint32, VP]),
    ("BLEmanager_StartDiscoveryInBackground", B, [VP, VP, c_uint32, VP]),
    ("BLEmanager_StopDiscovery", B, [VP]),
    ("BLEdevice_AssignOnConnect", None, [VP, ON_LINK]),
    ("BLEdevice_AssignOnDisconnect", None, [VP, ON_LINK]),
    ("BLEdevice_AssignOnServicesDiscovered", None, [VP, ON_SERVICES]),
    ("BLEdevice_AssignOnRead", None, [VP, ON_VALUE]),
    ("BLEdevice_AssignOnNotify", None, [VP, ON_VALUE]),
    ("BLEdevice_AssignOnWrite", None, [VP, ON_STATUS]),
    ("BLEdevice_AssignOnSubscribe", None, [VP, ON_STATUS]),
    ("BLEdevice_AssignOnUnsubscribe", None, [VP, ON_STATUS]),
    ("BLEdevice_Connect", B, [VP, VP]),
    ("BLEdevice_Disconnect", B, [VP]),
    ("BLEdevice_IsConnected", B, [VP]),
    ("BLEdevice_Read", B, [VP, c_uint16]),
    ("BLEdevice_Write", B, [VP, c_uint16, c_char_p, c_uint64]),
    ("BLEdevice_Subscribe", B, [VP, c_uint16]),
    ("BLEdevice_Unsubscribe", B, [VP, c_uint16]),
]

_EXTENSIONS: List[Tuple[str, Any, List[Any]]] = [
    ("BLEmanager_AssignOnAdvertisement", None, [VP, ON_ADVERTISEMENT]),
    ("BLEmanager_SetServiceFilter", B, [VP, POINTER(GUID), c_uint64]),
    ("BLEdevice_GetMTU", c_uint64, [VP]),
    ("BLEdevice_WriteWithoutResponse", B, [VP, c_uint16, c_char_p, c_uint64]),
    ("BLEdevice_WriteWithResponse", B, [VP, c_uint16, c_char_p, c_uint64]),
    ("BLEdevice_AssignOnDescriptorRead", None, [VP, ON_DESCRIPTOR_READ]),
    ("BLEdevice_AssignOnDescriptorWrite", None, [VP, ON_DESCRIPTOR_WRITE]),
    ("BLEdevice_GetDescriptors", VP, [VP, c_uint16]),
    ("BLEdevice_ReadDescriptor", B, [VP, c_uint16, c_uint64]),
    ("BLEdevice_WriteDescriptor", B, [VP, c_uint16, c_uint64, c_char_p, c_uint64]),
]

_SIM: List[Tuple[str, Any, List[Any]]] = [
    ("PelorinSim_Reset", None, []),
    ("PelorinSim_LoadDemoWorld", None, []),
    ("PelorinSim_SetAdapterPresent", None, [c_int]),
    ("PelorinSim_PlatformExists", c_int, []),
    ("PelorinSim_WaitIdle", c_int, [c_uint32]),
    ("PelorinSim_LoadWorldFile", c_int, [c_char_p]),
    ("PelorinSim_LoadWorldText", c_int, [c_char_p]),
    ("PelorinSim_LastError", c_char_p, []),
    ("PelorinSim_AddPeripheral", c_int, [c_char_p, c_char_p, c_int32, c_uint32]),
    ("PelorinSim_SetName", c_int, [c_int, c_char_p]),
    ("PelorinSim_SetRssi", c_int, [c_int, c_int32]),
    ("PelorinSim_Advertise", c_int, [c_int]),
    ("PelorinSim_AdvertiseBurst", c_int, [c_int, c_uint32]),
    ("PelorinSim_SetAdvertising", c_int, [c_int, c_int]),
    ("PelorinSim_AddService", c_int, [c_int, c_char_p]),
    ("PelorinSim_AddCharacteristic", c_int, [c_int, c_int, c_char_p, c_uint32, c_int]),
    ("PelorinSim_AddDescriptor", c_int, [c_int, c_int, c_int, c_char_p, c_char_p, c_size_t]),
    ("PelorinSim_GetDescriptorValue", c_int, [c_int, c_int, c_int, c_int, c_void_p, c_size_t]),
    ("PelorinSim_DescriptorWriteCount", c_int, [c_int, c_int, c_int, c_int]),
    ("PelorinSim_SetValue", c_int, [c_int, c_int, c_int, c_char_p, c_size_t]),
    ("PelorinSim_SetEcho", c_int, [c_int, c_int, c_int, c_int, c_int]),
    ("PelorinSim_Notify", c_int, [c_int, c_int, c_int, c_char_p, c_size_t]),
    ("PelorinSim_NotifySequence", c_int, [c_int, c_int, c_int, c_uint32, c_uint32]),
    ("PelorinSim_GetValue", c_int, [c_int, c_int, c_int, c_void_p, c_size_t]),
    ("PelorinSim_WriteCount", c_int, [c_int, c_int, c_int, c_int]),
    ("PelorinSim_IsSubscribed", c_int, [c_int, c_int, c_int]),
    ("PelorinSim_IsLinked", c_int, [c_int]),
    ("PelorinSim_DropLink", c_int, [c_int]),
    ("PelorinSim_RestoreLink", c_int, [c_int]),
    ("PelorinSim_InjectFault", c_int, [c_int, c_int, c_int, c_int]),
    ("PelorinSim_ClearFaults", None, []),
    ("PelorinSim_SetAdvertisementData", c_int, [c_int, c_char_p, c_size_t, c_int]),
    ("PelorinSim_SetScanResponse", c_int, [c_int, c_char_p, c_size_t]),
    ("PelorinSim_AdvertiseData", c_int, [c_int, c_char_p, c_size_t, c_int]),
    ("PelorinSim_SetMTU", c_int, [c_int, c_uint32]),
]

if sys.platform == "win32":
    LIBRARY_NAMES = ("Pelorin64.dll", "Pelorin64Sim.dll")
else:
    LIBRARY_NAMES = ("libPelorin64.so", "libPelorin64Sim.so")

#: Where the wheel puts its libraries.
BUNDLED_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_lib")


def library_path(sim: bool = False) -> str:
    """The file of the library a process uses when it names none.

    PELORIN_SIM_LIBRARY (the virtual radio) or PELORIN_LIBRARY (the real
    radio) when set; else the library shipped inside the package; else the
    one in PELORIN_LIBRARY_DIR.
    """
    named = os.environ.get("PELORIN_SIM_LIBRARY" if sim else "PELORIN_LIBRARY")
    if named:
        return named
    name = LIBRARY_NAMES[1 if sim else 0]
    candidates = [os.path.join(BUNDLED_DIR, name)]
    folder = os.environ.get("PELORIN_LIBRARY_DIR")
    if folder:
        candidates.append(os.path.join(folder, name))
    for path in candidates:
        if os.path.isfile(path):
            return path
    raise LibraryError(f"{name} is not shipped in this package (looked in {', '.join(candidates)}); "
                       f"name one with pelorin.load_library(path) or "
                       f"{'PELORIN_SIM_LIBRARY' if sim else 'PELORIN_LIBRARY'}")


class NativeLibrary:
    """One loaded library file with its prototypes declared."""

    def __init__(self, path: str) -> None:
        self.path = os.path.abspath(path)
        try:
            self.dll = ctypes.CDLL(self.path)
        except OSError as e:
            raise LibraryError(f"cannot load {self.path}: {e}") from e
        self.extensions = True
        for name, restype, argtypes in _CORE:
            self._declare(name, restype, argtypes, required=True)
        for name, restype, argtypes in _EXTENSIONS:
            if not self._declare(name, restype, argtypes, required=False):
                self.extensions = False
        self.is_sim = all(self._declare(n, r, a, required=False) for n, r, a in _SIM)

    def _declare(self, name: str, restype: Any, argtypes: Any, required: bool) -> bool:
        try:
            function = getattr(self.dll, name)
        except AttributeError:
            if required:
                raise LibraryError(f"{self.path} does not export {name}") from None
            return False
        function.restype = restype
        function.argtypes = argtypes
        setattr(self, name, function)
        return True

    def has(self, name: str) -> bool:
        return hasattr(self, name)

    def __getattr__(self, name: str) -> Any:
        # Only for names that were not declared (the exports are set as
        # attributes): a library without an extension lacks it.
        raise AttributeError(f"{self.path} does not export {name}")


def text_of(raw: bytes) -> str:
    """A TUEstring's text: the UTF-16 units up to the first zero unit."""
    return raw.decode("utf-16-le", "replace").partition("\0")[0]


def uestring(text: str) -> Any:
    """A 128-unit TUEstring holding `text` (at most 127 units)."""
    units = text.encode("utf-16-le")
    if len(units) > 254:
        raise ValueError(f"a name filter holds at most 127 UTF-16 units: {text!r}")
    buffer = TUEstring()
    ctypes.memmove(buffer, units, len(units))
    return buffer


_GUID_LAYOUT = struct.Struct("<IHH8s")


def uuid_of_guid_bytes(raw: bytes) -> str:
    """The lower-case 36-character form of a TGUID's 16 bytes."""
    d1, d2, d3, d4 = _GUID_LAYOUT.unpack(raw)
    tail = d4.hex()
    return f"{d1:08x}-{d2:04x}-{d3:04x}-{tail[:4]}-{tail[4:]}"


def guid_of_uuid(text: str) -> GUID:
    """A TGUID of a UUID in its 36-character form."""
    hexdigits = text.replace("-", "")
    raw = bytes.fromhex(hexdigits)
    g = GUID()
    g.D1, g.D2, g.D3 = int.from_bytes(raw[0:4], "big"), int.from_bytes(raw[4:6], "big"), int.from_bytes(raw[6:8], "big")
    for i in range(8):
        g.D4[i] = raw[8 + i]
    return g


def array_count(address: int) -> int:
    """The element count of a library-owned array (at offset -8); 0 for null."""
    if not address:
        return 0
    return ctypes.c_int64.from_address(address - 8).value


_lock = threading.Lock()
_loaded: Dict[str, NativeLibrary] = {}


def load_native(path: str) -> NativeLibrary:
    """The NativeLibrary of a file, loaded once per process."""
    key = os.path.realpath(path)
    with _lock:
        native = _loaded.get(key)
        if native is None:
            native = NativeLibrary(path)
            _loaded[key] = native
        return native
