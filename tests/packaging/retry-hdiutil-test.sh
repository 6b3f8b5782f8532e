#!/usr/bin/env bash
# The wrapper CPack runs in place of hdiutil, against a fake tool that
# answers "Resource busy" a given number of times: create is tried again up
# to its bound, with its arguments unchanged; another failure, or any other
# verb, is not.
set -u
wrapper=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/hdiutil" <<'TOOL'
#!/usr/bin/env bash
# Logs each call; fails with FAKE_ERROR while fewer than FAKE_FAILURES calls were made.
calls=$(($(wc -l <"$FAKE_LOG") + 1))
printf '%s\n' "$*" >>"$FAKE_LOG"
if [ "$calls" -le "$FAKE_FAILURES" ]; then
    echo "hdiutil: $1 failed - $FAKE_ERROR" >&2
    exit 1
fi
echo "created: $*"
TOOL
chmod +x "$work/hdiutil"

failed=0
# verb | failures before success | error | expected status | expected calls
while IFS='|' read -r verb failures error want_status want_calls; do
    : >"$work/log"
    output=$(HDIUTIL_RETRY_TOOL="$work/hdiutil" HDIUTIL_RETRY_TRIES=3 HDIUTIL_RETRY_PAUSE=0 \
        FAKE_LOG="$work/log" FAKE_FAILURES=$failures FAKE_ERROR=$error \
        "$wrapper" "$verb" -ov -volname "Quillmere 1.0" "$work/temp image.dmg" 2>"$work/errors")
    status=$?
    calls=$(wc -l <"$work/log")
    case_name="$verb, $failures x '$error'"
    if [ "$status" -ne "$want_status" ] || [ "$calls" -ne "$want_calls" ]; then
        echo "FAIL $case_name: status $status (want $want_status), $calls calls (want $want_calls)"
        sed 's/^/    /' "$work/errors"
        failed=1
        continue
    fi
    # Every attempt gets the same arguments, spaces and all.
    if [ "$(sort -u "$work/log")" != "$verb -ov -volname Quillmere 1.0 $work/temp image.dmg" ]; then
        echo "FAIL $case_name: arguments changed:"
        sed 's/^/    /' "$work/log"
        failed=1
        continue
    fi
    if [ "$status" -eq 0 ] && [ "$output" != "created: $verb -ov -volname Quillmere 1.0 $work/temp image.dmg" ]; then
        echo "FAIL $case_name: the tool's output was not passed on: $output"
        failed=1
        continue
    fi
    # The tool's own error text reaches CPack's log.
    if [ "$failures" -gt 0 ] && ! grep -q "hdiutil: $verb failed - $error" "$work/errors"; then
        echo "FAIL $case_name: the tool's error text was not passed on"
        failed=1
        continue
    fi
    echo "ok   $case_name"
done <<'CASES'
create|0|Resource busy|0|1
create|2|Resource busy|0|3
create|5|Resource busy|1|3
create|1|File exists|1|1
detach|1|Resource busy|1|1
convert|0|Resource busy|0|1
CASES
exit $failed
