#!/bin/bash
# What scripts/test.d/78-real-bluez runs inside scripts/real-bluez's VM,
# against real bluetoothd and the test peripheral: bluetoothctl first (the
# stack itself works), then the pelorin tool with libPelorin64.so, the
# back end's real-stack suite, the Python package's suite and Debian's
# Bleak. Every check runs; the script fails when any failed, and prints which.
# (The pelorin tool names a characteristic by service and position: bluetoothd lists
# its own two services first, so FEE1 of the peripheral's service is 0x0200.)
#   suite.sh BUILD     BUILD holds src/pelorin, src/libPelorin64.so and
#                      tests/realbluez/realbluez_tests
set -uo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
PELORIN=$build/src/pelorin LIB=$build/src/libPelorin64.so
failed=()
say() { printf '[guest %6.2fs] %s\n' "$(cut -d' ' -f1 /proc/uptime)" "$*"; }
check() {
  local what=$1
  shift
  if "$@"; then echo "PASS $what"; else
    echo "FAIL $what"
    failed+=("$what")
  fi
}
# The tool's output with its progress lines dropped; its exit status last.
p() {
  local tag=$1
  shift
  say "pelorin $*"
  timeout 60 "$PELORIN" --library "$LIB" "$@" >"$RB_OUT/p-$tag.raw" 2>&1
  echo "exit $?" >>"$RB_OUT/p-$tag.raw"
  sed 's/\r/\n/g; s/\x1b\[K//g' "$RB_OUT/p-$tag.raw" |
    grep -vE '^(scanning|looking for|connecting to|reading descriptors)|^$' >"$RB_OUT/p-$tag.txt"
  cat "$RB_OUT/p-$tag.txt"
}
has() { grep -qE -- "$2" "$RB_OUT/p-$1.txt"; }

say "bluetoothctl"
timeout 20 bluetoothctl --timeout 5 scan on >"$RB_OUT/bluetoothctl-scan.txt" 2>&1
check "bluetoothctl sees $RB_NAME (RSSI not available)" grep -q "Device $RB_PERIPHERAL $RB_NAME" "$RB_OUT/bluetoothctl-scan.txt"

# The air reports no RSSI (127): the library must find what bluetoothctl finds.
p scan scan --timeout 4000
check "pelorin scan finds $RB_NAME without an RSSI" has scan "^$RB_PERIPHERAL +-?[0-9]+ +(yes|no|[?]) +(.* )?$RB_NAME"
p adv scan --adv --timeout 4000
check "pelorin scan --adv shows the manufacturer data" has adv 'mfr FFFF.*01 02 03'
check "pelorin scan --adv shows the service data" has adv 'FEED.*2A'
check "pelorin scan --adv shows the TX power" has adv 'tx power'
check "pelorin scan --adv shows the name and the service UUIDs" bash -c "grep -q 'name \"$RB_NAME\"' $RB_OUT/p-adv.txt &&
  grep -q 'services FEED' $RB_OUT/p-adv.txt"
"$RB_CTL" rssi -60
p rssi scan --timeout 4000
check "pelorin scan reports the air's RSSI" has rssi "^$RB_PERIPHERAL +-60 +(yes|no|[?]) +(.* )?$RB_NAME"
"$RB_CTL" rssi none
p explore explore "$RB_NAME"
check "pelorin explore lists FEE1 to FEE8" bash -c "grep -q 'exit 0' $RB_OUT/p-explore.txt &&
  for c in FEE1 FEE2 FEE3 FEE4 FEE5 FEE6 FEE7 FEE8; do grep -q \$c $RB_OUT/p-explore.txt || exit 1; done"
p read read "$RB_NAME" 0x0200
check "pelorin read FEE1 (0x0200)" has read 'value: 68 65 6C 6C 6F 20 66 72 6F 6D'
p write write "$RB_NAME" 0x0201 50 51
check "pelorin write FEE2 reaches the peripheral" grep -q "write fee2 5051$" "$RB_LOGS/peripheral.log"
p readback read "$RB_NAME" 0x0201
check "pelorin read back FEE2" has readback 'value: 50 51'
p watch watch "$RB_NAME" 0x0202 --count 5 --seconds 15
check "pelorin watch FEE3 gets 5 values" has watch '^5 values'

say "realbluez_tests"
check "realbluez_tests" timeout 600 "$build/tests/realbluez/realbluez_tests" --gtest_brief=1

say "the Python package"
check "the Python package against the peripheral" timeout 180 "$here/../../python/realbluez/run" "$build"

say "Bleak"
# The suite's last run may still be stopping in bluetoothd (a start meanwhile
# answers InProgress): Bleak starts once the adapter has stopped discovering.
discovering() {
  dbus-send --system --print-reply --dest=org.bluez /org/bluez/hci0 org.freedesktop.DBus.Properties.Get \
    string:org.bluez.Adapter1 string:Discovering 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 150); do discovering || break; sleep 0.1; done
check "Bleak against the peripheral" timeout 180 /usr/bin/python3 "$here/bleak_on_real.py"

if [ ${#failed[@]} -gt 0 ]; then
  printf 'real-bluez suite: FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "real-bluez suite: all checks passed"
