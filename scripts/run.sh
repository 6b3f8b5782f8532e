#!/usr/bin/env bash
# Builds Quillmere and starts it on the sample Notes library.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

preset=${QUILLMERE_PRESET:-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"

app=build/$preset/bin/quillmere
if [ ! -x "$app" ]; then
    echo "The Quillmere application is not built yet: only its libraries, tools and tests exist so far."
    exit 0
fi
exec "$app" "$@"
