"""A small BLE program: finds a heart-rate monitor, reads its battery level
and takes a few heart-rate values.

    python3 heart_monitor.py                      # the real radio
    python3 heart_monitor.py --world demo         # the virtual radio's demo world
    python3 heart_monitor.py --world my.json --samples 5
"""

import argparse
import asyncio
import contextlib
from typing import List, Tuple

import pelorin


async def battery_and_rates(name: str = "Heart", samples: int = 3, timeout: float = 10.0) -> Tuple[int, List[int]]:
    """The battery level (%) and `samples` heart rates (bpm) of the first
    device whose name contains `name`."""
    device = await pelorin.find_device(name, timeout=timeout)
    if device is None:
        raise LookupError(f"no device named like {name!r} within {timeout} s")
    async with device:
        battery = (await device.read("2A19"))[0]
        rates: List[int] = []
        if samples:
            # aclosing: leaving the loop early unsubscribes at once
            async with contextlib.aclosing(device.characteristic("2A37").notifications()) as values:
                async for value in values:
                    # Heart Rate Measurement: flags, then the rate (16 bits when flag bit 0 is set)
                    rates.append(int.from_bytes(value[1:3], "little") if value[0] & 1 else value[1])
                    if len(rates) == samples:
                        break
    return battery, rates


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--world", help="run on the virtual radio with this world file ('demo': the demo world)")
    parser.add_argument("--samples", type=int, default=0, help="heart-rate values to take")
    args = parser.parse_args()
    if args.world:
        from pelorin.sim import World

        World().activate().load(args.world)
    battery, rates = asyncio.run(battery_and_rates(samples=args.samples))
    print(f"battery {battery} %" + (f", heart rate {rates} bpm" if rates else ""))


if __name__ == "__main__":
    main()
