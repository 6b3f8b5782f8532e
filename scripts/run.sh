#!/usr/bin/env bash
# Builds Quillmere and starts it on the sample Notes library.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

preset=${QUILLMERE_PRESET:-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"

# The stand-ins beside the application serve the sample Notes library; a
# fresh start begins with Notes' state as the library describes it.
rm -f "build/$preset/bin/sample-library/runtime-state.json"
exec "build/$preset/bin/quillmere" "$@"
