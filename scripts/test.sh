#!/usr/bin/env bash
# Builds Quillmere with the given preset (dev unless QUILLMERE_PRESET says
# otherwise) and runs every test, the window tests in a real X server under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

preset=${QUILLMERE_PRESET:-dev}
jobs=$(nproc)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

# Under the sanitizers, leaks that system libraries keep until exit are not ours.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# The window tests need a real X server: run the suite under Xvfb, never on
# the user's own display.
export QT_QPA_PLATFORM=xcb
exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp" \
    ctest --preset "$preset" -j "$jobs" "$@"
