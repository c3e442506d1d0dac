"""Advertisement data: the AD structures of an advertisement decoded."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Dict, Iterator, List, Optional, Tuple

from .uuids import BASE_SUFFIX

AD_FLAGS = 0x01
AD_NAME_SHORT = 0x08
AD_NAME_COMPLETE = 0x09
AD_TX_POWER = 0x0A
AD_SERVICE_DATA = {0x16: 2, 0x20: 4, 0x21: 16}
AD_UUID_LISTS = {0x02: 2, 0x03: 2, 0x04: 4, 0x05: 4, 0x06: 16, 0x07: 16}
AD_MANUFACTURER = 0xFF

TX_POWER_NONE = 127
FLAG_CONNECTABLE = 0x01
FLAG_SCAN_RESPONSE = 0x02
FLAG_EXTENDED = 0x04


def structures(data: bytes) -> Iterator[Tuple[int, bytes]]:
    """(type, value) of each AD structure, never reading past the bytes: a
    length of 0 or one running past the end ends them."""
    pos, end = 0, len(data)
    while pos < end:
        length = data[pos]
        if length == 0 or length > end - pos - 1:
            return
        yield data[pos + 1], data[pos + 2 : pos + 1 + length]
        pos += length + 1


def uuid_of(raw: bytes) -> str:
    """A little-endian advertised UUID of 2, 4 or 16 bytes, in its 36-character form."""
    if len(raw) == 16:
        h = raw[::-1].hex()
        return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"
    return f"{int.from_bytes(raw, 'little'):08x}{BASE_SUFFIX}"


@dataclass(frozen=True)
class AdvertisementData:
    """One advertisement as received, with its scan response.

    `raw` holds the AD structures as they went on air: the advertisement's,
    then those of its scan response from `scan_response_at` on."""

    raw: bytes = b""
    scan_response_at: int = 0
    tx_power: Optional[int] = None
    """The transmit power the radio reported, in dBm (or the TX Power Level
    the device advertised)."""
    connectable: bool = True
    extended: bool = False
    local_name: Optional[str] = None
    """The complete local name, else the shortened one."""
    name_complete: bool = False
    flags: Optional[int] = None
    service_uuids: List[str] = field(default_factory=list)
    service_data: Dict[str, bytes] = field(default_factory=dict)
    manufacturer_data: Dict[int, bytes] = field(default_factory=dict)

    @classmethod
    def decode(cls, raw: bytes, scan_response_at: Optional[int] = None, tx_power: int = TX_POWER_NONE,
               flags: int = FLAG_CONNECTABLE) -> "AdvertisementData":
        """Decodes AD structures (malformed ones end the walk, as in the header's helpers)."""
        names: Dict[int, str] = {}
        ad_flags = None
        advertised_power = None
        uuids: List[str] = []
        service_data: Dict[str, bytes] = {}
        manufacturer: Dict[int, bytes] = {}
        for kind, value in structures(raw):
            if kind in (AD_NAME_COMPLETE, AD_NAME_SHORT):
                names.setdefault(kind, value.decode("utf-8", "replace"))
            elif kind == AD_FLAGS and value and ad_flags is None:
                ad_flags = value[0]
            elif kind == AD_TX_POWER and value and advertised_power is None:
                advertised_power = value[0] - 256 if value[0] > 127 else value[0]
            elif kind in AD_UUID_LISTS:
                size = AD_UUID_LISTS[kind]
                uuids.extend(uuid_of(value[k : k + size]) for k in range(0, len(value) - size + 1, size))
            elif kind in AD_SERVICE_DATA:
                size = AD_SERVICE_DATA[kind]
                if len(value) >= size:
                    service_data.setdefault(uuid_of(value[:size]), bytes(value[size:]))
            elif kind == AD_MANUFACTURER and len(value) >= 2:
                manufacturer.setdefault(int.from_bytes(value[:2], "little"), bytes(value[2:]))
        name = names.get(AD_NAME_COMPLETE, names.get(AD_NAME_SHORT))
        power = tx_power if tx_power != TX_POWER_NONE else advertised_power
        return cls(raw=bytes(raw), scan_response_at=len(raw) if scan_response_at is None else scan_response_at,
                   tx_power=power, connectable=bool(flags & FLAG_CONNECTABLE), extended=bool(flags & FLAG_EXTENDED),
                   local_name=name, name_complete=AD_NAME_COMPLETE in names, flags=ad_flags, service_uuids=uuids,
                   service_data=service_data, manufacturer_data=manufacturer)
