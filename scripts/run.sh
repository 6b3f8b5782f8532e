#!/usr/bin/env bash
# Builds Quillmere and starts it on the sample Notes library.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

preset=${QUILLMERE_PRESET:-release}
cmake --preset "$preset" >/dev/null
# Only what runs: the application and the stand-ins beside it (the
# application's target depends on them), not the tests and benchmarks.
cmake --build --preset "$preset" -j "$(nproc)" --target quillmere

# Outside a desktop session there is no runtime folder; give Qt and the
# stand-in disk-image tool a private one of this user's.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    runtime="${TMPDIR:-/tmp}/quillmere-runtime-$(id -u)"
    mkdir -p -m 0700 "$runtime"
    if [ ! -O "$runtime" ] || [ -L "$runtime" ]; then
        echo "$runtime is not a folder of this user's; set XDG_RUNTIME_DIR to a private folder." >&2
        exit 1
    fi
    chmod 0700 "$runtime"
    export XDG_RUNTIME_DIR=$runtime
fi

# The stand-ins beside the application serve the sample Notes library; a
# fresh start begins with Notes' state as the library describes it.
rm -f "build/$preset/bin/sample-library/runtime-state.json"
exec "build/$preset/bin/quillmere" "$@"
