'''A private bus with the project's mock BlueZ (tests/bluez/mock/bluez_template.py)
for programs that are not the library: Bleak in bleak_on_mock.py and the
side-by-side benchmark. The process's DBUS_SYSTEM_BUS_ADDRESS points at the
private bus while the world lives.'''

import os
import shutil
import subprocess
import tempfile
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE = os.path.join(HERE, '..', 'mock', 'bluez_template.py')
MOCK = 'org.bluez.Mock'
CCC = '00002902-0000-1000-8000-00805f9b34fb'
USER_DESCRIPTION = '00002901-0000-1000-8000-00805f9b34fb'


def _wait(done, deadline_s, what):
    until = time.monotonic() + deadline_s
    while not done():
        if time.monotonic() > until:
            raise RuntimeError(what)
        time.sleep(0.01)


class MockWorld:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix='pelorin-bleak-')
        conf = os.path.join(self.dir, 'bus.conf')
        with open(conf, 'w') as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    f'<busconfig><type>session</type><listen>unix:path={self.dir}/bus</listen>'
                    '<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n')
        self.daemon = subprocess.Popen(['/usr/bin/dbus-daemon', f'--config-file={conf}', '--nofork',
                                        '--print-address=1'],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        os.environ['DBUS_SYSTEM_BUS_ADDRESS'] = self.address
        self.log = open(os.path.join(self.dir, 'mock.log'), 'w')
        self.mock = subprocess.Popen(['/usr/bin/python3', '-m', 'dbusmock', '--system', '--template', TEMPLATE],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.bus = dbus.bus.BusConnection(self.address)
        _wait(lambda: self.bus.name_has_owner('org.bluez'), 20, 'the mock did not take org.bluez')
        self.control = dbus.Interface(self.bus.get_object('org.bluez', '/'), MOCK)

    def close(self):
        for p in (self.mock, self.daemon):
            p.terminate()
            p.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def calls(self, path, method):
        obj = dbus.Interface(self.bus.get_object('org.bluez', path), 'org.freedesktop.DBus.Mock')
        return len(obj.GetMethodCalls(method))

    def build_peripheral(self, adapter, address, name):
        '''A device with a read/write characteristic, a write-only one (with and
        without response) and a notifying one (with its configuration
        descriptor). Returns their paths.'''
        c = self.control
        dev = str(c.AddDevice(adapter, address, name, dbus.Int16(-50), False))
        c.SetAdvertising(dev, True, name)
        service = str(c.AddService(dev, dbus.UInt32(0x10), '12345678-9abc-def0-1122-334455667788'))
        rw = str(c.AddCharacteristic(service, dbus.UInt32(0x11), '12345678-0000-0000-0000-000000000001',
                                     ['read', 'write'], dbus.ByteArray(b'\x01\x02')))
        wo = str(c.AddCharacteristic(service, dbus.UInt32(0x13), '12345678-0000-0000-0000-000000000002',
                                     ['write-without-response', 'write'], dbus.ByteArray(b'')))
        notify = str(c.AddCharacteristic(service, dbus.UInt32(0x15), '12345678-0000-0000-0000-000000000003',
                                         ['notify'], dbus.ByteArray(b'')))
        c.AddDescriptor(notify, dbus.UInt32(0x17), CCC)
        return {'device': dev, 'rw': rw, 'wo': wo, 'notify': notify}

    def build_described_peripheral(self, adapter, address, name, mtu):
        '''build_peripheral's device, its read/write characteristic with a user
        description descriptor (0x12) holding "RW", and links that reach `mtu`.'''
        paths = self.build_peripheral(adapter, address, name)
        paths['description'] = str(self.control.AddDescriptor(paths['rw'], dbus.UInt32(0x12), USER_DESCRIPTION))
        self.control.SetDescriptorValue(paths['description'], dbus.ByteArray(b'RW'))
        self.control.SetMTU(paths['device'], dbus.UInt16(mtu))
        return paths
