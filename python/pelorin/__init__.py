"""Bluetooth Low Energy (central role) for asyncio, over the Pelorin64 library.

Pure Python over ctypes: the package loads the library shipped inside it
(libPelorin64.so or Pelorin64.dll for the real radio, libPelorin64Sim.so or
Pelorin64Sim.dll for the virtual one) or one named with load_library.

::

    import asyncio, pelorin

    async def main():
        device = await pelorin.find_device("Heart", timeout=5)
        async with device:
            level = await device.read("2A19")
            async for value in device.characteristic("2A37").notifications():
                print(value.hex())

    asyncio.run(main())

pelorin.sim drives the virtual radio (world files, faults); the pytest plugin
gives tests a ``ble_world`` fixture; pelorin.sync is a short blocking facade.
"""

from ._library import Library, default_library, load_library, use_library
from .advertisement import AdvertisementData
from .client import (Advertisement, Characteristic, Descriptor, Device, Scanner, Service, discover, find_device,
                     scan)
from .errors import (ClosedError, ConnectError, DisconnectedError, GattError, LibraryError, NoAdapterError,
                     PelorinError, RefusedError, WorldError)
from .uuids import normalize as normalize_uuid

__version__ = "0.1.0"

__all__ = [
    "Advertisement", "AdvertisementData", "Characteristic", "ClosedError", "ConnectError", "Descriptor", "Device",
    "DisconnectedError", "GattError", "Library", "LibraryError", "NoAdapterError", "PelorinError", "RefusedError",
    "Scanner", "Service", "WorldError", "default_library", "discover", "find_device", "load_library",
    "normalize_uuid", "scan", "use_library",
]
