#!/usr/bin/env python3
"""The pelorin tool run as a user runs it, against the virtual radio's demo
world: each case gives the arguments, the exit code, and key lines of its
output. Every case also runs with --json, whose one document must parse and
carry the same outcome. Every line printed must fit an 80-column terminal.

Usage: tool_cases.py --tool PATH --stub-library PATH [--only demo|cases|help|interrupt]
"""
import argparse
import fcntl
import json
import os
import pty
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unicodedata

HEART = ["Heart"]
WORLDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "worlds")

# What the demo world's devices advertise: whether they take connections,
# and the company of their manufacturer data.
DEMO_ADVERTISED = {"C0:FF:EE:00:00:04": ("no", "Apple, Inc."), "C0:FF:EE:00:00:06": ("no", "")}


def ROW(address, rssi, name):
    """A row of the scan table as it shows a device of the demo world."""
    conn, maker = DEMO_ADVERTISED.get(address, ("yes", ""))
    return f"{address}  {rssi:>4}  {conn:<4}  {maker:<18}  {name}"


# name, arguments, exit code, lines (or parts of lines) on stdout, on stderr,
# and a check of the JSON document.
CASES = [
    ("scan lists the demo world", ["scan", "--timeout", "300"], 0,
     ["ADDRESS            RSSI  CONN  MAKER               NAME", ROW("C0:FF:EE:00:00:01", -52, "Pelorin Heart Rate"),
      ROW("C0:FF:EE:00:00:04", -83, "<noname>"), ROW("C0:FF:EE:00:00:06", -76, "<noname>"), "6 devices in"], [],
     lambda d: len(d["devices"]) == 6 and d["devices"][0]["address"] == "C0:FF:EE:00:00:01"
     and d["devices"][0]["rssi"] == -52
     and [x["connectable"] for x in d["devices"]] == [True, True, True, False, True, False]
     and [x.get("manufacturer") for x in d["devices"]]
     == [None, None, None, {"company_id": 76, "company": "Apple, Inc."}, None, None]),
    ("scan cuts a long name to the screen", ["scan", "--timeout", "300", "--filter", "Environmental"], 0,
     [ROW("C0:FF:EE:00:00:05", -70, "Pelorin Environmental Senso~"), "1 device in"], [],
     # the library's 63-unit cut leaves out the character of two units across it, whole
     lambda d: d["devices"][0]["name"].endswith("Advertised Name ")),
    ("scan with a filter of two fragments", ["scan", "--timeout", "300", "--filter", "Heart, Echo"], 0,
     ["Pelorin Heart Rate", "Pelorin Echo", "2 devices in", 'filter "Heart, Echo"'], [],
     lambda d: [x["name"] for x in d["devices"]] == ["Pelorin Heart Rate", "Pelorin Echo"]),
    ("scan in background", ["scan", "--background", "--timeout", "300", "--filter", "Thermo"], 0,
     [ROW("C0:FF:EE:00:00:02", -61, "Pelorin Thermometer"), "1 device in", "background"], [],
     lambda d: d["mode"] == "background" and len(d["devices"]) == 1 and d["devices"][0]["connectable"]),
    ("scan in background: the iBeacon's maker", ["scan", "--background", "--timeout", "300"], 0,
     [ROW("C0:FF:EE:00:00:04", -83, "<noname>"), "6 devices in", "background"], [],
     lambda d: d["devices"][3]["manufacturer"] == {"company_id": 76, "company": "Apple, Inc."}),
    ("scan shows every advertisement with what it carries", ["scan", "--adv", "--timeout", "300", "--filter", "Heart"],
     0, [ROW("C0:FF:EE:00:00:01", -52, "Pelorin Heart Rate"), "C0:FF:EE:00:00:01   -52  adv ", " 180D ",
         '"Pelorin Heart Rate"', "1 device in", "advertisement"], [],
     lambda d: len(d["advertisements"]) >= 1 and d["advertisements"][0]["scan_response"]
     and d["advertisements"][0]["tx_power"] is None),
    ("scan decodes an iBeacon", ["scan", "--adv", "--timeout", "300"], 0,
     ["C0:FF:EE:00:00:04   -83  adv 30+0 B, not connectable\n", "      flags 06: general discoverable, no BR/EDR",
      "      mfr 004C Apple, Inc.",
      "        iBeacon D1A6F9E2-3B4C-4D5E-8F60-718293A4B5C6 major 1 minor 42,\n          -59 dBm at 1 m"], [],
     lambda d: any(s.get("ibeacon") == {"kind": "ibeacon", "uuid": "D1A6F9E2-3B4C-4D5E-8F60-718293A4B5C6",
                                        "major": 1, "minor": 42, "measured_power_dbm": -59}
                   for a in d["advertisements"] for s in a["decoded"]["structures"])),
    ("scan decodes Eddystone URL and TLM", ["scan", "--adv", "--timeout", "300"], 0,
     ["C0:FF:EE:00:00:06   -76  adv 29+18 B, not connectable, scan response", "      services FEAA Google LLC",
      "        Eddystone URL https://example.com/pelorin, -21 dBm at 0 m", "      scan response:",
      "        Eddystone TLM 3000 mV, 23.50 °C, 1234 advertisements, up 3600.0 s"], [],
     lambda d: [s["eddystone"]["kind"] for a in d["advertisements"] if a["address"] == "C0:FF:EE:00:00:06"
                for s in a["decoded"]["structures"] if "eddystone" in s][:2] == ["url", "tlm"]),
    ("scan decodes service data and TX power", ["scan", "--adv", "--timeout", "300", "--filter", "Thermo"], 0,
     ["      tx power 4 dBm", "      service data 1809 Health Thermometer: 6E 01 00 FF",
      "      services 1800 Generic Access, 1809 Health Thermometer,", "      name \"Pelorin Thermometer\""], [],
     lambda d: d["advertisements"][0]["hex"].startswith("02 01 06 07 03 00 18")
     and not d["advertisements"][0]["decoded"]["malformed"]
     and d["advertisements"][0]["decoded"]["structures"][2] == {
         "kind": "tx_power", "dbm": 4, "type": 10, "hex": "04", "offset": 11, "scan_response": False}),
    ("explore prints the service tree", ["explore"] + HEART, 0,
     ['"Pelorin Heart Rate" (C0:FF:EE:00:00:01): 4 services, 12 characteristics',
      "[1] Heart Rate  180D", "  ├─ 0x0100  Heart Rate Measurement          2A37  notify",
      "  └─ 0x0200  Battery Level                   2A19  read, notify"], [],
     lambda d: d["services"][1]["uuid"] == "0000180D-0000-1000-8000-00805F9B34FB"
     and d["services"][2]["characteristics"][0]["properties"] == ["read", "notify"]
     and d["services"][2]["characteristics"][0]["property_bits"] == 0x14 and d["disconnected"]),
    ("explore lists each characteristic's descriptors with their values", ["explore"] + HEART, 0,
     ["  │          · [0] 2902  Client Characteristic Configuration  00 00",
      '  │          · [1] 2901  Characteristic User Description  "Heart beat"',
      "             · [1] 2904  Characteristic Presentation Format", "                 04 00 AD 27 01 00 00"], [],
     lambda d: [x["uuid"][4:8] for x in d["services"][1]["characteristics"][0]["descriptors"]] == ["2902", "2901"]
     and d["services"][1]["characteristics"][0]["descriptors"][1]["bytes"] == list(b"Heart beat")
     and d["services"][1]["characteristics"][0]["descriptors"][1]["name"] == "Characteristic User Description"
     and d["services"][1]["characteristics"][1]["descriptors"] == []),
    ("explore shows a custom UUID in full", ["explore", "Echo"], 0,
     ["[1] <noname service>  5A1E0001-7C3D-4B8E-9F21-6D0C4E8A7B30",
      "5A1E0002-7C3D-4B8E-9F21-6D0C4E8A7B30  write, write-no-response"], [], None),
    ("read decodes the battery level", ["read"] + HEART + ["0x0200"], 0,
     ["  0x0200  Battery Level  2A19  read, notify", "  value: 57  (87 %)"], [],
     lambda d: d["value"]["fields"]["percent"] == 87 and d["value"]["bytes"] == [0x57]),
    ("read by address", ["read", "c0:ff:ee:00:00:02", "0101"], 0,
     ['"Pelorin Thermometer" (C0:FF:EE:00:00:02)', "value: 02  (body)"], [], None),
    ("read decodes text", ["read"] + HEART + ["0x0300"], 0, ['"Pelorin Labs"'], [],
     lambda d: d["value"]["fields"]["text"] == "Pelorin Labs"),
    ("write answers", ["write", "Echo", "0x0100", "48", "0x69"], 0, ["wrote 2 bytes: 48 69"], [],
     lambda d: d["written"]["hex"] == "48 69"),
    ("watch shows values with time and rate", ["watch"] + HEART + ["0x0100", "--count", "3"], 0,
     ["    TIME    RATE  VALUE", "       -  06 ", "bpm, contact", "/s  06 ", "3 values in"], [],
     lambda d: len(d["lines"]) == 3 and d["summary"]["count"] == 3 and d["summary"]["ended_by"] == "count"
     and d["lines"][0]["fields"]["contact"] is True),
    ("watch a thermometer that indicates", ["watch", "Thermo", "0x0100", "--count", "2"], 0,
     [" °C", "2 values in"], [],
     lambda d: d["lines"][0]["fields"]["unit"] == "C" and 36 < d["lines"][0]["fields"]["value"] < 37.5),
    ("adv streams one device's advertisements", ["adv", "C0:FF:EE:00:00:06", "--count", "2"], 0,
     ['"<noname>" (C0:FF:EE:00:00:06)', "     TIME  RSSI  ADVERTISEMENT", " ms   -76  adv 29+18 B, not connectable, scan response",
      "        Eddystone URL https://example.com/pelorin", "2 advertisements in", "(ended by count)"], [],
     lambda d: len(d["lines"]) == 2 and all(a["address"] == "C0:FF:EE:00:00:06" for a in d["lines"])
     and d["lines"][0]["decoded"]["structures"][2]["eddystone"]["url"] == "https://example.com/pelorin"
     and d["lines"][1]["decoded"]["structures"][3]["scan_response"] is True
     and 0 <= d["lines"][0]["t_ms"] <= d["lines"][1]["t_ms"] and d["lines"][0]["connectable"] is False
     and d["summary"]["count"] == 2 and d["summary"]["ended_by"] == "count"
     and d["device"]["address"] == "C0:FF:EE:00:00:06"),
    ("adv finds a device by a part of its name", ["adv", "heart", "--count", "1"], 0,
     ['"Pelorin Heart Rate" (C0:FF:EE:00:00:01)', "adv 13+20 B, connectable, scan response", "180D Heart Rate",
      '      name "Pelorin Heart Rate"', "1 advertisement in"], [],
     lambda d: len(d["lines"]) == 1 and d["lines"][0]["rssi"] == -52 and d["lines"][0]["connectable"]),
    ("adv ends after its seconds", ["adv", "Thermo", "--seconds", "0.6"], 0, ["(ended by seconds)"], [],
     lambda d: len(d["lines"]) >= 1 and d["summary"]["ended_by"] == "seconds"),
    ("adv of no such device", ["adv", "Nobody", "--scan-timeout", "300"], 5, [],
     ['no device matches "Nobody"'], None),
    ("watch ends after its seconds", ["watch"] + HEART + ["0x0200", "--seconds", "0.6"], 0,
     ["values in"], [], lambda d: d["summary"]["ended_by"] == "seconds"),
    # failures
    ("no adapter", ["scan", "--sim-fault", "no-adapter"], 4, [], ["no Bluetooth adapter"], None),
    ("device not found", ["read", "Nobody", "0x0000", "--scan-timeout", "300"], 5, [],
     ['no device matches "Nobody"', "  C0:FF:EE:00:00:03  Pelorin Echo"], None),
    ("unreachable device", ["explore"] + HEART + ["--sim-fault", "unreachable"], 6, [], ["cannot connect to"], None),
    ("device without services", ["explore"] + HEART + ["--sim-fault", "no-services"], 6, [],
     ["showed no services"], None),
    ("ServChar beyond the table", ["read"] + HEART + ["0x0909"], 7, [], ["0x0909 names no characteristic"], None),
    ("ServChar of no pair", ["read"] + HEART + ["0xFFFF"], 7, [], ["0xFFFF names no characteristic"], None),
    ("read of a notify-only characteristic", ["read"] + HEART + ["0x0100"], 8, [], ["cannot be read"], None),
    ("write of a read-only characteristic", ["write"] + HEART + ["0x0200", "01"], 8, [], ["cannot be written"],
     None),
    ("watch of a characteristic that cannot notify", ["watch"] + HEART + ["0x0101"], 8, [],
     ["cannot notify or indicate"], None),
    ("refused subscription", ["watch"] + HEART + ["0x0100", "--sim-fault", "subscribe-refused"], 9, [],
     ["refused the subscription to 0x0100 (status 255)"], None),
    ("failed write", ["write"] + HEART + ["0x0102", "01", "--sim-fault", "write-fails"], 1, [],
     ["the write to 0x0102 failed: status 255"], None),
    ("bad ServChar", ["read"] + HEART + ["0x1G"], 2, [], ['"0x1G" names no characteristic'], None),
    ("odd hex digits", ["write", "Echo", "0x0100", "123"], 2, [], ["pairs of hex digits"], None),
    ("unknown fault", ["scan", "--sim-fault", "gremlins"], 2, [], ["unknown fault gremlins"], None),
    ("unknown option", ["scan", "--bogus"], 2, [], ["--bogus"], None),
    ("no subcommand", [], 2, [], ["subcommand is required"], None),
    # what a user mistypes, and what the tool says then
    ("a count of 0", ["watch"] + HEART + ["0x0100", "--count", "0"], 2, [], ["--count: must be a number above 0, not 0"],
     None),
    ("seconds of 0", ["adv"] + HEART + ["--seconds", "0"], 2, [], ["--seconds: must be a number above 0"], None),
    ("a misspelt command", ["scna"], 2, [], ['unknown command "scna"; the commands are scan, adv'],
     lambda d: d["command"] is None and d["error"]["name"] == "usage"),
    ("the version", ["--version"], 0, ["pelorin 0.1.0"], [], None),
    ("a write beyond 512 bytes", ["write", "Echo", "0x0100", "00" * 513], 2, [],
     ["a characteristic's value holds at most 512 bytes; these are 513"], None),
    ("a characteristic by its 16-bit UUID", ["read"] + HEART + ["2A19"], 0, ["  value: 57  (87 %)"], [],
     lambda d: d["characteristic"]["servchar"] == "0x0200" and d["value"]["bytes"] == [0x57]),
    ("a characteristic by its 128-bit UUID", ["read"] + HEART + ["00002a19-0000-1000-8000-00805f9b34fb"], 0,
     ["  value: 57  (87 %)"], [], None),
    ("a custom characteristic by its UUID", ["write", "Echo", "5A1E0002-7C3D-4B8E-9F21-6D0C4E8A7B30", "01"], 0,
     ["wrote 1 byte: 01"], [], lambda d: d["characteristic"]["servchar"] == "0x0100"),
    ("a UUID no characteristic has", ["read"] + HEART + ["2A6E"], 7, [],
     ["0x2A6E names no characteristic of this device, nor is 2A6E the UUID of one"], None),
    ("a number that is neither ServChar nor UUID", ["read"] + HEART + ["256"], 2, [],
     ['"256" names no characteristic: give its ServChar (0x0102'], None),
    ("an address with a letter that is no hex digit", ["explore", "ZZ:FF:EE:00:00:01"], 2, [],
     ['"ZZ:FF:EE:00:00:01" is not an address'], None),
    ("an address of five parts", ["explore", "C0:FF:EE:00:00"], 2, [], ['"C0:FF:EE:00:00" is not an address'], None),
    ("an empty device", ["explore", ""], 2, [], ["DEVICE is empty"], None),
    ("a world file that is not there", ["--world", "/nonexistent/nope.json", "scan"], 11, [],
     ["cannot read /nonexistent/nope.json: No such file or directory"], lambda d: d["error"]["name"] == "file"),
    ("a recording that cannot be written", ["record", "Thermo", "--out", "/nonexistent/x.json"], 11, [],
     ["cannot write /nonexistent/x.json: No such file or directory"], lambda d: d["error"]["name"] == "file"),
    ("a filter that nothing passes", ["scan", "--filter", "Nosuch", "--timeout", "300"], 5, [],
     ['no device passed the filters'], lambda d: d["devices"] == []),
    ("the filter in either case, as a device name", ["scan", "--filter", "heart", "--timeout", "300"], 0,
     [ROW("C0:FF:EE:00:00:01", -52, "Pelorin Heart Rate"), "1 device in"], [], lambda d: len(d["devices"]) == 1),
    ("the demo's world is its own", ["--world", "/nonexistent/nope.json", "demo"], 2, [],
     ["the demo tours its own world; --world is for the other commands"], lambda d: d["command"] == "demo"),
    ("a name that matches several devices", ["write", "Pelorin", "0x0102", "01"], 10, [],
     ['"Pelorin" matches 4 devices:', "C0:FF:EE:00:00:01  Pelorin Heart Rate", "C0:FF:EE:00:00:03  Pelorin Echo",
      "--first to take the first"], lambda d: d["error"]["name"] == "ambiguous"),
    ("--first takes the first", ["explore", "Pelorin", "--first"], 0,
     ['"Pelorin Heart Rate" (C0:FF:EE:00:00:01): 4 services, 12 characteristics'], [], None),
    ("a whole name beats longer ones", ["read", "pelorin heart rate", "0x0200"], 0, ["value: 57"], [], None),
    ("a device that only advertises", ["explore", "C0:FF:EE:00:00:04"], 6, [],
     ["is not connectable: it only advertises"], None),
    ("a write without response", ["write", "Echo", "0x0100", "--text", "hi", "--no-response"], 0,
     ["sent 2 bytes: 68 69 without response"], [], lambda d: d["write_type"] == "without-response"),
    ("a write request where the device takes none", ["write"] + HEART + ["0x0102", "01", "--no-response"], 8, [],
     ["cannot be written without a response"], None),
    ("the appearance decoded", ["read"] + HEART + ["0x0001"], 0, ["value: 41 03  (heart rate sensor: heart rate belt)"], [],
     lambda d: d["value"]["fields"]["category"] == 13 and d["value"]["fields"]["subcategory"] == 1),
    ("the presentation format decoded", ["explore"] + HEART, 0, ["04 00 AD 27 01 00 00  (uint8, percentage)"], [],
     lambda d: d["services"][2]["characteristics"][0]["descriptors"][1]["fields"]["unit_name"] == "percentage"),
    ("scan by service", ["scan", "--service", "180D,feaa", "--timeout", "300"], 0,
     [ROW("C0:FF:EE:00:00:01", -52, "Pelorin Heart Rate"), ROW("C0:FF:EE:00:00:06", -76, "<noname>"), "2 devices in"], [],
     lambda d: [x["address"] for x in d["devices"]] == ["C0:FF:EE:00:00:01", "C0:FF:EE:00:00:06"]),
    ("scan by RSSI", ["scan", "--min-rssi", "-60", "--timeout", "300"], 0, ["2 devices in", "at least -60 dBm"], [],
     lambda d: all(x["rssi"] >= -60 for x in d["devices"]) and len(d["devices"]) == 2),
    ("a service that is no UUID", ["scan", "--service", "heart"], 2, [], ['--service: "heart" is not a UUID'], None),
    ("a descriptor read", ["read-descriptor"] + HEART + ["0x0100", "1"], 0,
     ["  [1] 2901  Characteristic User Description\n", '      48 65 61 72 74 20 62 65 61 74  ("Heart beat")'], [],
     lambda d: d["descriptor"]["bytes"] == list(b"Heart beat") and d["characteristic"]["servchar"] == "0x0100"),
    ("a descriptor written", ["write-descriptor", "Echo", "0x0100", "0", "41", "42"], 0,
     ["  [0] 2901  Characteristic User Description\n", "      wrote 41 42; the device answered: done"], [],
     lambda d: d["descriptor"]["hex"] == "41 42"),
    ("a descriptor beyond the list", ["read-descriptor"] + HEART + ["0x0200", "5"], 7, [],
     ["0x0200 has 2 descriptors; there is none at 5"], None),
    ("a radio that refuses the first scan start", ["--world", os.path.join(WORLDS, "flaky_sensor.json"), "scan",
                                                    "--timeout", "300"], 0, ["C0:FF:EE:20:00:01", "1 device in"], [],
     None),
    ("library that does not load", ["scan", "--library", "/nonexistent/libnothing.so"], 3, [],
     ["cannot load /nonexistent/libnothing.so"], None),
    ("library that is not Pelorin64", ["scan", "--library", "libm.so.6"], 3, [],
     ["is not a Pelorin64 library: it lacks BLEmanager_create"], None),
]

# Against a library without the control functions (as a real radio's): no
# demo world, and nothing that needs one.
STUB_CASES = [
    ("stub: scan without a demo world", ["scan", "--timeout", "100"], 0, ["0 devices in"], [],
     lambda d: d["devices"] == [] and d["virtual_radio"] is False),
    ("stub: demo needs the virtual radio", ["demo"], 2, [], ["the demo needs the virtual radio"], None),
    ("stub: faults need the virtual radio", ["scan", "--sim-fault", "unreachable"], 2, [],
     ["--sim-fault needs the virtual radio"], None),
    ("stub: advertisements need the extension exports", ["scan", "--adv", "--timeout", "100"], 8, [],
     ["does not report advertisements"], None),
    ("stub: adv needs the extension exports, and says so before it scans",
     ["adv", "C0:FF:EE:00:00:01", "--scan-timeout", "20000"], 8, [], ["does not report advertisements"], None),
    ("stub: device not found", ["explore", "Heart", "--scan-timeout", "100"], 5, [], ["none was found"], None),
]

DEMO_LINES = [
    "[1/9] Discovery: a live run of 1.0 s, name filter \"Heart,Thermo\"",
    "C0:FF:EE:00:00:01   -52  Pelorin Heart Rate",
    "C0:FF:EE:00:00:02   -61  Pelorin Thermometer",
    "2 devices passed the filter",
    "[2/9] Connect to \"Pelorin Heart Rate\" (C0:FF:EE:00:00:01)",
    "4 services, 12 characteristics",
    "  ├─ 0x0100  Heart Rate Measurement          2A37  notify",
    "0x0200  Battery Level               57  87 %",
    "0x0102  Heart Rate Control Point <- 01",
    "bpm, contact",
    "[7/9] Unsubscribe",
    "the radio reported the link down",
    "[9/9] Free",
]

SUBCOMMANDS = ["scan", "adv", "explore", "read", "write", "read-descriptor", "write-descriptor", "watch", "record",
               "shell", "demo"]


def width(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


def run(tool, args, timeout=60, cwd=None):
    return subprocess.run([tool] + args, capture_output=True, text=True, timeout=timeout, cwd=cwd,
                          stdin=subprocess.DEVNULL)


class Terminal:
    """The tool with stdout (and with `stderr_too` stderr as well) on a
    pseudo-terminal of `columns` columns, as in a terminal window. `text`
    gathers what the terminal got; wait_for waits for a part of it with a
    deadline."""

    def __init__(self, tool, args, columns=80, stderr_too=False, stdin_too=False, cwd=None):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.ONLCR  # the tool's own line ends, as a file would hold them
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        self.master = master
        self.chunks = []
        self.lock = threading.Condition()
        self.proc = subprocess.Popen([tool] + args, stdin=slave if stdin_too else subprocess.DEVNULL, stdout=slave,
                                     stderr=slave if stderr_too else subprocess.PIPE, cwd=cwd)
        os.close(slave)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                data = b""
            with self.lock:
                if not data:
                    self.chunks.append(None)
                    self.lock.notify_all()
                    return
                self.chunks.append(data)
                self.lock.notify_all()

    @property
    def text(self):
        with self.lock:
            return b"".join(c for c in self.chunks if c).decode("utf-8", "replace")

    def wait_for(self, part, seconds=15):
        deadline = time.monotonic() + seconds
        with self.lock:
            while part not in b"".join(c for c in self.chunks if c).decode("utf-8", "replace"):
                left = deadline - time.monotonic()
                if left <= 0 or (self.chunks and self.chunks[-1] is None):
                    return False
                self.lock.wait(left)
        return True

    def type(self, keys):
        os.write(self.master, keys.encode())

    def finish(self, seconds=60):
        """Waits for the end; (exit code, terminal text, stderr)."""
        try:
            err = self.proc.communicate(timeout=seconds)[1]
        except subprocess.TimeoutExpired:
            self.proc.kill()
            err = self.proc.communicate()[1]
        self.reader.join(10)
        os.close(self.master)
        return self.proc.returncode, self.text, (err or b"").decode("utf-8", "replace")


def run_tty(tool, args, columns=80, timeout=60, cwd=None):
    """Runs the tool to its end with stdout on a terminal; like run."""
    t = Terminal(tool, args, columns, cwd=cwd)
    code, out, err = t.finish(timeout)
    return subprocess.CompletedProcess([tool] + args, code, out, err)


SCHEMA_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "pelorin-output.schema.json")


def schema_problems(stdout):
    """Every JSON document and line of an output held to the documented
    schema (docs/pelorin-output.schema.json)."""
    import jsonschema
    if not hasattr(schema_problems, "validator"):
        schema = json.load(open(SCHEMA_PATH))
        jsonschema.Draft202012Validator.check_schema(schema)
        schema_problems.validator = jsonschema.Draft202012Validator(schema)
    text = stdout.strip()
    try:
        objects = [json.loads(text)]
    except json.JSONDecodeError:
        objects = [json.loads(line) for line in text.splitlines()]
    problems = []
    for o in objects:
        best = jsonschema.exceptions.best_match(schema_problems.validator.iter_errors(o))
        if best is not None:
            where = "/".join(str(p) for p in best.absolute_path)
            problems.append(f"against the schema, at /{where}: {best.message[:300]}")
    return problems


def json_of(command, stdout):
    """The JSON document of a command's output; the streaming commands print
    one object per line, then the document, which gets them as "lines"."""
    if command in ("adv", "watch"):
        objects = [json.loads(line) for line in stdout.splitlines()]
        doc = objects[-1]
        doc["lines"] = objects[:-1]
        return doc
    return json.loads(stdout)


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = []

    def check(self, name, problems):
        if problems:
            self.failed.append(name)
            print(f"FAIL {name}")
            for p in problems:
                print(f"     {p}")
        else:
            self.passed += 1
            print(f"ok   {name}")


def wide_lines(text):
    return [f"{width(l)} columns: {l!r}" for l in text.splitlines() if width(l) > 80]


def check_case(tool, case, extra):
    name, args, code, out_parts, err_parts, json_check = case
    problems = []
    # As a person sees it: in an 80-column terminal.
    r = run_tty(tool, args + extra)
    if r.returncode != code:
        problems.append(f"exit {r.returncode}, wanted {code}\nstdout:\n{r.stdout}\nstderr:\n{r.stderr}")
    problems += [f"stdout lacks {p!r}" for p in out_parts if p not in r.stdout]
    # messages on stderr are wrapped to the screen: compare them by words
    words = " ".join(r.stderr.split())
    problems += [f"stderr lacks {p!r}" for p in err_parts if " ".join(p.split()) not in words]
    # stdout is a terminal of 80 columns; stderr, piped, is never wrapped
    problems += wide_lines(r.stdout)
    if problems:
        return problems + ([f"stdout:\n{r.stdout}"] if r.returncode == code else [])

    j = run(tool, args + extra + ["--json"])
    try:
        doc = json_of(args[0] if args else "", j.stdout)
    except (json.JSONDecodeError, IndexError) as e:
        return [f"--json printed no JSON document ({e}):\n{j.stdout}"]
    if j.returncode != code:
        problems.append(f"--json: exit {j.returncode}, wanted {code}")
    problems += schema_problems(j.stdout)
    if doc.get("ok") is not (code == 0):
        problems.append(f"--json: ok is {doc.get('ok')}")
    if code != 0 and doc.get("error", {}).get("code") != code:
        problems.append(f"--json: error {doc.get('error')}")
    if json_check and not problems:
        try:
            if not json_check(doc):
                problems.append(f"--json document fails its check:\n{json.dumps(doc, indent=1)}")
        except (KeyError, IndexError, TypeError) as e:
            problems.append(f"--json document lacks {e}:\n{json.dumps(doc, indent=1)}")
    return problems


def check_help(tool, results):
    for sub in [None] + SUBCOMMANDS:
        args = ([sub] if sub else []) + ["--help"]
        r = run(tool, args)
        problems = []
        if r.returncode != 0:
            problems.append(f"exit {r.returncode}")
        usage = "Usage: pelorin " + (sub + " [OPTIONS]" if sub else "[OPTIONS] SUBCOMMAND")
        for part in [usage, "Exit codes:", "  5   no device matched during the scan",
                     "  9   the device refused the subscription"]:
            if part not in r.stdout:
                problems.append(f"lacks {part!r}:\n{r.stdout}")
        problems += wide_lines(r.stdout)
        results.check(f"help of {sub or 'pelorin'}", problems)


def check_interrupt(tool, results):
    """Ctrl-C ends an open-ended watch and scan with their summary and exit 0."""
    for name, args, marker, summary in [
        ("Ctrl-C ends a watch", ["watch", "Heart", "0x0100"], "bpm", "unsubscribed and disconnected"),
        ("Ctrl-C ends an open-ended scan", ["scan", "--timeout", "0"], "Pelorin Echo", "ended by Ctrl-C)"),
        ("Ctrl-C ends adv", ["adv", "Echo"], 'name "Pelorin Echo"', "(ended by Ctrl-C)"),
    ]:
        p = subprocess.Popen([tool] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        seen = []
        for line in p.stdout:
            seen.append(line)
            if marker in line:
                p.send_signal(signal.SIGINT)
                break
        try:
            rest, err = p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            rest, err = p.communicate()
        out = "".join(seen) + rest
        problems = []
        if "Ctrl-C stops" in out:
            problems.append("a hint for the terminal on piped stdout")
        if p.returncode != 0:
            problems.append(f"exit {p.returncode}\n{out}\n{err}")
        if summary not in out:
            problems.append(f"no summary {summary!r}:\n{out}")
        results.check(name, problems)


def check_signals(tool, results):
    """Ctrl-C and SIGTERM end every command at once, wherever it is: while it
    looks for its device, while it waits for an answer, while it records."""
    with tempfile.TemporaryDirectory() as d:
        for name, args, marker, sig, code, wanted in [
            ("Ctrl-C while explore looks for its device", ["explore", "Nosuch", "--scan-timeout", "10000"],
             "looking for", signal.SIGINT, 130, "interrupted while looking for"),
            ("Ctrl-C while read looks for its device", ["read", "Nosuch", "0x0000", "--scan-timeout", "10000"],
             "looking for", signal.SIGINT, 130, "interrupted"),
            ("Ctrl-C while adv looks for its device", ["adv", "Nosuch", "--scan-timeout", "10000"],
             "looking for", signal.SIGINT, 130, "interrupted"),
            ("Ctrl-C while watch looks for its device", ["watch", "Nosuch", "0x0100", "--scan-timeout", "10000"],
             "looking for", signal.SIGINT, 130, "interrupted"),
            ("SIGTERM while record looks for its device", ["record", "Nosuch", "--scan-timeout", "10000"],
             "looking for", signal.SIGTERM, 130, "interrupted"),
            ("Ctrl-C while a read waits for its answer", ["read", "Heart", "0x0200", "--sim-fault", "read-fails"],
             "reading 0x0200", signal.SIGINT, 130, "interrupted while waiting for the read of 0x0200"),
            ("Ctrl-C while record takes notifications",
             ["record", "Heart", "--notify", "20", "--out", os.path.join(d, "heart.json")],
             "recording notifications", signal.SIGINT, 130, "the recording holds the notified values"),
            ("SIGTERM ends a watch as Ctrl-C does", ["watch", "Heart", "0x0100"], "bpm", signal.SIGTERM, 0,
             "unsubscribed and disconnected"),
            ("Ctrl-C ends the whole demo", ["demo", "--seconds", "20"], "bpm", signal.SIGINT, 130,
             "the tour ended at its live values"),
        ]:
            t = Terminal(tool, args, stderr_too=True)
            problems = []
            if not t.wait_for(marker):
                problems.append(f"never printed {marker!r}")
            t.proc.send_signal(sig)
            sent = time.monotonic()
            got, text, _ = t.finish(30)
            took = time.monotonic() - sent
            if got != code:
                problems.append(f"exit {got}, wanted {code}")
            if took > 3:
                problems.append(f"ended {took:.1f} s after the signal")
            if wanted not in " ".join(text.split()):
                problems.append(f"lacks {wanted!r}")
            if "[7/9]" in text:
                problems.append("the demo went on")
            if problems:
                problems.append(f"terminal:\n{text}")
            results.check(name, problems)
        recorded = os.path.join(d, "heart.json")
        results.check("a recording ended by Ctrl-C holds what came",
                      [] if os.path.exists(recorded) and json.load(open(recorded))["peripherals"][0]["services"]
                      else ["no recording"])

    # watch --json streams: a value line arrives while the watch goes on
    p = subprocess.Popen([tool, "watch", "Heart", "0x0100", "--json"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    first = []
    reader = threading.Thread(target=lambda: first.append(p.stdout.readline()), daemon=True)
    reader.start()
    reader.join(15)
    p.send_signal(signal.SIGINT)
    rest, err = p.communicate(timeout=30)
    problems = []
    try:
        value = json.loads(first[0])
        if "hex" not in value or "t_ms" not in value:
            problems.append(f"first line {first[0]!r}")
        end = json.loads(rest.splitlines()[-1])
        if end["summary"]["ended_by"] != "interrupt" or p.returncode != 0:
            problems.append(f"exit {p.returncode}, end {end}")
    except (IndexError, json.JSONDecodeError, KeyError) as e:
        problems.append(f"{e}: first {first!r}, rest {rest!r}, stderr {err!r}")
    results.check("watch --json prints each value as it comes", problems)


def hostile_world(d):
    """A world of devices whose names a terminal must not take as is."""
    path = os.path.join(d, "names.json")
    with open(path, "w") as f:
        json.dump({"format": "pelorin-world", "version": "1.1", "peripherals": [
            {"address": "A1:00:00:00:00:01", "name": "Evil\tname\n\u001b[31mred\u009b2J\u202eright",
             "services": [{"uuid": "180F", "characteristics": [{"uuid": "2A19", "properties": ["read"],
                                                                 "value": {"hex": "50"}}]}]},
            {"address": "A1:00:00:00:00:02", "name": "\u6f22" * 60},
            {"address": "A1:00:00:00:00:03", "name": "Pelorin Environmental Sensor with a Long Name, 55 cols"},
        ]}, f)
    return path


def check_terminal(tool, results):
    """What reaches a terminal: device texts made printable, cut by display
    width to the terminal's columns, and nothing cut or wrapped when piped."""
    with tempfile.TemporaryDirectory() as d:
        world = hostile_world(d)
        for name, args in [("scan", ["scan", "--timeout", "300"]), ("adv", ["adv", "A1:00:00:00:00:01", "--count", "1"]),
                           ("read", ["read", "A1:00:00:00:00:01", "2A19"]),
                           ("the not-found list", ["read", "Nosuch", "2A19", "--scan-timeout", "300"])]:
            t = Terminal(tool, ["--world", world] + args, stderr_too=True)
            _, text, _ = t.finish()
            bad = [c for c in ["\x1b[31m", "\t", "\x9b", "\u202e", "name\n"] if c in text]
            results.check(f"a device's name reaches the terminal printable: {name}",
                          [f"raw {bad!r} in:\n{text!r}"] if bad or "\ufffd" not in text else [])

        r = run_tty(tool, ["--world", world, "scan", "--timeout", "300"])
        problems = wide_lines(r.stdout)
        if "\u6f22\u6f22~" not in r.stdout:
            problems.append(f"the wide name is not cut:\n{r.stdout}")
        results.check("names are cut by display width in a terminal", problems)

        r = run(tool, ["--world", world, "scan", "--timeout", "300"])
        problems = [] if "\u6f22" * 60 in r.stdout and "~" not in r.stdout else [f"cut when piped:\n{r.stdout}"]
        a = run(tool, ["scan", "--adv", "--timeout", "300"])
        if "services 1800 Generic Access, 180D Heart Rate, 180F Battery Service, 180A Device Information" not in a.stdout:
            problems.append(f"a list wrapped when piped:\n{a.stdout}")
        results.check("nothing is cut or wrapped when piped", problems)

        # a 30-column terminal: the progress line is never wider, so it never
        # leaves a new line at each update
        t = Terminal(tool, ["scan", "--timeout", "1500"], columns=30, stderr_too=True)
        _, text, _ = t.finish()
        pieces = [p.replace("\x1b[K", "") for line in text.split("\n") for p in line.split("\r")]
        wide = [p for p in pieces if width(p) > 29 and "scanning" in p]
        results.check("the progress line fits a 30-column terminal", [f"{wide!r}"] if wide else [])

        # scan --live: one table, redrawn in place, strongest first, with
        # the connectable and maker columns
        r = run_tty(tool, ["scan", "--live", "--timeout", "1200"])
        final = r.stdout.split("\x1b[8F")[-1]
        rows = [l for l in final.splitlines() if l.startswith("C0:FF:EE")]
        rssi = [int(l.split()[1]) for l in rows]
        problems = [] if r.returncode == 0 and "\x1b[8F" in r.stdout and len(rows) == 6 and rssi == sorted(rssi, reverse=True) \
            and "CONN  MAKER" in final and "C0:FF:EE:00:00:04   -83  no    Apple, Inc." in final else [repr(final)]
        p = run(tool, ["scan", "--live"])
        if p.returncode != 2 or "stdout is not one" not in p.stderr:
            problems.append(f"piped: exit {p.returncode} {p.stderr}")
        results.check("scan --live keeps one table up to date", problems)

        r = run(tool, ["--world", world, "explore", "A1:00:00:00:00:01"])
        results.check("one service is one service", [] if ": 1 service, 1 characteristic" in r.stdout
                      else [r.stdout + r.stderr])

        # a finite stream (a world file's) ends; the watch says it waits
        finite = os.path.join(d, "finite.json")
        with open(finite, "w") as f:
            json.dump({"format": "pelorin-world", "version": "1.1", "peripherals": [
                {"address": "A1:00:00:00:00:09", "name": "Once", "services": [{"uuid": "180F", "characteristics": [
                    {"uuid": "2A19", "properties": ["read", "notify"], "value": {"hex": "50"},
                     "notify": {"values": [{"hex": "51"}], "interval_ms": 100}}]}]}]}, f)
        t = Terminal(tool, ["--world", finite, "watch", "Once", "0x0000"], stderr_too=True)
        waited = t.wait_for("waiting for values: 1 so far")
        t.proc.send_signal(signal.SIGINT)
        code, text, _ = t.finish()
        results.check("a watch whose stream ended says it waits",
                      [] if waited and code == 0 else [f"exit {code}:\n{text}"])

        bad = os.path.join(d, "bad.json")
        with open(bad, "w") as f:
            f.write('{"format": "pelorin-world", "version": "1.0",\n "peripherals": [{"address": 7}]}')
        b = run(tool, ["--world", bad, "scan"])
        want = f"pelorin: {bad}: line 2: /peripherals/0/address: must be a string"
        results.check("a piped error message is one line", [] if want in b.stderr.splitlines()
                      else [f"{b.stderr!r}"])


def check_vendor_uuids(tool, results):
    """The vendor UUIDs people meet are named, and a value of an unknown
    characteristic that reads as text shows as text."""
    nus = "6E40000{}-B5A3-F393-E0A9-E50E24DCCA9E"
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "uart.json")
        with open(path, "w") as f:
            json.dump({"format": "pelorin-world", "version": "1.1", "peripherals": [
                {"address": "A1:00:00:00:00:07", "name": "Uart", "services": [{"uuid": nus.format(1), "characteristics": [
                    {"uuid": nus.format(2), "properties": ["write", "write-no-response"]},
                    {"uuid": nus.format(3), "properties": ["read", "notify"], "value": {"text": "hello"}}]}]}]}, f)
        r = run_tty(tool, ["--world", path, "explore", "Uart"])
        problems = [f"lacks {p!r}" for p in ["Nordic UART Service", "Nordic UART RX", "Nordic UART TX"]
                    if p not in r.stdout]
        r = run_tty(tool, ["--world", path, "read", "Uart", nus.format(3)])
        if 'value: 68 65 6C 6C 6F  ("hello")' not in r.stdout:
            problems.append(f"the text value:\n{r.stdout}{r.stderr}")
        results.check("vendor UUIDs named, text values shown as text", problems)


def check_shell(tool, results):
    """pelorin shell in a terminal: commands as lines, the echo device's
    answer shown as it comes, Tab completion, history, Ctrl-D."""
    t = Terminal(tool, ["shell", "Echo"], stderr_too=True, stdin_too=True)
    problems = []
    for keys, wanted in [("", "pelorin> "), ("wa\t0x0101\r", "watching"),  # Tab completes the command
                         ('write 0x0100 "hi"\r', "0x0101  notified  68 69"),
                         # and a characteristic's UUID
                         ("read 5A1E0003-\t\r", "0x0101 (5A1E0003-7C3D-4B8E-9F21-6D0C4E8A7B30) cannot be read"),
                         ("mtu\r", "MTU 23"), ("\x1b[A\r", "MTU 23\r\n"),  # the last line again
                         ("descriptors 0x0101\r", "[1] 2901  Characteristic User Description  45 63 68 6F"),
                         ("write-descriptor 0x0100 0 41\r", "[0]  wrote 41"), ("read-descriptor 0x0100 0\r", "0x0100 [0]  41"),
                         ("bogus\r", 'error: unknown command "bogus"'), ("\x04", "disconnected")]:
        if keys:
            t.type(keys)
        if not t.wait_for(wanted):
            problems.append(f"after {keys!r}, no {wanted!r}")
            break
        # as a person does: the next line once the prompt is back
        deadline = time.monotonic() + 15
        while not t.text.endswith("pelorin> ") and wanted != "disconnected" and time.monotonic() < deadline:
            t.wait_for("\0", 0.05)
    history = t.text.count("MTU 23")
    code, text, _ = t.finish(15)
    if code != 0:
        problems.append(f"exit {code}")
    if not problems and history < 2:
        problems.append("the history did not bring back the line")
    results.check("a shell session in a terminal", problems + ([f"terminal:\n{text!r}"] if problems else []))

    # Piped, as a script drives it: the same commands, one per line.
    p = subprocess.run([tool, "shell", "C0:FF:EE:00:00:01"], input="read 0x0200\nmtu\nquit\n",
                       capture_output=True, text=True, timeout=60)
    results.check("a shell session fed by a pipe",
                  [] if p.returncode == 0 and "0x0200  57  (87 %)" in p.stdout and "disconnected" in p.stdout
                  else [f"exit {p.returncode}\n{p.stdout}{p.stderr}"])


def example_commands(tool):
    """Every example of --help and of the README's tool section, as printed,
    with the exit code it should end with (0 unless the README says)."""
    examples = []
    help_text = run(tool, ["--help"]).stdout
    block = help_text.split("Examples:\n", 1)[1].split("\n\n", 1)[0]
    examples += [line.strip() for line in block.splitlines() if line.strip()]
    readme = open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md"), encoding="utf-8").read()
    section = readme.split("## The pelorin tool", 1)[1].split("\n## ", 1)[0]
    for line in section.splitlines():
        if line.startswith("$P "):
            examples.append("pelorin " + line[3:])
        elif line.startswith("$ pelorin "):
            examples.append(line[2:])
    return examples


def check_examples(tool, results):
    with tempfile.TemporaryDirectory() as d:
        for example in example_commands(tool):
            command, _, comment = example.partition("#")
            code = 0
            if "; echo $?" in command:
                command = command.split(";")[0]
                code = int(comment.split()[0])
            words = subprocess.run(["bash", "-c", f"printf '%s\\0' {command}"], capture_output=True,
                                   text=True).stdout.split("\0")[1:-1]
            # in a terminal, where a person runs them
            r = run_tty(os.path.abspath(tool), words, cwd=d, timeout=120)
            results.check(f"example: {command.strip()}",
                          [] if r.returncode == code else [f"exit {r.returncode}, wanted {code}\n{r.stderr}"])


def check_record_advertisements(tool, results):
    """A recording keeps the advertisement as it went on air, its interval as
    measured, and records a device that only advertises."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "thermo.json")
        r = run(tool, ["record", "Thermo", "--out", path])
        problems = [] if r.returncode == 0 else [f"exit {r.returncode}: {r.stderr}"]
        if not problems:
            p = json.load(open(path))["peripherals"][0]
            if p.get("advertising_interval_ms") != 500:
                problems.append(f"interval {p.get('advertising_interval_ms')}")
            a = run(tool, ["--world", path, "scan", "--adv", "--timeout", "300"])
            for part in ["tx power 4 dBm", "service data 1809 Health Thermometer: 6E 01 00 FF"]:
                if part not in a.stdout:
                    problems.append(f"the replay lacks {part!r}:\n{a.stdout}")
        results.check("a recording keeps TX power, service data and the interval", problems)

        path = os.path.join(d, "beacon.json")
        r = run(tool, ["record", "C0:FF:EE:00:00:04", "--out", path])
        problems = [] if r.returncode == 0 else [f"exit {r.returncode}: {r.stderr}"]
        if not problems:
            a = run(tool, ["--world", path, "adv", "C0:FF:EE:00:00:04", "--count", "1"])
            if "iBeacon D1A6F9E2-3B4C-4D5E-8F60-718293A4B5C6 major 1 minor 42" not in a.stdout or \
                    "not connectable" not in a.stdout:
                problems.append(f"the replay:\n{a.stdout}{a.stderr}")
        results.check("a device that only advertises is recorded as an advertiser", problems)


def check_demo(tool, results):
    r = run(tool, ["demo", "--seconds", "1"])
    problems = [] if r.returncode == 0 else [f"exit {r.returncode}\n{r.stderr}"]
    problems += [f"lacks {l!r}" for l in DEMO_LINES if l not in r.stdout]
    problems += wide_lines(r.stdout)
    if problems:
        problems.append(f"stdout:\n{r.stdout}")
    results.check("demo tours the library", problems)
    j = run(tool, ["demo", "--seconds", "1", "--json"])
    try:
        results.check("demo --json keeps to the schema", schema_problems(j.stdout))
        steps = [s["step"] for s in json.loads(j.stdout)["steps"]]
        wanted = ["discovery", "connect", "services", "read", "write", "subscribe", "unsubscribe",
                  "disconnect", "free"]
        results.check("demo --json lists its steps", [] if steps == wanted else [f"steps {steps}"])
    except (json.JSONDecodeError, KeyError) as e:
        results.check("demo --json lists its steps", [f"{e}:\n{j.stdout}"])


def check_record(tool, results):
    """Record the demo's heart-rate monitor, replay the file: the same table,
    values and notified values, each replayed value never before its
    recorded time."""
    import os
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "heart.json")
        r = run(tool, ["record", "Heart", "--values", "--notify", "1.5", "--out", path])
        problems = [] if r.returncode == 0 else [f"exit {r.returncode}\n{r.stderr}"]
        problems += [f"lacks {l!r}" for l in ["4 services, 12 characteristics, 10 values read"] if l not in r.stdout]
        results.check("record writes a world file of the heart-rate monitor", problems)
        if problems:
            return
        world = json.load(open(path))
        measurement = world["peripherals"][0]["services"][1]["characteristics"][0]
        results.check("record writes the descriptors and their values",
                      [] if world["version"] == "1.1" and measurement.get("descriptors") == ["2902", "2901"]
                      and measurement.get("descriptor_values") == [None, {"text": "Heart beat"}]
                      else [json.dumps(measurement)])
        demo, replay = run(tool, ["explore", "Heart"]), run(tool, ["--world", path, "explore", "Heart"])
        results.check("the recording explores as the demo does",
                      [] if demo.stdout == replay.stdout and replay.returncode == 0
                      else [f"demo:\n{demo.stdout}\nreplay:\n{replay.stdout}{replay.stderr}"])
        problems = []
        for sc in ["0x0000", "0x0001", "0x0101", "0x0200", "0x0300", "0x0301", "0x0302", "0x0303", "0x0304",
                   "0x0305"]:
            a, b = run(tool, ["read", "Heart", sc]), run(tool, ["--world", path, "read", "Heart", sc])
            if a.stdout != b.stdout or b.returncode != 0:
                problems.append(f"{sc}: {a.stdout!r} vs {b.stdout!r} {b.stderr}")
        results.check("the recording reads as the demo does", problems)
        recorded = world["peripherals"][0]["services"][1]["characteristics"][0]["notify"]["values"]
        w = run(tool, ["--world", path, "watch", "Heart", "0x0100", "--count", str(len(recorded)), "--json"])
        problems = [] if w.returncode == 0 else [f"exit {w.returncode}\n{w.stderr}"]
        if not problems:
            played = json_of("watch", w.stdout)["lines"]
            if [v["hex"] for v in played] != [v["hex"] for v in recorded]:
                problems.append(f"values {played} vs {recorded}")
            # The first value's time is the origin of both. The first value may
            # be held up on its way more than the later ones (a loaded machine, a
            # sanitizer), which makes those look early by as much: 10 ms of that
            # are allowed, against values 250 ms apart.
            for v, want in zip(played, recorded):
                late = (v["t_ms"] - played[0]["t_ms"]) - (want["at_ms"] - recorded[0]["at_ms"])
                if late < -10:
                    problems.append(f"{v['hex']} came {-late:.1f} ms early")
        results.check("the recording's notifications replay in order, in time", problems)
        bad = os.path.join(d, "bad.json")
        with open(bad, "w") as f:
            f.write('{"format": "pelorin-world", "version": "1.0",\n "peripherals": [{"address": 7}]}')
        b = run(tool, ["--world", bad, "scan"])
        want = "line 2: /peripherals/0/address: must be a string"
        results.check("a bad world file is named with its line and field",
                      [] if b.returncode != 0 and want in " ".join(b.stderr.split()) else [f"exit {b.returncode}: {b.stderr}"])


def check_hostile_advertisements(tool, results):
    """Malformed AD structures, and a 255-byte payload, through the whole path:
    shown as malformed hex, every line on the screen, exit 0."""
    import os
    import tempfile
    beacon = "02 15 " + " ".join(["AB"] * 16) + " 00 01 00 02"  # an iBeacon a byte short
    world = {"format": "pelorin-world", "version": "1.0", "peripherals": [
        {"address": "A1:00:00:00:00:01", "name": "Zero", "advertisement_data": {"hex": "02 01 06 00 05 09 41"}},
        {"address": "A1:00:00:00:00:02", "name": "Past", "advertisement_data": {"hex": "02 01 06 FF FF 4C 00"}},
        {"address": "A1:00:00:00:00:03", "name": "Long",
         "advertisement_data": {"hex": "FF FF 4C 00 " + " ".join(["A5"] * 252)}, "scan_response_data": {"hex": ""}},
        {"address": "A1:00:00:00:00:04", "name": "Short", "advertisement_data": {"hex": "19 FF 4C 00 " + beacon}},
        {"address": "A1:00:00:00:00:05", "name": "Edge", "advertisement_data": {"hex": "04 16 AA FE 10"},
         "scan_response_data": {"hex": "01"}},
    ]}
    wanted = {"A1:00:00:00:00:01": True, "A1:00:00:00:00:02": True, "A1:00:00:00:00:03": False,
              "A1:00:00:00:00:04": True, "A1:00:00:00:00:05": True}
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "hostile.json")
        with open(path, "w") as f:
            json.dump(world, f)
        args = ["--world", path, "scan", "--adv", "--timeout", "300"]
        r = run_tty(tool, args)
        problems = [] if r.returncode == 0 else [f"exit {r.returncode}\n{r.stdout}\n{r.stderr}"]
        for part in ["bytes after a zero length: malformed (00 05 09 41)",
                     "a length of 255 with 3 bytes left: malformed (FF FF 4C 00)", "iBeacon: malformed",
                     "Eddystone URL: malformed (10)", "a length of 1 with 0 bytes left: malformed (01)",
                     "adv 256+0 B, connectable, extended"]:
            if part not in r.stdout:
                problems.append(f"stdout lacks {part!r}")
        problems += wide_lines(r.stdout)
        j = run(tool, args + ["--json"])
        try:
            got = {a["address"]: a["decoded"]["malformed"] for a in json.loads(j.stdout)["advertisements"]}
            if got != wanted:
                problems.append(f"malformed: {got}, wanted {wanted}")
        except (json.JSONDecodeError, KeyError) as e:
            problems.append(f"--json: {e}\n{j.stdout}")
        if problems:
            problems.append(f"stdout:\n{r.stdout}")
        results.check("hostile advertisements show as malformed", problems)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--stub-library", required=True)
    ap.add_argument("--only", choices=["cases", "help", "interrupt", "demo", "record", "terminal", "examples"])
    a = ap.parse_args()
    results = Results()
    if a.only in (None, "cases"):
        for case in CASES:
            results.check(case[0], check_case(a.tool, case, []))
        for case in STUB_CASES:
            results.check(case[0], check_case(a.tool, case, ["--library", a.stub_library]))
        check_hostile_advertisements(a.tool, results)
        check_vendor_uuids(a.tool, results)
    if a.only in (None, "help"):
        check_help(a.tool, results)
    if a.only in (None, "interrupt"):
        check_interrupt(a.tool, results)
        check_signals(a.tool, results)
    if a.only in (None, "terminal"):
        check_terminal(a.tool, results)
        check_shell(a.tool, results)
    if a.only in (None, "examples"):
        check_examples(a.tool, results)
    if a.only in (None, "demo"):
        check_demo(a.tool, results)
    if a.only in (None, "record"):
        check_record(a.tool, results)
        check_record_advertisements(a.tool, results)
    print(f"{results.passed} passed, {len(results.failed)} failed")
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
