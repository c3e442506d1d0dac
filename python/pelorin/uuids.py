"""UUIDs as the package hands them out: lower-case 36-character text."""

from __future__ import annotations

import uuid as _uuid
from typing import Union

BASE_SUFFIX = "-0000-1000-8000-00805f9b34fb"

UUIDLike = Union[str, int, _uuid.UUID]


def normalize(value: UUIDLike) -> str:
    """The 36-character lower-case form of a UUID given as a 16- or 32-bit
    number, as four or eight hex digits ("180D", "0x2A37") or in any form
    uuid.UUID takes."""
    if isinstance(value, _uuid.UUID):
        return str(value)
    if isinstance(value, int):
        if not 0 <= value <= 0xFFFFFFFF:
            raise ValueError(f"not a 16- or 32-bit UUID: {value:#x}")
        return f"{value:08x}{BASE_SUFFIX}"
    if not isinstance(value, str):
        raise TypeError(f"a UUID is text, a number or uuid.UUID, not {type(value).__name__}")
    text = value.strip().lower()
    if text.startswith("0x"):
        text = text[2:]
    if len(text) in (4, 8) and all(c in "0123456789abcdef" for c in text):
        return f"{int(text, 16):08x}{BASE_SUFFIX}"
    try:
        return str(_uuid.UUID(text))
    except ValueError:
        raise ValueError(f"not a UUID: {value!r}") from None


def short(value: str) -> str:
    """Four upper-case hex digits for a standard 16-bit UUID, else the full form."""
    if value.endswith(BASE_SUFFIX) and value.startswith("0000"):
        return value[4:8].upper()
    return value
