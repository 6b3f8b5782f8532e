#!/usr/bin/env bash
# The application binary as the run command starts it: in an X server it
# opens one window titled "Quillmere" of 620 x 520; with no display at all
# it says how to run it instead of aborting. Told to end by SIGTERM, SIGINT
# or SIGHUP, it quits as Quit does and then ends by that signal, leaving no
# work folder behind.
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

mkdir -p "$sandbox/home/Desktop" "$sandbox/home/.config" "$sandbox/tmp" "$sandbox/run"
chmod 700 "$sandbox/run"

# Starts the application in the sandbox and waits for its window.
start_app() {
    HOME=$sandbox/home TMPDIR=$sandbox/tmp XDG_CONFIG_HOME=$sandbox/home/.config XDG_RUNTIME_DIR=$sandbox/run \
        QT_QPA_PLATFORM=xcb "$app" &
    pid=$!
    # Qt may title helper windows after the application too: look for the
    # one of the window's size.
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
}

# Each of the three signals ends it as that signal does (128 + its number),
# not by a crash and not after a hang, with nothing left behind.
for signal in TERM INT HUP; do
    start_app
    kill -s "$signal" "$pid"
    status=0
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "SIG$signal did not end the application within 10 seconds" >&2
        exit 1
    fi
    wait "$pid" || status=$?
    pid=
    expected=$((128 + $(kill -l "$signal")))
    if [ "$status" -ne "$expected" ]; then
        echo "after SIG$signal the application ended with status $status, not $expected" >&2
        exit 1
    fi
    if [ -n "$(find "$sandbox/tmp" -maxdepth 1 -name 'Quillmere-*' -print -quit)" ]; then
        echo "after SIG$signal a work folder was left behind:" >&2
        ls -la "$sandbox/tmp" >&2
        exit 1
    fi
done

# Starting and ending wrote nothing into the home folder.
if [ -n "$(find "$sandbox/home" -type f -print -quit)" ]; then
    echo "the application wrote into the home folder:" >&2
    find "$sandbox/home" -type f >&2
    exit 1
fi
