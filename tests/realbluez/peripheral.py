#!/usr/bin/python3
'''The test peripheral on real bluetoothd: a GATT application and an
advertisement registered on one adapter (GattManager1, LEAdvertisingManager1),
served over real ATT to a central on another adapter. Started by
tests/realbluez/peripheral-ctl, which also drives it.

Usage: peripheral.py ADAPTER NAME FIFO

Service FEED:
  FEE1  read                       "hello from NAME"
  FEE2  read, write, write without response; descriptors: user description
        "Writable value" (2901) and presentation format (2904: uint8)
  FEE3  read, notify: a 1-byte counter every 200 ms while subscribed
  FEE4  read, indicate: the same counter, indicated every 200 ms
  FEE5  read, write: 512 bytes (byte i is i % 256)
  FEE6  read, write: every request answered with an ATT error
        (org.bluez.Error.NotPermitted)
  FEE7  read: answered after a delay (2000 ms; command `slow MS`)
  FEE8  read, notify: nothing until `burst N`, then N values back to back,
        each a 4-byte little-endian count going on from the last
Advertisement: NAME, discoverable, service UUID FEED, manufacturer data
FFFF 01 02 03, service data FEED 2A, TX power.

Commands (one a line on FIFO: "ID COMMAND ARG..."; answered on stdout with
"peripheral: ok ID [RESULT]" or "peripheral: error ID WHY"):
  advertise on|off    register or unregister the advertisement
  disconnect          every connected central is disconnected (Device1.Disconnect
                      on this adapter's objects); answers how many
  quit                answers, then exits: bluetoothd drops the application
                      and the advertisement
  burst N             N values on FEE8 as fast as bluetoothd takes them
  slow MS             FEE7's answers take MS milliseconds
  writes UUID         how many writes FEE2 (or another) received, with
                      response or without (bluetoothd does not tell which)
  mtu                 the ATT MTU bluetoothd gave with the last request
  notifying UUID      "yes" or "no"
  value UUID HEX      the value FEE2 (or another) holds from now on
  get UUID            the value it holds, in hex
When bluetoothd starts again, the peripheral registers itself again.
'''

import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PROPS = 'org.freedesktop.DBus.Properties'
CHR = 'org.bluez.GattCharacteristic1'
DSC = 'org.bluez.GattDescriptor1'
SRV = 'org.bluez.GattService1'
TICK_MS = 200

adapter_path = '/org/bluez/' + sys.argv[1]
name = sys.argv[2]
fifo = sys.argv[3]


def uuid(short):
    return '0000%s-0000-1000-8000-00805f9b34fb' % short


def log(*args):
    print('peripheral:', *args, flush=True)


class NotPermitted(dbus.exceptions.DBusException):
    _dbus_error_name = 'org.bluez.Error.NotPermitted'


class App(dbus.service.Object):
    def __init__(self, bus):
        self.chars = []
        dbus.service.Object.__init__(self, bus, '/app')

    @dbus.service.method('org.freedesktop.DBus.ObjectManager', out_signature='a{oa{sa{sv}}}')
    def GetManagedObjects(self):
        out = {'/app/s0': {SRV: {'UUID': uuid('feed'), 'Primary': True}}}
        for c in self.chars:
            out[c.path] = {CHR: {'Service': dbus.ObjectPath('/app/s0'), 'UUID': c.uuid,
                                 'Flags': dbus.Array(c.flags, signature='s')}}
            for d in c.descriptors:
                out[d.path] = {DSC: {'Characteristic': dbus.ObjectPath(c.path), 'UUID': d.uuid,
                                     'Flags': dbus.Array(['read'], signature='s')}}
        return out


class Descriptor(dbus.service.Object):
    def __init__(self, bus, chr, i, short, value):
        self.path, self.uuid, self.value = '%s/d%d' % (chr.path, i), uuid(short), bytes(value)
        chr.descriptors.append(self)
        dbus.service.Object.__init__(self, bus, self.path)

    @dbus.service.method(DSC, in_signature='a{sv}', out_signature='ay')
    def ReadValue(self, options):
        return dbus.ByteArray(self.value[int(options.get('offset', 0)):])


class Characteristic(dbus.service.Object):
    def __init__(self, bus, app, i, short, flags, value):
        self.path, self.uuid, self.short = '/app/s0/c%d' % i, uuid(short), short
        self.flags, self.value, self.notifying = flags, bytes(value), False
        self.descriptors, self.writes = [], 0
        self.failing, self.delay_ms = False, 0
        app.chars.append(self)
        dbus.service.Object.__init__(self, bus, self.path)

    @dbus.service.method(CHR, in_signature='a{sv}', out_signature='ay',
                         async_callbacks=('reply', 'error'))
    def ReadValue(self, options, reply, error):
        if self.failing:
            error(NotPermitted('refused'))
            return
        state['mtu'] = int(options.get('mtu', 0))
        value = dbus.ByteArray(self.value[int(options.get('offset', 0)):])
        if self.delay_ms:
            GLib.timeout_add(self.delay_ms, lambda: reply(value) and False)
        else:
            reply(value)

    @dbus.service.method(CHR, in_signature='aya{sv}')
    def WriteValue(self, value, options):
        if self.failing:
            raise NotPermitted('refused')
        # bluetoothd 5.66 passes no "type": a write with and one without
        # response look the same here.
        self.writes += 1
        state['mtu'] = int(options.get('mtu', 0))
        offset = int(options.get('offset', 0))
        self.value = self.value[:offset] + bytes(value)
        log('write', self.short, bytes(value).hex())

    @dbus.service.method(CHR)
    def StartNotify(self):
        log('start notify', self.short)
        self.notifying = True

    @dbus.service.method(CHR)
    def StopNotify(self):
        log('stop notify', self.short)
        self.notifying = False

    @dbus.service.method(CHR)
    def Confirm(self):
        log('confirmed', self.short)

    @dbus.service.signal(PROPS, signature='sa{sv}as')
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def send(self, value):
        self.value = bytes(value)
        self.PropertiesChanged(CHR, {'Value': dbus.ByteArray(self.value)}, [])


class Advertisement(dbus.service.Object):
    def __init__(self, bus):
        dbus.service.Object.__init__(self, bus, '/adv')

    @dbus.service.method(PROPS, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        # Discoverable: else the flags say "not discoverable" and a scan
        # creates no device for it.
        return {'Type': 'peripheral', 'LocalName': name, 'Discoverable': True,
                'ServiceUUIDs': dbus.Array([uuid('feed')], signature='s'),
                'ManufacturerData': dbus.Dictionary({dbus.UInt16(0xffff): dbus.ByteArray(b'\x01\x02\x03')},
                                                    signature='qv'),
                'ServiceData': dbus.Dictionary({uuid('feed'): dbus.ByteArray(b'\x2a')}, signature='sv'),
                'Includes': dbus.Array(['tx-power'], signature='s')}

    @dbus.service.method('org.bluez.LEAdvertisement1')
    def Release(self):
        log('advertisement released')


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
adapter = bus.get_object('org.bluez', adapter_path, follow_name_owner_changes=True)
loop = GLib.MainLoop()
gatt = dbus.Interface(adapter, 'org.bluez.GattManager1')
advertising = dbus.Interface(adapter, 'org.bluez.LEAdvertisingManager1')

app = App(bus)
chars = {}
for i, (short, flags, value) in enumerate([
        ('fee1', ['read'], b'hello from ' + name.encode()),
        ('fee2', ['read', 'write', 'write-without-response'], b'\x00'),
        ('fee3', ['read', 'notify'], b'\x00'),
        ('fee4', ['read', 'indicate'], b'\x00'),
        ('fee5', ['read', 'write'], bytes(i % 256 for i in range(512))),
        ('fee6', ['read', 'write'], b'\x00'),
        ('fee7', ['read'], b'slow'),
        ('fee8', ['read', 'notify'], b'\x00\x00\x00\x00')]):
    chars[short] = Characteristic(bus, app, i, short, flags, value)
Descriptor(bus, chars['fee2'], 0, '2901', b'Writable value')
Descriptor(bus, chars['fee2'], 1, '2904', bytes([0x04, 0x00, 0x00, 0x27, 0x01, 0x00, 0x00]))
chars['fee6'].failing = True
chars['fee7'].delay_ms = 2000
adv = Advertisement(bus)
burst_next = 0


def fail(what):
    def handler(e):
        log(what, 'FAILED', e)
        loop.quit()
    return handler


def tick():
    for short in ('fee3', 'fee4'):
        c = chars[short]
        if c.notifying:
            c.send(bytes([(c.value[0] + 1) % 256]))
    return True


def connected_devices():
    objects = dbus.Interface(bus.get_object('org.bluez', '/'),
                             'org.freedesktop.DBus.ObjectManager').GetManagedObjects()
    return [path for path, ifaces in objects.items()
            if path.startswith(adapter_path + '/dev_') and ifaces.get('org.bluez.Device1', {}).get('Connected')]


def command(words, done, failed):
    """Does one command; calls done(result) or failed(why), maybe later."""
    global burst_next
    what, args = words[0], words[1:]
    later = {'reply_handler': lambda *_: done(''), 'error_handler': failed}
    if what == 'advertise' and args in (['on'], ['off']):
        want = args == ['on']
        if state['advertising'] == want:
            done('')
            return

        def changed(*_):
            state['advertising'] = want
            done('')
        call = advertising.RegisterAdvertisement if want else advertising.UnregisterAdvertisement
        call('/adv', *([{}] if want else []), reply_handler=changed, error_handler=failed)
    elif what == 'disconnect':
        devices = connected_devices()
        left = [len(devices)]

        def one_done(*_):
            left[0] -= 1
            if left[0] == 0:
                done(str(len(devices)))
        for path in devices:
            dbus.Interface(bus.get_object('org.bluez', path), 'org.bluez.Device1').Disconnect(
                reply_handler=one_done, error_handler=failed)
        if not devices:
            done('0')
    elif what == 'quit':
        done('')
        GLib.idle_add(loop.quit)
    elif what == 'burst':
        c = chars['fee8']
        for _ in range(int(args[0])):
            burst_next += 1
            c.send(burst_next.to_bytes(4, 'little'))
        done('')
    elif what == 'slow':
        chars['fee7'].delay_ms = int(args[0])
        done('')
    elif what == 'writes':
        done(str(chars[args[0].lower()].writes))
    elif what == 'mtu':
        done(str(state['mtu']))
    elif what == 'notifying':
        done('yes' if chars[args[0].lower()].notifying else 'no')
    elif what == 'value':
        chars[args[0].lower()].value = bytes.fromhex(args[1])
        done('')
    elif what == 'get':
        done(chars[args[0].lower()].value.hex())
    else:
        raise ValueError('unknown command')


pending = b''


def on_fifo(fd, condition):
    global pending
    pending += os.read(fd, 4096)
    while b'\n' in pending:
        line, pending = pending.split(b'\n', 1)
        words = line.decode().split()
        if len(words) < 2:
            continue
        tag = words[0]
        try:
            command(words[1:], lambda result, tag=tag: log('ok', tag, result),
                    lambda e, tag=tag: log('error', tag, type(e).__name__, e))
        except Exception as e:  # the test that sent it reads the reason
            log('error', tag, type(e).__name__, e)
    return True


def advertising_registered():
    state['advertising'] = True
    log('advertisement registered')


def register(tries=150):
    """Registers the application and the advertisement with bluetoothd;
    a bluetoothd that has just started may not show the adapter yet: tried
    again every 200 ms."""
    try:
        dbus.Interface(adapter, PROPS).Set('org.bluez.Adapter1', 'Powered', dbus.Boolean(True))
    except dbus.exceptions.DBusException as e:
        if tries == 0:
            log('the adapter did not appear:', e)
            loop.quit()
            return
        GLib.timeout_add(200, lambda: register(tries - 1) and False)
        return
    gatt.RegisterApplication('/app', {}, reply_handler=lambda: log('application registered'),
                             error_handler=fail('application'))
    advertising.RegisterAdvertisement('/adv', {}, reply_handler=advertising_registered,
                                      error_handler=fail('advertisement'))


def bluez_owner(name, old, new):
    # bluetoothd started again: it knows nothing of this peripheral.
    if name == 'org.bluez' and new:
        log('bluetoothd is back')
        for c in chars.values():
            c.notifying = False
        state['advertising'] = False
        GLib.idle_add(lambda: register() and False)
    elif name == 'org.bluez':
        log('bluetoothd went away')


state = {'advertising': False, 'mtu': 0}
fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
GLib.io_add_watch(fd, GLib.IO_IN, on_fifo)
bus.add_signal_receiver(bluez_owner, 'NameOwnerChanged', 'org.freedesktop.DBus', 'org.freedesktop.DBus',
                        '/org/freedesktop/DBus', arg0='org.bluez')
register()
GLib.timeout_add(TICK_MS, tick)
log('running on', adapter_path, 'as', name)
loop.run()
log('gone')
