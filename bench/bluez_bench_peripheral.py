#!/usr/bin/python3
'''The peripheral side of the benchmarks on real bluetoothd: a GATT
application registered on one adapter (GattManager1.RegisterApplication), so
that a central on another adapter of the same air finds it among that
adapter's services. It does not advertise: whatever advertises the adapter
(the test peripheral) brings centrals to it.

  bluez_bench_peripheral.py ADAPTER CHARACTERISTICS

One service of CHARACTERISTICS readable characteristics, the first of which
also notifies (UUID NOTIFY below). It prints "registered" once bluetoothd has
the application. Then each line "send COUNT INTERVAL_MS" on its standard
input notifies COUNT values, INTERVAL_MS apart (0: back to back, as fast as
bluetoothd takes them), each 12 bytes: CLOCK_MONOTONIC at its send
(nanoseconds, 8 bytes little-endian), then its number (4 bytes); it prints
"sent" once every value is handed to bluetoothd ("not notifying" when nobody
subscribed).'''

import struct
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PROPS = 'org.freedesktop.DBus.Properties'
CHR = 'org.bluez.GattCharacteristic1'
SRV = 'org.bluez.GattService1'
SERVICE = '5e1f0000-9c1a-4b6e-8a8d-3f2c6b5e0000'
NOTIFY = '5e1f0001-9c1a-4b6e-8a8d-3f2c6b5e0000'


def uuid(i):
    return '5e1f%04x-9c1a-4b6e-8a8d-3f2c6b5e0000' % (i + 1)


class App(dbus.service.Object):
    def __init__(self, bus):
        self.chars = []
        dbus.service.Object.__init__(self, bus, '/bench')

    @dbus.service.method('org.freedesktop.DBus.ObjectManager', out_signature='a{oa{sa{sv}}}')
    def GetManagedObjects(self):
        out = {'/bench/s0': {SRV: {'UUID': SERVICE, 'Primary': True}}}
        for c in self.chars:
            out[c.path] = {CHR: {'Service': dbus.ObjectPath('/bench/s0'), 'UUID': c.uuid,
                                 'Flags': dbus.Array(c.flags, signature='s')}}
        return out

    def send(self, count, interval_ms, done):
        c = self.chars[0]
        if not c.notifying:
            done('not notifying')
            return
        if interval_ms == 0:
            for n in range(count):
                c.send(n)
            done('sent')
            return
        left = [count]

        def tick():
            c.send(count - left[0])
            left[0] -= 1
            if left[0] == 0:
                done('sent')
            return left[0] > 0
        GLib.timeout_add(interval_ms, tick)


class Characteristic(dbus.service.Object):
    def __init__(self, bus, app, i):
        self.path = '/bench/s0/c%d' % i
        self.uuid = uuid(i)
        self.flags = ['read', 'notify'] if i == 0 else ['read']
        self.notifying = False
        app.chars.append(self)
        dbus.service.Object.__init__(self, bus, self.path)

    @dbus.service.method(CHR, in_signature='a{sv}', out_signature='ay')
    def ReadValue(self, options):
        return dbus.ByteArray(b'\x00')

    @dbus.service.method(CHR)
    def StartNotify(self):
        self.notifying = True

    @dbus.service.method(CHR)
    def StopNotify(self):
        self.notifying = False

    @dbus.service.signal(PROPS, signature='sa{sv}as')
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def send(self, n):
        value = struct.pack('<QI', time.monotonic_ns(), n)
        self.PropertiesChanged(CHR, {'Value': dbus.ByteArray(value)}, [])


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    loop = GLib.MainLoop()
    app = App(bus)
    for i in range(int(sys.argv[2])):
        Characteristic(bus, app, i)

    def failed(e):
        print('registering failed:', e, flush=True)
        loop.quit()
    def on_input(fd, _condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 3 and words[0] == 'send':
            app.send(int(words[1]), int(words[2]), lambda answer: print(answer, flush=True))
        return True
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
    manager = dbus.Interface(bus.get_object('org.bluez', '/org/bluez/' + sys.argv[1]), 'org.bluez.GattManager1')
    manager.RegisterApplication('/bench', {}, reply_handler=lambda: print('registered', flush=True),
                                error_handler=failed)
    loop.run()


if __name__ == '__main__':
    main()
