#!/usr/bin/env python3
"""Turns the benchmarks' JSON output into one table of figures and ratios
against the targets, printed as a Markdown table and written as JSON with the
machine the figures were measured on.

Usage: report.py --timing T.json --memory M.json [--bluez B.json] --json OUT.json [--copy COPY.json]

--bluez adds a section of its own: the client CPU of the BlueZ back end beside
Bleak's (bench/bluez_side_by_side.py --json).
"""

import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys

LISTED = [1, 100, 10_000, 100_000]
FRAGMENTS = [0, 1, 8]
SCAN_IDS = "BM_DuplicateAdvertisementLinearScan<TScanIDs>"
SCAN_OBJECTS = "BM_DuplicateAdvertisementLinearScan<TScanDeviceList>"
ROOM_DEVICES = 10_000
ROOM_RATE = 100_000  # advertisements a second


class Runs:
    """Benchmark results by run name: the median of repetitions when there
    are several, the one run otherwise."""

    def __init__(self, paths):
        self.context = {}
        grouped = {}
        for path in paths:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
            self.context = self.context or data.get("context", {})
            for b in data.get("benchmarks", []):
                name = b.get("run_name", b["name"])
                if b.get("run_type") == "aggregate":
                    if b.get("aggregate_name") == "median":
                        grouped.setdefault(name, {})["median"] = b
                else:
                    grouped.setdefault(name, {}).setdefault("runs", []).append(b)
        self.runs = {}
        for name, g in grouped.items():
            runs = g.get("runs", [])
            failed = [r for r in runs if r.get("error_occurred")]
            if failed:
                self.runs[name] = failed[0]
            elif "median" in g:
                self.runs[name] = g["median"]
            elif len(runs) == 1:
                self.runs[name] = runs[0]
            elif runs:
                self.runs[name] = median_of(runs)

    def get(self, name):
        return self.runs.get(name)


def median_of(runs):
    merged = dict(runs[0])
    for key, value in runs[0].items():
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            merged[key] = statistics.median(r[key] for r in runs if key in r)
    return merged


NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def cpu_ns(run):
    return run["cpu_time"] * NS_PER_UNIT[run.get("time_unit", "ns")]


def failure(run):
    if run is None:
        return "not run"
    if run.get("error_occurred"):
        return "error: " + run.get("error_message", "?")
    return None


def ns_text(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e4:
        return f"{ns / 1e3:.1f} µs"
    if ns >= 100:
        return f"{ns:.0f} ns"
    return f"{ns:.1f} ns"


class Table:
    def __init__(self):
        self.rows = []

    def add(self, item, measure, figure, value=None, unit=None, target="", verdict=""):
        self.rows.append({"item": item, "measure": measure, "figure": figure, "value": value, "unit": unit,
                          "target": target, "verdict": verdict})

    def check(self, item, measure, value, unit, text, target_text, met):
        self.add(item, measure, text, value, unit, target_text, "met" if met else "MISSED")

    def markdown(self):
        head = ["", "measure", "figure", "target", "verdict"]
        lines = [head] + [[r["item"], r["measure"], r["figure"], r["target"], r["verdict"]] for r in self.rows]
        widths = [max(len(line[i]) for line in lines) for i in range(len(head))]
        out = []
        for n, line in enumerate(lines):
            out.append("| " + " | ".join(cell.ljust(widths[i]) for i, cell in enumerate(line)) + " |")
            if n == 0:
                out.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        return "\n".join(out)


def advertisements(runs, table):
    def name(base, listed, fragments):
        return f"{base}/listed:{listed}/fragments:{fragments}"

    for fragments in FRAGMENTS:
        label = f"{fragments} fragment" + ("" if fragments == 1 else "s")
        series = {}
        for base, what in (("BM_DuplicateAdvertisement", "library"),
                           (SCAN_IDS, "reference: linear scan of an ID vector"),
                           (SCAN_OBJECTS, "reference: linear scan of the device objects")):
            got = [runs.get(name(base, n, fragments)) for n in LISTED]
            bad = [failure(r) for r in got if failure(r)]
            series[base] = None if bad else [cpu_ns(r) for r in got]
            figure = bad[0] if bad else " / ".join(ns_text(v) for v in series[base])
            table.add("1", f"duplicate advertisement, {label}, {what}; 1 / 100 / 10k / 100k listed", figure,
                      series[base], "ns", "", "FAILED" if bad else "")
        lib = series["BM_DuplicateAdvertisement"]
        if lib is None:
            continue
        flat = lib[2] / lib[0]
        table.check("1", f"  {label}: 10k listed / 1 listed", flat, "ratio", f"{flat:.2f}x", "<= 1.5x",
                    flat <= 1.5)
        for base, what in ((SCAN_IDS, "ID-vector scan"), (SCAN_OBJECTS, "device-object scan")):
            if series[base] is not None:
                faster = series[base][2] / lib[2]
                table.check("1", f"  {label}: {what} / library at 10k listed", faster, "ratio", f"{faster:.1f}x",
                            ">= 20x", faster >= 20)
        share = lib[2] * ROOM_RATE / 1e9
        table.check("1", f"  {label}: room of 10k devices, 100k advertisements/s", share * 100,
                    "% of one core", f"{share * 100:.2f}% of one core", "< 5%", share < 0.05)


def advertisement_data(runs, table):
    got = {}
    for listed in (1, 10_000):
        for delivered in (0, 1):
            got[listed, delivered] = runs.get(f"BM_DuplicateAdvertisementData/listed:{listed}/delivered:{delivered}")
    for listed, label in ((1, "1"), (10_000, "10k")):
        for delivered, what in ((0, "no advertisement callback"), (1, "data handed to the advertisement callback")):
            run = got[listed, delivered]
            bad = failure(run)
            table.add("1", f"duplicate advertisement with 62 bytes of data, {label} listed, {what}",
                      bad or ns_text(cpu_ns(run)), None if bad else cpu_ns(run), "ns", "", "FAILED" if bad else "")
        if failure(got[listed, 0]) or failure(got[listed, 1]):
            continue
        ratio = cpu_ns(got[listed, 1]) / cpu_ns(got[listed, 0])
        table.check("1", f"  {label} listed: with the callback / without", ratio, "ratio", f"{ratio:.2f}x",
                    "<= 1.5x", ratio <= 1.5)


def values(runs, table):
    small = runs.get("BM_ValueToHost/services:1/characteristics:1")
    large = runs.get("BM_ValueToHost/services:32/characteristics:16")
    bare = runs.get("BM_BareCallback")
    slot = runs.get("BM_SlotRaise")
    for run, what in ((small, "1x1 table"), (large, "32x16 table, last characteristic"),
                      (bare, "reference: bare call through a function pointer"),
                      (slot, "floor: a platform event slot raised to an empty handler")):
        bad = failure(run)
        table.add("2", f"value event to host callback, {what}" if run is small or run is large else what,
                  bad or ns_text(cpu_ns(run)), None if bad else cpu_ns(run), "ns", "", "FAILED" if bad else "")
    if not failure(small) and not failure(large):
        ratio = cpu_ns(large) / cpu_ns(small)
        table.check("2", "  32x16 / 1x1", ratio, "ratio", f"{ratio:.2f}x", "<= 1.2x", ratio <= 1.2)


def end_to_end(runs, table):
    for n in (1, 64):
        run = runs.get(f"BM_NotifiedValuesEndToEnd/characteristics:{n}/real_time")
        measure = f"notified values, virtual radio to host callback, {n} subscribed characteristic" + (
            "" if n == 1 else "s")
        bad = failure(run)
        if bad:
            table.add("3", measure, bad, target=">= 1M/s, none lost", verdict="MISSED")
            continue
        rate = run["items_per_second"]
        cores = run.get("cores", 0)
        per_core = rate / cores if cores > 0 else rate
        lost = run.get("sent", 0) - run.get("delivered", 0)
        table.check("3", measure, per_core, "values per CPU-second",
                    f"{rate / 1e6:.2f} M/s on {cores:.2f} cores = {per_core / 1e6:.2f} M per core-second, "
                    f"{lost:.0f} lost", ">= 1M per core-second, none lost", per_core >= 1e6 and lost == 0)


def connect(runs, table):
    for base, what in (("BM_ConnectTable", "library's own (platform discovery costs nothing)"),
                       ("BM_ConnectVirtualPeripheral", "BLEdevice_Connect on a virtual peripheral")):
        run = runs.get(f"{base}/services:64/characteristics:32")
        bad = failure(run)
        figure = bad or f"{ns_text(cpu_ns(run))} ({cpu_ns(run) / 2048:.0f} ns per characteristic)"
        table.add("4", f"connect, 64x32 table built and handed over, {what}", figure,
                  None if bad else cpu_ns(run), "ns", "", "FAILED" if bad else "")


def memory(runs, table):
    run = runs.get("BM_HeapPerListedDevice/listed:10000/iterations:1")
    bad = failure(run)
    table.add("5", "heap per listed device (10k listed)",
              bad or f"{run['bytes_per_device']:.0f} B in {run['blocks_per_device']:.1f} blocks "
              f"(malloc: {run['malloc_bytes_per_device']:.0f} B)",
              None if bad else run["bytes_per_device"], "bytes", "measured", "FAILED" if bad else "")
    run = runs.get("BM_HeapPerServiceTable/services:64/characteristics:32/iterations:1")
    bad = failure(run)
    table.add("5", "heap per service table entry (64x32 table)",
              bad or f"{run['bytes_per_entry']:.0f} B per entry, {run['bytes_per_characteristic']:.0f} B per "
              f"characteristic; {run['table_bytes'] / 1024:.0f} KiB in all (malloc: "
              f"{run['malloc_bytes_per_entry']:.0f} B per entry)",
              None if bad else run["bytes_per_entry"], "bytes", "measured", "FAILED" if bad else "")
    run = runs.get("BM_HeapPerDuplicateAdvertisement/listed:10000/iterations:1")
    bad = failure(run)
    table.add("5", "allocations per duplicate advertisement",
              bad or f"{run['news_per_advertisement']:.2f} (bytes kept: {run['bytes_kept_per_advertisement']:.0f})",
              None if bad else run["news_per_advertisement"], "allocations", "measured", "FAILED" if bad else "")
    run = runs.get("BM_HeapPerValueEvent/iterations:1")
    bad = failure(run)
    table.add("5", "allocations per value event", bad or f"{run['news_per_value']:.4f}",
              None if bad else run["news_per_value"], "allocations", "measured", "FAILED" if bad else "")
    run = runs.get("BM_HeapAfterADayOfRotatingAddresses/iterations:1")
    measure = "heap after a day of scanning / after its first hour (200 devices, new addresses every 15 min)"
    bad = failure(run)
    if bad:
        table.add("5", measure, bad, target="<= 1.10x", verdict="FAILED")
    else:
        ratio = run["day_over_hour"]
        table.check("5", measure, ratio, "ratio",
                    f"{ratio:.3f}x ({run['hour_bytes'] / 1024:.0f} KiB after the hour, "
                    f"{run['day_bytes'] / 1024:.0f} KiB after the day; devices kept at the end: "
                    f"{run['devices_kept']:.0f} of {run['addresses']:.0f} addresses)", "<= 1.10x", ratio <= 1.10)


def bluez_side_by_side(path):
    """The side-by-side runs' rows, or one row that says why there are none."""
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        return None, [{"measure": "BlueZ back end beside Bleak", "library": "not run", "bleak": "",
                       "ratio": str(e), "target": "", "verdict": "FAILED"}]
    rows = []
    for r in data["rows"]:
        row = {"measure": r["measure"], "library": f"{r['library_us']:.1f} µs", "bleak": f"{r['bleak_us']:.1f} µs",
               "ratio": f"{r['ratio']:.2f}", "target": r["target"], "verdict": r["verdict"],
               "library_us": r["library_us"], "bleak_us": r["bleak_us"], "value": r["ratio"]}
        if "qt_us" in r:
            row.update(qt=f"{r['qt_us']:.1f} µs", qt_us=r["qt_us"])
        rows.append(row)
    lost = {name: c["values_lost"] for name, c in data["clients"].items()}
    row = {"measure": "notified values lost", "library": str(lost.get("library")),
           "bleak": str(lost.get("bleak")), "ratio": "", "target": "none",
           "verdict": "met" if lost.get("library") == 0 else "MISSED"}
    if "qt" in lost:
        row["qt"] = str(lost["qt"])
    rows.append(row)
    return data, rows


def python_beside_bleak(data):
    """The Python package's rows of the side-by-side runs (--python), in the
    layout of the library's."""
    return [{"measure": r["measure"], "library": f"{r['python_us']:.1f} µs", "bleak": f"{r['bleak_us']:.1f} µs",
             "ratio": f"{r['ratio']:.2f}", "target": r["target"], "verdict": r["verdict"],
             "python_us": r["python_us"], "bleak_us": r["bleak_us"], "value": r["ratio"]}
            for r in (data or {}).get("python_rows", [])]


def side_by_side_markdown(rows, client="library"):
    head = ["measure (client CPU per event)", client, "Bleak", f"{client} / Bleak", "target", "verdict"]
    keys = ["measure", "library", "bleak", "ratio", "target", "verdict"]
    if any("qt" in r for r in rows):
        head.insert(3, "Qt Bluetooth")
        keys.insert(3, "qt")
    lines = [head] + [[r.get(k, "") for k in keys] for r in rows]
    widths = [max(len(line[i]) for line in lines) for i in range(len(head))]
    out = []
    for n, line in enumerate(lines):
        out.append("| " + " | ".join(cell.ljust(widths[i]) for i, cell in enumerate(line)) + " |")
        if n == 0:
            out.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(out)


def machine(context):
    cpu, logical, cores_per_socket, sockets = "unknown", 0, None, set()
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                key, _, value = line.partition(":")
                key, value = key.strip(), value.strip()
                if key == "model name" and cpu == "unknown":
                    cpu = value
                elif key == "processor":
                    logical += 1
                elif key == "cpu cores" and cores_per_socket is None:
                    cores_per_socket = int(value)
                elif key == "physical id":
                    sockets.add(value)
    except OSError:
        pass
    memory_gib = None
    try:
        with open("/proc/meminfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("MemTotal:"):
                    memory_gib = round(int(line.split()[1]) / 1024 / 1024, 1)
    except OSError:
        pass
    compiler = ""
    try:
        compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True,
                                  check=False).stdout.splitlines()[0]
    except (OSError, IndexError):
        pass
    commit = ""
    try:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                                check=False, cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip()
    except OSError:
        pass
    return {
        "cpu": cpu,
        "logical_cpus": logical or os.cpu_count(),
        "cores": (cores_per_socket * max(len(sockets), 1)) if cores_per_socket else logical or os.cpu_count(),
        "mhz": context.get("mhz_per_cpu"),
        "memory_gib": memory_gib,
        "kernel": platform.release(),
        "compiler": compiler,
        "load_average_at_start": context.get("load_avg"),
        "measured": context.get("date") or datetime.datetime.now().isoformat(timespec="seconds"),
        "commit": commit,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timing", required=True)
    parser.add_argument("--memory", required=True)
    parser.add_argument("--bluez")
    parser.add_argument("--json", required=True)
    parser.add_argument("--copy")
    args = parser.parse_args()

    runs = Runs([args.timing, args.memory])
    table = Table()
    advertisements(runs, table)
    advertisement_data(runs, table)
    values(runs, table)
    end_to_end(runs, table)
    connect(runs, table)
    memory(runs, table)

    m = machine(runs.context)
    load = m["load_average_at_start"]
    print(f"Measured on {m['cpu']}, {m['cores']} cores ({m['logical_cpus']} logical CPUs), "
          f"{m['memory_gib']} GiB, Linux {m['kernel']}, {m['compiler']}; commit {m['commit']}, {m['measured']}"
          + (f"; load average at start {', '.join(f'{x:.1f}' for x in load)}" if load else ""))
    print("Times are CPU time per event (median of the repetitions); end-to-end rates are wall-clock.")
    print()
    print(table.markdown())

    side_rows, side_data = [], None
    if args.bluez:
        side_data, side_rows = bluez_side_by_side(args.bluez)
        print()
        if side_data:
            print(f"The BlueZ back end beside Debian's Bleak, each a client of the same python-dbusmock BlueZ on a "
                  f"private bus: CPU of the client's process per event, median of {side_data['repetitions']} runs "
                  f"({side_data['devices']} devices advertising, {side_data['connects']} connects, "
                  f"{side_data['burst']} notified values).")
            print()
        print(side_by_side_markdown(side_rows))
    python_rows = python_beside_bleak(side_data)
    if python_rows:
        print()
        print("The Python package (pelorin over libPelorin64.so) beside Bleak, in the same runs:")
        print()
        print(side_by_side_markdown(python_rows, "Python"))

    missed = [r for r in table.rows + side_rows + python_rows if r["verdict"] in ("MISSED", "FAILED")]
    result = {"machine": m, "figures": table.rows, "missed": len(missed),
              "benchmarks": {name: run for name, run in sorted(runs.runs.items())}}
    if args.bluez:
        result["bluez_beside_bleak"] = {"rows": side_rows, "runs": side_data}
    if python_rows:
        result["python_beside_bleak"] = python_rows
    for path in filter(None, [args.json, args.copy]):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(result, f, indent=1, ensure_ascii=False)
            f.write("\n")
    print()
    print(f"{len(missed)} figure(s) missed their target or failed; JSON: {args.json}"
          + (f", {args.copy}" if args.copy else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
