#!/usr/bin/env python3
"""A Python host that knows nothing of the virtual radio (ctypes, the 22
functions only). Run with PELORIN_SIM_WORLD=tests/world/env_world.json it
finds "Env Device", reads "full" and gets the notified values 03 02 01.

Usage: env_host.py <library file>
"""
import ctypes
import sys
import threading

lib = ctypes.CDLL(sys.argv[1])
VP, U8P = ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint8)


class DevRec(ctypes.Structure):
    _fields_ = [("DevRef", VP), ("ID", ctypes.c_uint64), ("RSSI", ctypes.c_int64), ("name", ctypes.c_uint16 * 128)]


ON_DEVICE = ctypes.CFUNCTYPE(None, VP, ctypes.POINTER(DevRec))
ON_VALUE = ctypes.CFUNCTYPE(None, VP, ctypes.c_uint16, ctypes.c_uint8, U8P, ctypes.c_uint64)
for name, res, args in [("BLEmanager_create", VP, []), ("BLEmanager_free", None, [VP]),
                        ("BLEmanager_AssignOnNewDeviceFound", None, [VP, ON_DEVICE]),
                        ("BLEmanager_StartDiscoveryLive", ctypes.c_uint64, [VP, VP, ctypes.c_uint32, ctypes.c_uint16 * 128]),
                        ("BLEmanager_StopDiscovery", ctypes.c_uint64, [VP]),
                        ("BLEdevice_AssignOnRead", None, [VP, ON_VALUE]),
                        ("BLEdevice_AssignOnNotify", None, [VP, ON_VALUE]),
                        ("BLEdevice_Connect", ctypes.c_uint64, [VP, VP]),
                        ("BLEdevice_Read", ctypes.c_uint64, [VP, ctypes.c_uint16]),
                        ("BLEdevice_Subscribe", ctypes.c_uint64, [VP, ctypes.c_uint16])]:
    getattr(lib, name).restype, getattr(lib, name).argtypes = res, args

cond = threading.Condition()
state = {"device": None, "read": None, "notified": []}


def wait(check):
    with cond:
        return cond.wait_for(check, timeout=5)


@ON_DEVICE
def on_device(ref, d):
    with cond:
        name = "".join(chr(u) for u in d.contents.name if u).split("\0")[0]
        if state["device"] is None and name.startswith("Env"):
            state["device"] = d.contents.DevRef
        cond.notify_all()


@ON_VALUE
def on_read(ref, sc, status, value, count):
    with cond:
        state["read"] = bytes(value[:count]) if status == 0 else b"?"
        cond.notify_all()


@ON_VALUE
def on_notify(ref, sc, status, value, count):
    with cond:
        state["notified"].append(bytes(value[:count]))
        cond.notify_all()


manager = lib.BLEmanager_create()
assert manager, "no manager"
lib.BLEmanager_AssignOnNewDeviceFound(manager, on_device)
no_filter = (ctypes.c_uint16 * 128)()
lib.BLEmanager_StartDiscoveryLive(manager, ctypes.c_void_p(1), 3000, no_filter)  # a null ref gets no reports
found = wait(lambda: state["device"] is not None)
lib.BLEmanager_StopDiscovery(manager)
ok = found
if ok:
    device = state["device"]
    lib.BLEdevice_AssignOnRead(device, on_read)
    lib.BLEdevice_AssignOnNotify(device, on_notify)
    ok = lib.BLEdevice_Connect(device, ctypes.c_void_p(1)) == 1
    ok = ok and lib.BLEdevice_Read(device, 0x0000) == 1 and wait(lambda: state["read"] is not None)
    ok = ok and state["read"] == b"full"
    ok = ok and lib.BLEdevice_Subscribe(device, 0x0000) == 1 and wait(lambda: len(state["notified"]) >= 3)
    ok = ok and state["notified"][:3] == [b"\x03", b"\x02", b"\x01"]
print(f"read {state['read']!r}, notified {[v.hex() for v in state['notified']]}")
lib.BLEmanager_free(manager)
print("ok" if ok else "FAILED")
sys.exit(0 if ok else 1)
