"""A Pelorin64 host in Python (ctypes): a live discovery run of three seconds,
each device printed as it is found.

    python scan.py [LIBRARY] [FILTER]

LIBRARY defaults to Pelorin64.dll in the bin folder beside this one; name
bin\\Pelorin64Sim.dll to use the virtual radio (with PELORIN_SIM_WORLD naming
a world file). FILTER is comma-separated name fragments ("Heart,Thermo").

The callbacks run on the library's threads; ctypes takes the interpreter lock
for them. Keep the callback objects alive for as long as the library may call
them (here: until BLEmanager_free returns).
"""
import ctypes
import os
import sys
import threading

here = os.path.dirname(os.path.abspath(__file__))
path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "bin", "Pelorin64.dll")
fragments = sys.argv[2] if len(sys.argv) > 2 else ""

# Every export is __cdecl, the one calling convention of 64-bit Windows.
lib = ctypes.CDLL(os.path.abspath(path))


class TUE_dev_rec(ctypes.Structure):  # 280 bytes
    _fields_ = [
        ("DevRef", ctypes.c_void_p),
        ("ID", ctypes.c_uint64),
        ("RSSI", ctypes.c_int64),
        ("name", ctypes.c_uint16 * 128),  # UTF-16, to the first zero
    ]


TUEstring = ctypes.c_uint16 * 128
OnNewDevice = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(TUE_dev_rec))
OnDiscoveryEnd = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(TUE_dev_rec), ctypes.c_uint64)

lib.BLEmanager_create.restype = ctypes.c_void_p
lib.BLEmanager_create.argtypes = []
lib.BLEmanager_free.restype = None
lib.BLEmanager_free.argtypes = [ctypes.c_void_p]
lib.BLEmanager_AssignOnNewDeviceFound.argtypes = [ctypes.c_void_p, OnNewDevice]
lib.BLEmanager_AssignOnDiscoveryEnd.argtypes = [ctypes.c_void_p, OnDiscoveryEnd]
lib.BLEmanager_StartDiscoveryLive.restype = ctypes.c_uint64
lib.BLEmanager_StartDiscoveryLive.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, TUEstring]


def text(units):
    n = next((i for i, u in enumerate(units) if u == 0), len(units))
    return b"".join(u.to_bytes(2, "little") for u in units[:n]).decode("utf-16-le", "replace")


found = []
ended = threading.Event()


@OnNewDevice
def on_new_device(ref, d):
    rec = d.contents
    address = ":".join(f"{(rec.ID >> s) & 0xFF:02X}" for s in range(40, -8, -8))
    found.append(address)
    print(f"{address}  {rec.RSSI:4d} dBm  {text(rec.name)}", flush=True)


@OnDiscoveryEnd
def on_discovery_end(ref, d, count):
    ended.set()


manager = lib.BLEmanager_create()
if not manager:
    sys.exit("no Bluetooth adapter (is the radio switched on?)")
lib.BLEmanager_AssignOnNewDeviceFound(manager, on_new_device)
lib.BLEmanager_AssignOnDiscoveryEnd(manager, on_discovery_end)
# A null ref would switch the callbacks off; any non-null value will do.
if not lib.BLEmanager_StartDiscoveryLive(manager, 1, 3000, TUEstring(*map(ord, fragments[:127]))):
    lib.BLEmanager_free(manager)
    sys.exit("the discovery did not start")
ended.wait(10)
lib.BLEmanager_free(manager)
print(f"{len(found)} devices")
