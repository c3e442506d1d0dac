'''A BlueZ stand-in for the back end's tests, loaded by python3-dbusmock.

It serves org.bluez on the (private) system bus with an object manager at /,
and org.bluez.Mock methods on / with which a test builds its world and drives
it: adapters, devices and their advertisements, GATT services,
characteristics and descriptors, connection behaviour, the ATT MTU a link
reaches, failing calls, notification bursts, and the writes the device
received.
'''

import time

import dbus
import dbus.service
from gi.repository import GLib

from dbusmock import OBJECT_MANAGER_IFACE, mockobject

BUS_NAME = 'org.bluez'
MAIN_OBJ = '/'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MOCK_IFACE = 'org.bluez.Mock'
ADAPTER_IFACE = 'org.bluez.Adapter1'
DEVICE_IFACE = 'org.bluez.Device1'
SERVICE_IFACE = 'org.bluez.GattService1'
CHAR_IFACE = 'org.bluez.GattCharacteristic1'
DESC_IFACE = 'org.bluez.GattDescriptor1'
PROPS_IFACE = 'org.freedesktop.DBus.Properties'

# (object path, method name) -> [error name, remaining count]
FAILURES = {}


def load(mock, _parameters):
    mock.connect_modes = {}


def _objects():
    return mockobject.objects


def _manager():
    return mockobject.objects['/']


def _maybe_fail(path, method):
    '''Raises the failure armed for `method` on `path` or on an object above it.'''
    path = str(path)
    while path:
        entry = FAILURES.get((path, method))
        if entry and entry[1] > 0:
            entry[1] -= 1
            raise dbus.exceptions.DBusException(f'{method} fails as the test asked', name=entry[0])
        path = path.rsplit('/', 1)[0]


def _changed(obj, iface, props):
    for name, value in props.items():
        obj.props[iface][name] = value
    obj.EmitSignal(PROPS_IFACE, 'PropertiesChanged', 'sa{sv}as',
                   [iface, dbus.Dictionary(props, signature='sv'), dbus.Array([], signature='s')])


def _announce(path, iface):
    obj = _objects()[path]
    _manager().EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                          [dbus.ObjectPath(path), {iface: obj.props[iface]}])


def _bytes(values):
    return dbus.Array([dbus.Byte(int(b)) for b in values], signature='y', variant_level=1)


# --- org.bluez.Adapter1 ---
#
# Discovery sessions are per D-Bus client, as in BlueZ's adapter.c: a
# client's StartDiscovery joins the running scan, its StopDiscovery (or its
# leaving the bus) ends only its own session, and the adapter scans while any
# session is left. Each client has its own filter; the filters of the
# clients with a session decide what is signalled (see _advertise).

def _watch_client(adapter, sender):
    def gone(owner):
        if owner == '' and sender in adapter.sessions:
            _end_session(adapter, sender)
    try:
        adapter.watches[sender] = dbus.SystemBus().watch_name_owner(sender, gone)
    except dbus.exceptions.DBusException:
        pass


def _end_session(adapter, sender):
    adapter.sessions.discard(sender)
    watch = adapter.watches.pop(sender, None)
    if watch is not None:
        watch.cancel()
    if adapter.sessions:
        return
    _changed(adapter, ADAPTER_IFACE, {'Discovering': dbus.Boolean(False, variant_level=1)})
    _discovery_stopped(adapter)


@dbus.service.method(ADAPTER_IFACE, in_signature='', out_signature='', sender_keyword='sender')
def adapter_start_discovery(adapter, sender=None):
    _log_call(adapter, 'StartDiscovery', [])
    _maybe_fail(adapter.path, 'StartDiscovery')
    if sender in adapter.sessions:
        raise dbus.exceptions.DBusException('Operation already in progress', name='org.bluez.Error.InProgress')
    first = not adapter.sessions
    adapter.sessions.add(sender)
    _watch_client(adapter, sender)
    if not first:
        return
    _changed(adapter, ADAPTER_IFACE, {'Discovering': dbus.Boolean(True, variant_level=1)})
    # Devices that keep advertising are heard as soon as the scan starts
    # (those BlueZ forgot arrive anew), then those of the scan script, in its
    # order.
    for path in [p for p in FORGOTTEN if p.startswith(adapter.path + '/')]:
        if FORGOTTEN[path]['attrs'].get('advertising', False):
            _restore_device(FORGOTTEN.pop(path))
    for path, obj in list(_objects().items()):
        if path.startswith(adapter.path + '/') and getattr(obj, 'advertising', False):
            _advertise(obj, getattr(obj, 'last_rssi', -60))
    for path in getattr(adapter, 'scan_script', []):
        obj = _objects().get(path)
        if obj is not None:
            _advertise(obj, getattr(obj, 'last_rssi', -60))


@dbus.service.method(ADAPTER_IFACE, in_signature='', out_signature='', sender_keyword='sender')
def adapter_stop_discovery(adapter, sender=None):
    _log_call(adapter, 'StopDiscovery', [])
    _maybe_fail(adapter.path, 'StopDiscovery')
    if sender not in adapter.sessions:
        raise dbus.exceptions.DBusException('No discovery started', name='org.bluez.Error.Failed')
    _end_session(adapter, sender)


@dbus.service.method(ADAPTER_IFACE, in_signature='a{sv}', out_signature='', sender_keyword='sender')
def adapter_set_discovery_filter(adapter, discovery_filter, sender=None):
    _log_call(adapter, 'SetDiscoveryFilter', [discovery_filter])
    _maybe_fail(adapter.path, 'SetDiscoveryFilter')
    rssi = discovery_filter.get('RSSI')
    if rssi is not None and not -127 <= int(rssi) <= 20:
        raise dbus.exceptions.DBusException('Invalid arguments in method call', name='org.bluez.Error.InvalidArguments')
    if discovery_filter:
        adapter.filters[sender] = dict(discovery_filter)
    else:
        adapter.filters.pop(sender, None)
    adapter.discovery_filter = dict(discovery_filter)


def _active_filters(adapter):
    return [adapter.filters[s] for s in adapter.sessions if s in adapter.filters]


def _discovery_stopped(adapter):
    '''The last session ended: RSSI becomes invalid on every device, and
    temporary devices that are not connectable go.'''
    for path, obj in list(_objects().items()):
        if path.startswith(adapter.path + '/') and DEVICE_IFACE in obj.props:
            if getattr(obj, 'temporary', False) and not getattr(obj, 'connectable', True):
                _forget_device(obj)
                continue
            if obj.props[DEVICE_IFACE].pop('RSSI', None) is not None:
                obj.EmitSignal(PROPS_IFACE, 'PropertiesChanged', 'sa{sv}as',
                               [DEVICE_IFACE, dbus.Dictionary({}, signature='sv'),
                                dbus.Array(['RSSI'], signature='s')])


# --- org.bluez.Device1 ---

def _resolve(device):
    if device.props[DEVICE_IFACE]['Connected']:
        _changed(device, DEVICE_IFACE, {'ServicesResolved': dbus.Boolean(True, variant_level=1)})
    return False


def device_connect(device):
    _maybe_fail(device.path, 'Connect')
    mode, delay = _manager().connect_modes.get(device.path, ('resolve', 0))
    if mode.startswith('fail:'):
        raise dbus.exceptions.DBusException('connection failed', name=mode[5:])
    if device.props[DEVICE_IFACE]['Connected']:
        return
    _changed(device, DEVICE_IFACE, {'Connected': dbus.Boolean(True, variant_level=1)})
    _link_up_mtu(device)
    if mode == 'resolve':
        _resolve(device)
    elif mode == 'late':
        GLib.timeout_add(delay, _resolve, device)


# The ATT MTU: each characteristic's MTU property (BlueZ 5.62 and later)
# tells that of the device's link. On a device's first link BlueZ makes the
# GATT objects after the MTU exchange, with its MTU. It keeps them when the
# link goes down and, when a link comes up again, signals no new MTU (real
# bluetoothd 5.66: no MTU signal in three reconnects); a Get answers it. An
# exchange on the open link is signalled on every characteristic; without a
# link it answers the default, 23, and signals nothing.

DEFAULT_MTU = 23


def _characteristics_of(device):
    return [obj for path, obj in sorted(_objects().items())
            if path.startswith(device.path + '/') and CHAR_IFACE in obj.props]


def _link_mtu(device):
    if not device.props[DEVICE_IFACE]['Connected']:
        return DEFAULT_MTU
    return getattr(device, 'mtu', DEFAULT_MTU)


def _exchange_mtu(device, signal=True):
    mtu = _link_mtu(device)
    for char in _characteristics_of(device):
        if int(char.props[CHAR_IFACE]['MTU']) == mtu:
            continue
        if signal:
            _changed(char, CHAR_IFACE, {'MTU': dbus.UInt16(mtu, variant_level=1)})
        else:
            char.props[CHAR_IFACE]['MTU'] = dbus.UInt16(mtu, variant_level=1)


def _link_up_mtu(device):
    # A device's first link: BlueZ makes its GATT objects after the exchange,
    # so they come with the MTU (signalled here, the objects being there
    # already). A later link under the kept objects: not signalled.
    _exchange_mtu(device, signal=not getattr(device, 'linked_before', False))
    device.linked_before = True


def _drop_link(device):
    _seen(device)
    for path, obj in _objects().items():
        if path.startswith(device.path + '/') and CHAR_IFACE in obj.props:
            obj.props[CHAR_IFACE]['Notifying'] = dbus.Boolean(False, variant_level=1)
            obj.props[CHAR_IFACE]['MTU'] = dbus.UInt16(DEFAULT_MTU, variant_level=1)
            # A device without a bond forgets its subscriptions with the link.
            _set_configuration(obj, b'\x00\x00')
    _changed(device, DEVICE_IFACE, {'Connected': dbus.Boolean(False, variant_level=1),
                                    'ServicesResolved': dbus.Boolean(False, variant_level=1)})


def device_disconnect(device):
    _maybe_fail(device.path, 'Disconnect')
    # BlueZ answers a Disconnect of a device without a link with success.
    if device.props[DEVICE_IFACE]['Connected']:
        _drop_link(device)


# --- org.bluez.GattCharacteristic1 ---
#
# A characteristic's Value property is BlueZ's copy: it changes with reads
# and notifications only. What the device itself holds (what the next read
# returns, and where writes go) is `held`. A read or a write request takes
# `latency_ms` (0: answered after the calls already received); while one is
# under way a second read (or write) of the characteristic fails InProgress,
# as in BlueZ's gatt-client. A write command is answered at once.

def _device_path(path):
    return '/'.join(str(path).split('/')[:5])


def _require_connected(obj):
    device = _objects().get(_device_path(obj.path))
    if device is None or not device.props[DEVICE_IFACE]['Connected']:
        raise dbus.exceptions.DBusException('Not connected', name='org.bluez.Error.Failed')


def _in_progress():
    return dbus.exceptions.DBusException('In Progress', name='org.bluez.Error.InProgress')


def _later(obj, fn):
    def once():
        fn()
        return False
    # A time-out source, not an idle one: a client that keeps calling would
    # starve an idle source for as long as it calls.
    GLib.timeout_add(getattr(obj, 'latency_ms', 0), once)


def _log_call(obj, method, args):
    obj.log(method + ' ' + repr(args))
    obj.call_log.append((int(time.time()), str(method), args))


def _install(obj, iface, name, func):
    '''Puts `func` (a dbus.service.method) in place of `name`, bypassing
    dbusmock's synchronous method wrapper.'''
    obj.methods.setdefault(iface, {})[name] = (func._dbus_in_signature, func._dbus_out_signature, '', func)


@dbus.service.method(CHAR_IFACE, in_signature='a{sv}', out_signature='ay', async_callbacks=('reply', 'error'))
def char_read_value(char, options, reply, error):
    _log_call(char, 'ReadValue', [options])
    _maybe_fail(char.path, 'ReadValue')
    _require_connected(char)
    if char.reading:
        raise _in_progress()
    char.reading = True

    def finish():
        char.reading = False
        try:
            _require_connected(char)
        except dbus.exceptions.DBusException as e:
            error(e)
            return
        value = char.held
        # BlueZ announces the value it read as a change of Value before it answers.
        _changed(char, CHAR_IFACE, {'Value': _bytes(value)})
        reply(dbus.Array(value, signature='y'))

    _later(char, finish)


def _received(char, value, kind):
    char.writes.append((bytes(value), kind))
    char.held = bytes(value)
    echo = _objects().get(getattr(char, 'echo_to', ''))
    if echo is not None and echo.props[CHAR_IFACE]['Notifying']:
        _changed(echo, CHAR_IFACE, {'Value': _bytes(value)})


@dbus.service.method(CHAR_IFACE, in_signature='aya{sv}', out_signature='', async_callbacks=('reply', 'error'))
def char_write_value(char, value, options, reply, error):
    _log_call(char, 'WriteValue', [value, options])
    _maybe_fail(char.path, 'WriteValue')
    _require_connected(char)
    if char.writing:
        raise _in_progress()
    kind = str(options.get('type', ''))
    if kind == 'command':
        _received(char, value, kind)
        reply()
        return
    char.writing = True

    def finish():
        char.writing = False
        try:
            _require_connected(char)
        except dbus.exceptions.DBusException as e:
            error(e)
            return
        _received(char, value, kind)
        reply()

    _later(char, finish)


def _set_configuration(char, value):
    '''What BlueZ writes to the characteristic's configuration descriptor:
    the device holds it.'''
    for path, obj in _objects().items():
        if (path.startswith(char.path + '/') and DESC_IFACE in obj.props and
                str(obj.props[DESC_IFACE]['UUID']).lower() == CCC_UUID):
            obj.held = bytes(value)


def char_start_notify(char):
    _maybe_fail(char.path, 'StartNotify')
    _require_connected(char)
    flags = {str(f) for f in char.props[CHAR_IFACE]['Flags']}
    if not {'notify', 'indicate'} & flags:
        raise dbus.exceptions.DBusException('Operation is not supported', name='org.bluez.Error.NotSupported')
    # Notifications when the characteristic has them, else indications.
    _set_configuration(char, b'\x01\x00' if 'notify' in flags else b'\x02\x00')
    if not char.props[CHAR_IFACE]['Notifying']:
        _changed(char, CHAR_IFACE, {'Notifying': dbus.Boolean(True, variant_level=1)})
    script = getattr(char, 'on_subscribe', None)
    if script is not None:
        _start_sending(char, *script)


def _start_sending(char, first, count, interval_ms):
    '''Sends first, first+1, ... (4 bytes, little-endian) while notifying:
    `count` values (0: until notifying ends), all at once after StartNotify
    has answered (interval 0) or one every interval_ms. A new start ends the
    values of the one before.'''
    char.sending = getattr(char, 'sending', 0) + 1
    generation = char.sending
    state = {'next': first, 'left': count}

    def send():
        while (char.sending == generation and char.props[CHAR_IFACE]['Notifying'] and
               (count == 0 or state['left'] > 0)):
            char.held = int(state['next'] & 0xFFFFFFFF).to_bytes(4, 'little')
            _changed(char, CHAR_IFACE, {'Value': _bytes(char.held)})
            state['next'] += 1
            state['left'] -= 1
            if interval_ms:
                return True
        return False

    if interval_ms:
        GLib.timeout_add(interval_ms, send)
    else:
        GLib.idle_add(send)


def char_stop_notify(char):
    _maybe_fail(char.path, 'StopNotify')
    if not char.props[CHAR_IFACE]['Notifying']:
        raise dbus.exceptions.DBusException('No notify session started', name='org.bluez.Error.Failed')
    _set_configuration(char, b'\x00\x00')
    _changed(char, CHAR_IFACE, {'Notifying': dbus.Boolean(False, variant_level=1)})


# --- org.bluez.GattDescriptor1 ---
#
# As in BlueZ's gatt-client: a descriptor's Value is BlueZ's copy, set by
# reads only (absent until the first); the device's own value is `held` (for
# a configuration descriptor, what StartNotify and StopNotify wrote). A
# second read (or write) while one is under way fails InProgress, requests
# without a link fail "Not connected", and BlueZ refuses every write of a
# Client Characteristic Configuration descriptor (NotPermitted): it owns
# that one, through StartNotify and StopNotify.

CCC_UUID = '00002902-0000-1000-8000-00805f9b34fb'


@dbus.service.method(DESC_IFACE, in_signature='a{sv}', out_signature='ay', async_callbacks=('reply', 'error'))
def desc_read_value(desc, options, reply, error):
    _log_call(desc, 'ReadValue', [options])
    _maybe_fail(desc.path, 'ReadValue')
    _require_connected(desc)
    if desc.reading:
        raise _in_progress()
    desc.reading = True

    def finish():
        desc.reading = False
        try:
            _require_connected(desc)
        except dbus.exceptions.DBusException as e:
            error(e)
            return
        value = desc.held
        _changed(desc, DESC_IFACE, {'Value': _bytes(value)})
        reply(dbus.Array(value, signature='y'))

    _later(desc, finish)


@dbus.service.method(DESC_IFACE, in_signature='aya{sv}', out_signature='', async_callbacks=('reply', 'error'))
def desc_write_value(desc, value, options, reply, error):
    _log_call(desc, 'WriteValue', [value, options])
    _maybe_fail(desc.path, 'WriteValue')
    _require_connected(desc)
    if desc.writing:
        raise _in_progress()
    if str(desc.props[DESC_IFACE]['UUID']).lower() == CCC_UUID:
        raise dbus.exceptions.DBusException('Write not permitted', name='org.bluez.Error.NotPermitted')
    desc.writing = True

    def finish():
        desc.writing = False
        try:
            _require_connected(desc)
        except dbus.exceptions.DBusException as e:
            error(e)
            return
        desc.writes.append((bytes(value), ''))
        desc.held = bytes(value)
        reply()

    _later(desc, finish)


# --- org.bluez.Mock: building and driving the world ---

@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='o')
def AddAdapter(self, name):
    path = '/org/bluez/' + name
    props = {
        'Address': dbus.String('00:11:22:33:44:55', variant_level=1),
        'Name': dbus.String('pelorin-test', variant_level=1),
        'Alias': dbus.String('pelorin-test', variant_level=1),
        'Powered': dbus.Boolean(True, variant_level=1),
        'Discovering': dbus.Boolean(False, variant_level=1),
    }
    self.AddObject(path, ADAPTER_IFACE, props, [])
    adapter = _objects()[path]
    _install(adapter, ADAPTER_IFACE, 'StartDiscovery', adapter_start_discovery)
    _install(adapter, ADAPTER_IFACE, 'StopDiscovery', adapter_stop_discovery)
    _install(adapter, ADAPTER_IFACE, 'SetDiscoveryFilter', adapter_set_discovery_filter)
    adapter.discovery_filter = {}  # the last one set, for GetDiscoveryFilter
    adapter.filters = {}  # by client
    adapter.sessions = set()  # clients discovering
    adapter.watches = {}
    _announce(path, ADAPTER_IFACE)
    return dbus.ObjectPath(path)


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def RemoveAdapter(self, path):
    self.RemoveObject(path)
    self.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                    [dbus.ObjectPath(path), dbus.Array([ADAPTER_IFACE], signature='s')])


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='a{sv}')
def GetDiscoveryFilter(_self, adapter):
    return dbus.Dictionary(_objects()[adapter].discovery_filter, signature='sv')


@dbus.service.method(MOCK_IFACE, in_signature='ossnb', out_signature='o')
def AddDevice(self, adapter, address, name, rssi, announce):
    '''A device; `announce` makes it arrive now (InterfacesAdded, with its RSSI
    when not 0, as an advertisement does), else it is one BlueZ knew before:
    it shows its RSSI only when the adapter is discovering (BlueZ drops every
    RSSI when its discovery stops), as heard in that discovery.'''
    path = adapter + '/dev_' + address.replace(':', '_').upper()
    props = {
        'Address': dbus.String(address, variant_level=1),
        'AddressType': dbus.String('public', variant_level=1),
        'Alias': dbus.String(name or address.replace(':', '-'), variant_level=1),
        'Adapter': dbus.ObjectPath(adapter, variant_level=1),
        'Connected': dbus.Boolean(False, variant_level=1),
        'ServicesResolved': dbus.Boolean(False, variant_level=1),
        'Paired': dbus.Boolean(False, variant_level=1),
        'UUIDs': dbus.Array([], signature='s', variant_level=1),
    }
    if name:
        props['Name'] = dbus.String(name, variant_level=1)
    discovering = bool(_objects()[str(adapter)].props[ADAPTER_IFACE].get('Discovering', False))
    if rssi != 0 and (announce or discovering):
        props['RSSI'] = dbus.Int16(rssi, variant_level=1)
    self.AddObject(path, DEVICE_IFACE, props, [
        ('Connect', '', '', device_connect),
        ('Disconnect', '', '', device_disconnect),
    ])
    _objects()[path].last_rssi = int(rssi) if rssi != 0 else -60
    if announce:
        _announce(path, DEVICE_IFACE)
    return dbus.ObjectPath(path)


def _remove_tree(path):
    '''Removes the object at `path` and those under it, deepest first, each
    with InterfacesRemoved, as BlueZ does.'''
    path = str(path)
    for child in sorted([p for p in _objects() if p == path or p.startswith(path + '/')], key=len, reverse=True):
        interfaces = [i for i in _objects()[child].props if i != MOCK_IFACE]
        _manager().RemoveObject(child)
        _manager().EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                              [dbus.ObjectPath(child), dbus.Array(interfaces, signature='s')])


# --- temporary devices ---
#
# BlueZ removes a temporary device (one it only saw advertising) when it
# has not seen it for TemporaryTimeout (30 s in main.conf; tests shorten it),
# unless it is connected, and a non-connectable one as soon as discovery
# stops. A forgotten device that keeps advertising (SetAdvertising) arrives
# anew, with its GATT objects, when a scan starts.

TEMPORARY_TIMEOUT_MS = [30000]
FORGOTTEN = {}  # device path -> what re-creates it


def _seen(device):
    '''Restarts the device's time-out.'''
    if not getattr(device, 'temporary', False):
        return
    device.seen_generation = getattr(device, 'seen_generation', 0) + 1
    generation = device.seen_generation

    def expire():
        if (_objects().get(device.path) is device and device.seen_generation == generation and
                not device.props[DEVICE_IFACE]['Connected']):
            _forget_device(device)
        return False

    GLib.timeout_add(TEMPORARY_TIMEOUT_MS[0], expire)


def _stash_device(device):
    d = device.props[DEVICE_IFACE]
    entry = {'adapter': str(d['Adapter']), 'address': str(d['Address']), 'name': str(d.get('Name', '')),
             'rssi': getattr(device, 'last_rssi', -60), 'children': []}
    entry['attrs'] = {k: getattr(device, k)
                      for k in ('advertising', 'advertised_name', 'temporary', 'connectable', 'mtu')
                      if hasattr(device, k)}
    for path in sorted(p for p in _objects() if p.startswith(device.path + '/')):
        obj = _objects()[path]
        kind = next((i for i in (SERVICE_IFACE, CHAR_IFACE, DESC_IFACE) if i in obj.props), None)
        if kind is None:
            continue
        props = obj.props[kind]
        handle = int(path.rsplit('/', 1)[1][-4:], 16)
        attrs = {k: getattr(obj, k) for k in ('held', 'on_subscribe', 'echo_to', 'latency_ms') if hasattr(obj, k)}
        entry['children'].append((kind, path.rsplit('/', 1)[0], handle, str(props['UUID']),
                                  [str(f) for f in props.get('Flags', [])], attrs))
    return entry


def _forget_device(device):
    entry = _stash_device(device)
    _remove_tree(device.path)
    FORGOTTEN[device.path] = entry


def _restore_device(entry):
    m = _manager()
    path = AddDevice(m, entry['adapter'], entry['address'], entry['name'], entry['rssi'], True)
    device = _objects()[path]
    for k, v in entry['attrs'].items():
        setattr(device, k, v)
    for kind, parent, handle, uuid, flags, attrs in entry['children']:
        if kind == SERVICE_IFACE:
            child = AddService(m, parent, handle, uuid)
        elif kind == CHAR_IFACE:
            child = AddCharacteristic(m, parent, handle, uuid, flags, attrs.get('held', b''))
        else:
            child = AddDescriptor(m, parent, handle, uuid)
        for k, v in attrs.items():
            setattr(_objects()[child], k, v)
    _seen(device)


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def SetTemporaryTimeout(_self, timeout_ms):
    '''How long BlueZ keeps a temporary device it does not see (main.conf's
    TemporaryTimeout).'''
    TEMPORARY_TIMEOUT_MS[0] = int(timeout_ms)


@dbus.service.method(MOCK_IFACE, in_signature='ob', out_signature='')
def SetTemporary(_self, device, connectable):
    '''A device BlueZ only saw advertising (connectable or not): it goes when
    not seen for the time-out, or (not connectable) when discovery stops.'''
    obj = _objects()[device]
    obj.temporary = True
    obj.connectable = bool(connectable)
    _seen(obj)


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='b')
def HasObject(_self, path):
    return str(path) in _objects()


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def RemoveDevice(_self, path):
    _remove_tree(path)


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def RemoveGattObject(_self, path):
    '''Removes a service, characteristic or descriptor with what is under it.'''
    _remove_tree(path)


# BlueZ's device.c signals an RSSI only when it moved by 8 dBm or more
# (RSSI_THRESHOLD), unless a client that is discovering has set a discovery
# filter (any entry: RSSI, Pathloss, DuplicateData, UUIDs, ...): then
# discovery is "filtered" and every advertisement's RSSI is signalled.
# ManufacturerData and ServiceData are signalled when they change, and at
# every advertisement when such a filter sets DuplicateData.
#
# A filter's RSSI becomes the kernel's RSSI threshold (unless a client
# without a filter is discovering too: then the merged filter is cleared),
# and the kernel then drops every report that carries no RSSI (127, "not
# available", as controllers send with some reports): BlueZ never hears it.
RSSI_THRESHOLD = 8
RSSI_NOT_AVAILABLE = 127


def _advertise(device, rssi, name='', manufacturer=None, service=None):
    props = {}
    adapter = _objects().get(str(device.props[DEVICE_IFACE]['Adapter']))
    filters = _active_filters(adapter) if adapter is not None else []
    sessions = adapter.sessions if adapter is not None else set()
    threshold = any('RSSI' in f for f in filters) and len(filters) == len(sessions)
    if threshold and int(rssi) == RSSI_NOT_AVAILABLE:
        return
    every = bool(filters)
    duplicates = any(bool(f.get('DuplicateData', False)) for f in filters)
    old = device.props[DEVICE_IFACE].get('RSSI')
    device.last_rssi = int(rssi)
    if every or old is None or abs(int(old) - int(rssi)) >= RSSI_THRESHOLD:
        props['RSSI'] = dbus.Int16(rssi, variant_level=1)
    name = name or getattr(device, 'advertised_name', '')
    if name:
        props['Name'] = dbus.String(name, variant_level=1)
    for key, data, signature, make_key in (('ManufacturerData', manufacturer, 'qv', dbus.UInt16),
                                           ('ServiceData', service, 'sv', dbus.String)):
        if data is None:
            continue
        new = dbus.Dictionary({make_key(k): _bytes(v) for k, v in data.items()}, signature=signature,
                              variant_level=1)
        before = device.props[DEVICE_IFACE].get(key)
        same = before is not None and {k: bytes(v) for k, v in before.items()} == {
            k: bytes(v) for k, v in new.items()}
        if duplicates or not same:
            props[key] = new
        else:
            device.props[DEVICE_IFACE][key] = new
    if props:
        _changed(device, DEVICE_IFACE, props)
    _seen(device)


@dbus.service.method(MOCK_IFACE, in_signature='onay', out_signature='')
def Advertise(_self, device, rssi, name):
    '''One advertisement: a fresh RSSI, and the name (UTF-8) when not empty.'''
    _advertise(_objects()[device], rssi, bytes(name).decode('utf-8'))


@dbus.service.method(MOCK_IFACE, in_signature='onqay', out_signature='')
def AdvertiseManufacturerData(_self, device, rssi, company, data):
    '''One advertisement carrying manufacturer data of `company`.'''
    _advertise(_objects()[device], rssi, manufacturer={int(company): bytes(data)})


@dbus.service.method(MOCK_IFACE, in_signature='onsay', out_signature='')
def AdvertiseServiceData(_self, device, rssi, uuid, data):
    '''One advertisement carrying service data of `uuid`.'''
    _advertise(_objects()[device], rssi, service={str(uuid): bytes(data)})


@dbus.service.method(MOCK_IFACE, in_signature='obs', out_signature='')
def SetAdvertising(_self, device, on, name):
    '''A device that advertises whenever a scan starts, with `name` (when not
    empty) in every advertisement from now on.'''
    if str(device) in FORGOTTEN:
        FORGOTTEN[str(device)]['attrs'].update(advertising=bool(on), advertised_name=str(name))
        return
    obj = _objects()[device]
    obj.advertising = bool(on)
    obj.advertised_name = str(name)


@dbus.service.method(MOCK_IFACE, in_signature='osa{sv}', out_signature='')
def EmitProperties(_self, path, iface, props):
    '''PropertiesChanged from `path` (an object or not) with whatever values
    (and types) the test gives.'''
    _manager().EmitSignalDetailed(PROPS_IFACE, 'PropertiesChanged', 'sa{sv}as',
                                  [iface, dbus.Dictionary(props, signature='sv'), dbus.Array([], signature='s')],
                                  {'path': dbus.String(path)})


@dbus.service.method(MOCK_IFACE, in_signature='osu', out_signature='')
def SetConnectBehaviour(self, device, mode, delay_ms):
    '''"resolve": ServicesResolved with the connection; "late": delay_ms after
    it; "never"; "fail:<error name>": Connect answers that error.'''
    self.connect_modes[str(device)] = (str(mode), int(delay_ms))


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def DropLink(_self, device):
    _drop_link(_objects()[device])


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def RestoreLink(_self, device):
    obj = _objects()[device]
    _changed(obj, DEVICE_IFACE, {'Connected': dbus.Boolean(True, variant_level=1)})
    _link_up_mtu(obj)
    _changed(obj, DEVICE_IFACE, {'ServicesResolved': dbus.Boolean(True, variant_level=1)})


@dbus.service.method(MOCK_IFACE, in_signature='oq', out_signature='')
def SetMTU(_self, device, mtu):
    '''The ATT MTU the device's links reach (23 by default); on an open link
    a new exchange ends with it now.'''
    if str(device) in FORGOTTEN:
        FORGOTTEN[str(device)]['attrs']['mtu'] = int(mtu)
        return
    obj = _objects()[device]
    obj.mtu = int(mtu)
    _exchange_mtu(obj)


@dbus.service.method(MOCK_IFACE, in_signature='oay', out_signature='')
def SetCharacteristicValue(_self, characteristic, value):
    '''The value the device holds (read by the next ReadValue).'''
    _objects()[characteristic].held = bytes(value)


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='ay')
def GetCharacteristicValue(_self, characteristic):
    return dbus.ByteArray(_objects()[characteristic].held)


@dbus.service.method(MOCK_IFACE, in_signature='ous', out_signature='o')
def AddService(self, device, handle, uuid):
    path = f'{device}/service{handle:04x}'
    self.AddObject(path, SERVICE_IFACE, {
        'UUID': dbus.String(uuid, variant_level=1),
        'Primary': dbus.Boolean(True, variant_level=1),
        'Device': dbus.ObjectPath(device, variant_level=1),
    }, [])
    _announce(path, SERVICE_IFACE)
    return dbus.ObjectPath(path)


@dbus.service.method(MOCK_IFACE, in_signature='ousasay', out_signature='o')
def AddCharacteristic(self, service, handle, uuid, flags, value):
    path = f'{service}/char{handle:04x}'
    device = _objects().get(_device_path(path))
    mtu = _link_mtu(device) if device is not None else DEFAULT_MTU
    self.AddObject(path, CHAR_IFACE, {
        'UUID': dbus.String(uuid, variant_level=1),
        'Service': dbus.ObjectPath(service, variant_level=1),
        'Flags': dbus.Array(flags, signature='s', variant_level=1),
        'Value': _bytes(value),
        'Notifying': dbus.Boolean(False, variant_level=1),
        'MTU': dbus.UInt16(mtu, variant_level=1),
    }, [
        ('StartNotify', '', '', char_start_notify),
        ('StopNotify', '', '', char_stop_notify),
    ])
    char = _objects()[path]
    _install(char, CHAR_IFACE, 'ReadValue', char_read_value)
    _install(char, CHAR_IFACE, 'WriteValue', char_write_value)
    char.writes = []
    char.held = bytes(value)
    char.reading = char.writing = False
    _announce(path, CHAR_IFACE)
    return dbus.ObjectPath(path)


@dbus.service.method(MOCK_IFACE, in_signature='ous', out_signature='o')
def AddDescriptor(self, characteristic, handle, uuid):
    '''A descriptor holding an empty value, or 00 00 for a configuration
    descriptor (SetDescriptorValue sets another).'''
    path = f'{characteristic}/desc{handle:04x}'
    self.AddObject(path, DESC_IFACE, {
        'UUID': dbus.String(uuid, variant_level=1),
        'Characteristic': dbus.ObjectPath(characteristic, variant_level=1),
        'Flags': dbus.Array([], signature='s', variant_level=1),
    }, [])
    desc = _objects()[path]
    _install(desc, DESC_IFACE, 'ReadValue', desc_read_value)
    _install(desc, DESC_IFACE, 'WriteValue', desc_write_value)
    desc.writes = []
    # A configuration descriptor starts with nothing switched on.
    desc.held = b'\x00\x00' if str(uuid).lower() == CCC_UUID else b''
    desc.reading = desc.writing = False
    _announce(path, DESC_IFACE)
    return dbus.ObjectPath(path)


@dbus.service.method(MOCK_IFACE, in_signature='oay', out_signature='')
def SetDescriptorValue(_self, descriptor, value):
    '''The value the device holds for the descriptor (read by the next ReadValue).'''
    _objects()[descriptor].held = bytes(value)


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='ay')
def GetDescriptorValue(_self, descriptor):
    return dbus.ByteArray(_objects()[descriptor].held)


@dbus.service.method(MOCK_IFACE, in_signature='ossu', out_signature='')
def FailNext(_self, path, method, error, count):
    '''The next `count` calls of `method` on `path`, or on objects under it,
    answer `error`.'''
    FAILURES[(str(path), str(method))] = [str(error), int(count)]


@dbus.service.method(MOCK_IFACE, in_signature='oaay', out_signature='')
def Notify(_self, characteristic, values):
    '''The device notifies each value in turn (only while notifying).'''
    char = _objects()[characteristic]
    if not char.props[CHAR_IFACE]['Notifying']:
        return
    for v in values:
        char.held = bytes(v)
        _changed(char, CHAR_IFACE, {'Value': _bytes(v)})


@dbus.service.method(MOCK_IFACE, in_signature='ou', out_signature='')
def NotifyBurst(_self, characteristic, count):
    '''`count` notified values: 0, 1, 2, ... as 4 bytes, little-endian.'''
    char = _objects()[characteristic]
    if not char.props[CHAR_IFACE]['Notifying']:
        return
    for i in range(count):
        char.held = int(i).to_bytes(4, 'little')
        _changed(char, CHAR_IFACE, {'Value': _bytes(char.held)})


@dbus.service.method(MOCK_IFACE, in_signature='ou', out_signature='')
def SetRequestLatency(_self, characteristic, latency_ms):
    '''How long a read or a write request of the characteristic (or
    descriptor) takes (0: answered after the calls already received).'''
    _objects()[characteristic].latency_ms = int(latency_ms)


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='a(ays)')
def GetWrites(_self, characteristic):
    '''The values the device received, with each write's type option (a
    characteristic or a descriptor; the type of a descriptor write is
    empty).'''
    return dbus.Array([(dbus.ByteArray(v), t) for v, t in _objects()[characteristic].writes],
                      signature='(ays)')


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='b')
def IsNotifying(_self, characteristic):
    return bool(_objects()[characteristic].props[CHAR_IFACE]['Notifying'])


@dbus.service.method(MOCK_IFACE, in_signature='oao', out_signature='')
def SetScanScript(_self, adapter, devices):
    '''When a scan starts the devices advertise in this order (a device may
    be listed more than once), after those set advertising.'''
    _objects()[adapter].scan_script = [str(d) for d in devices]


@dbus.service.method(MOCK_IFACE, in_signature='oo', out_signature='')
def SetEcho(_self, source, target):
    '''Every value written to `source` is notified back on `target` (while
    it is notifying).'''
    _objects()[source].echo_to = str(target)


@dbus.service.method(MOCK_IFACE, in_signature='ouuu', out_signature='')
def SetNotifyOnSubscribe(_self, characteristic, first, count, interval_ms):
    '''After each StartNotify the characteristic notifies first, first+1, ...
    as 4 bytes, little-endian: `count` values (0: until notifying ends), all
    at once once StartNotify has answered (interval 0) or one every
    interval_ms.'''
    _objects()[characteristic].on_subscribe = (int(first), int(count), int(interval_ms))
