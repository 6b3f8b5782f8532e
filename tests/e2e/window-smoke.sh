#!/usr/bin/env bash
# The application binary as the run command starts it: in an X server it
# opens one window titled "Quillmere" of 620 x 520; with no display at all
# it says how to run it instead of aborting.
set -euo pipefail
app=$1
sandbox=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$sandbox"' EXIT
pid=

# No display: a clear message and a failing status, never Qt's abort.
set +e
message=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$app" 2>&1)
status=$?
set -e
if [ "$status" -eq 0 ] || ! grep -q 'xvfb-run' <<<"$message"; then
    echo "without a display the application said (status $status): $message" >&2
    exit 1
fi

mkdir -p "$sandbox/home/Desktop" "$sandbox/tmp"
HOME=$sandbox/home TMPDIR=$sandbox/tmp QT_QPA_PLATFORM=xcb "$app" &
pid=$!
# Qt may title helper windows after the application too: look for the one
# of the window's size.
window=
for _ in $(seq 1 100); do
    window=$(xwininfo -root -tree 2>/dev/null | grep '"Quillmere"' | grep '620x520' | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
if [ -z "$window" ]; then
    echo "no 620 x 520 window titled Quillmere appeared:" >&2
    xwininfo -root -tree | grep -i quillmere >&2 || true
    exit 1
fi
kill -0 "$pid"
