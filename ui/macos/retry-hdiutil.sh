#!/usr/bin/env bash
# What CPack's DragNDrop generator runs in place of hdiutil (CPACK_COMMAND_HDIUTIL).
# On hosted runners "hdiutil create" now and then fails with "Resource busy"
# while the system still holds the device of an image it has just made; it is
# run again after a pause, a bounded number of times. CPack passes -ov to
# create, so a new attempt replaces whatever a failed one left behind. Every
# other verb runs once, unchanged, as if hdiutil had been called itself.
#
# Environment (all optional):
#   HDIUTIL_RETRY_TOOL   the disk-image tool; default /usr/bin/hdiutil
#   HDIUTIL_RETRY_TRIES  attempts in all; default 5
#   HDIUTIL_RETRY_PAUSE  seconds between attempts; default 5
set -u

tool=${HDIUTIL_RETRY_TOOL:-/usr/bin/hdiutil}
if [ "${1:-}" != create ]; then
    exec "$tool" "$@"
fi

tries=${HDIUTIL_RETRY_TRIES:-5}
pause=${HDIUTIL_RETRY_PAUSE:-5}
errors=$(mktemp "${TMPDIR:-/tmp}/retry-hdiutil.XXXXXX") || exit 1
trap 'rm -f "$errors"' EXIT

attempt=1
while true; do
    "$tool" "$@" 2>"$errors"
    status=$?
    cat "$errors" >&2
    if [ "$status" -eq 0 ]; then
        exit 0
    fi
    if ! grep -q 'Resource busy' "$errors"; then
        exit "$status"
    fi
    if [ "$attempt" -ge "$tries" ]; then
        echo "retry-hdiutil: hdiutil create was still busy after $tries attempts" >&2
        exit "$status"
    fi
    echo "retry-hdiutil: hdiutil create was busy (attempt $attempt of $tries); again in $pause s" >&2
    sleep "$pause"
    attempt=$((attempt + 1))
done
