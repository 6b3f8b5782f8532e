#!/usr/bin/env bash
# Runs the suite of an existing build again as if it were another moment in
# another time zone, so nothing in it can depend on the date, the hour or the
# zone. Every process of the run, the stand-ins included, sees the same shifted
# clock (libfaketime with a fixed offset from the real time).
#
#   bash scripts/test-clock.sh '2026-05-04 10:12' Pacific/Kiritimati [ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: $0 '<date and time, UTC>' <time zone> [ctest arguments]" >&2; exit 2; }
moment=$1
zone=$2
shift 2
bash scripts/setup.sh
preset=${QUILLMERE_PRESET:-dev}
[ -d "build/$preset" ] || { echo "build/$preset is missing: build it first (bash scripts/test.sh)" >&2; exit 1; }

offset=$(($(date -u -d "$moment" +%s) - $(date -u +%s)))
echo "Suite at $moment UTC in $zone (clock offset ${offset} s)"
export TZ=$zone
# libfaketime reads an offset only with its sign: a later moment needs its "+".
export FAKETIME=$(printf '%+d' "$offset")
# File dates are the notes' own dates, read back as they were set: leave stat alone.
export NO_FAKE_STAT=1
export LD_PRELOAD="/usr/lib/$(gcc -print-multiarch)/faketime/libfaketime.so.1${LD_PRELOAD:+:$LD_PRELOAD}"
export QT_QPA_PLATFORM=xcb
exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp" \
    ctest --preset "$preset" -j "$(nproc)" "$@"
