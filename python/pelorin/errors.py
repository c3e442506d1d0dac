"""The exceptions of the package. Every one is a PelorinError."""

from __future__ import annotations

from typing import Optional

#: The failure a gatstat names: 255 is the library's generic failure; the
#: others are Attribute Protocol error codes that some stacks pass on.
GATT_REASONS = {
    0x01: "invalid handle",
    0x02: "read not permitted",
    0x03: "write not permitted",
    0x04: "invalid PDU",
    0x05: "insufficient authentication",
    0x06: "request not supported",
    0x07: "invalid offset",
    0x08: "insufficient authorization",
    0x0D: "invalid attribute value length",
    0x0E: "unlikely error",
    0x0F: "insufficient encryption",
    0xFF: "the request failed",
}


class PelorinError(Exception):
    """Something the library refused or reported as failed."""


class LibraryError(PelorinError):
    """The library file cannot be found or loaded, or lacks a function."""


class ClosedError(PelorinError):
    """The object (or its library) was closed; it takes no more calls."""


class NoAdapterError(PelorinError):
    """The library finds no Bluetooth adapter."""


class ConnectError(PelorinError):
    """The device could not be reached, or its services not discovered."""


class DisconnectedError(PelorinError):
    """The link is down: the request cannot be made, or was cut off."""


class GattError(PelorinError):
    """A read, write, subscription or descriptor request failed.

    `status` is the library's gatstat: 255 for a generic failure, or the
    Attribute Protocol error code the stack passed on; `reason` says it in
    words."""

    def __init__(self, what: str, status: int) -> None:
        self.status = status
        self.reason = GATT_REASONS.get(status, f"status {status}")
        super().__init__(f"{what}: {self.reason} (status {status})")


class RefusedError(PelorinError):
    """The library answered false: the arguments or the state do not allow
    the request (see the message)."""


class WorldError(PelorinError):
    """A world could not be loaded; `code` is the loader's result and the
    message the loader's own text, with the line and the field."""

    def __init__(self, code: int, message: str, source: Optional[str] = None) -> None:
        self.code = code
        self.source = source
        super().__init__(message or f"the world did not load (code {code})")
