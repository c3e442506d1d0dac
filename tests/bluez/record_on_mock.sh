#!/usr/bin/env bash
# Record then replay: `pelorin record` of a device of the BlueZ mock (through
# libPelorin64.so), then the recording played by the virtual radio must show
# the same service table, the same values and the same notified values.
#
#   record_on_mock.sh <host_suite_on_mock> <pelorin> <libPelorin64.so>
set -uo pipefail
harness=$1 tool=$2 library=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
check() { # <label> <expected file> <actual file>
  if diff -u "$2" "$3" >"$work/diff"; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    cat "$work/diff"
    status=1
  fi
}

# Each run of the harness is a fresh mocked world.
"$harness" --run 60 "$tool" record Heart --library "$library" --values --notify 1 --out "$work/heart.json" \
  || { echo "FAIL pelorin record on the mock"; exit 1; }
"$harness" --run 60 bash -c '"$1" explore Heart --library "$2" >"$3/live_explore.txt" &&
  for sc in 0x0000 0x0001; do "$1" read Heart $sc --library "$2" || exit 1; done >"$3/live_read.txt"' \
  _ "$tool" "$library" "$work" || { echo "FAIL the live explore and reads on the mock"; exit 1; }

"$tool" --world "$work/heart.json" explore Heart >"$work/replay_explore.txt"
check "the recording explores as the device on the mock does" "$work/live_explore.txt" "$work/replay_explore.txt"
for sc in 0x0000 0x0001; do "$tool" --world "$work/heart.json" read Heart $sc; done >"$work/replay_read.txt"
check "the recording reads as the device on the mock does" "$work/live_read.txt" "$work/replay_read.txt"
# The mock sends 100..104 after each subscription.
"$tool" --world "$work/heart.json" watch Heart 0x0000 --count 5 --json >"$work/watch.json"
python3 - "$work/watch.json" >"$work/replay_values.txt" <<'PY'
import json, sys
# One JSON line per value as it comes, then the watch's summary.
lines = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
print(" ".join(v["hex"] for v in lines if "hex" in v))
PY
echo "64 00 00 00 65 00 00 00 66 00 00 00 67 00 00 00 68 00 00 00" >"$work/want_values.txt"
check "the recording notifies what the device on the mock sent, in order" "$work/want_values.txt" "$work/replay_values.txt"
[ $status -eq 0 ] && echo "3 passed, 0 failed" || echo "record then replay on the mock: FAILED"
exit $status
