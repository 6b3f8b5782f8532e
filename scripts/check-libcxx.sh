#!/usr/bin/env bash
# Compiles every translation unit of a build (the application, the stand-ins,
# the tests, the benchmarks, the fuzz replayers) once more with clang and
# libc++, for syntax only. A Mac builds with Apple's clang and libc++, whose
# headers pull in less than libstdc++'s: a file that forgets a standard
# header builds here with GCC and fails there. This finds it here. It uses
# clang 16's libc++ with the transitive includes that libc++ keeps only for
# old code taken out (_LIBCPP_REMOVE_TRANSITIVE_INCLUDES), so that a header
# newer libc++ releases no longer pull in is missed here as well.
#
# It reads the compile database of a configured build (build/dev unless
# QUILLMERE_PRESET says otherwise; CMakePresets.json exports one for every
# preset), so it compiles exactly what that build compiles, with the same
# definitions and include paths, in parallel on every core.
#
#   bash scripts/check-libcxx.sh
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${QUILLMERE_PRESET:-dev}
database="build/$preset/compile_commands.json"
if [ ! -f "$database" ]; then
    echo "check-libcxx: no $database; configure the $preset preset first (cmake --preset $preset)" >&2
    exit 1
fi
compiler=${QUILLMERE_LIBCXX_COMPILER:-clang++-16}
if ! command -v "$compiler" >/dev/null 2>&1; then
    echo "check-libcxx: $compiler is missing (bash scripts/setup.sh installs clang 16 and its libc++)" >&2
    exit 1
fi
jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# One line per translation unit: its directory, its source, then the
# compiler's arguments with the compiler and the output dropped. The build's
# own warnings are GCC's; here only errors count, so warnings are off, and
# GCC-only options are taken out.
node - "$database" >"$logs/units" <<'EOF'
const fs = require("fs");
const units = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const gccOnly = /^-W(no-)?(restrict|stringop-.*|maybe-uninitialized|class-memaccess|dangling-reference)$/;
for (const unit of units) {
    // The command as CMake wrote it for the shell: split it the way sh would.
    const words = [];
    let word = null;
    let quote = null;
    const command = unit.command;
    for (let i = 0; i < command.length; ++i) {
        const c = command[i];
        if (quote) {
            if (c === quote) {
                quote = null;
            } else if (c === "\\" && quote === '"' && i + 1 < command.length && '"\\$`'.includes(command[i + 1])) {
                word += command[++i];
            } else {
                word += c;
            }
        } else if (c === "'" || c === '"') {
            quote = c;
            word = word ?? "";
        } else if (c === "\\" && i + 1 < command.length) {
            word = (word ?? "") + command[++i];
        } else if (c === " " || c === "\t") {
            if (word !== null) words.push(word);
            word = null;
        } else {
            word = (word ?? "") + c;
        }
    }
    if (word !== null) words.push(word);
    const args = [];
    for (let i = 1; i < words.length; ++i) {
        if (words[i] === "-o" || words[i] === "-MF" || words[i] === "-MT" || words[i] === "-MQ") {
            ++i;
        } else if (words[i] === "-c" || words[i] === "-MD" || words[i] === "-MMD" || words[i].startsWith("-Werror") ||
                   gccOnly.test(words[i])) {
            continue;
        } else {
            args.push(words[i]);
        }
    }
    // Fields apart by \x01, one unit a line.
    process.stdout.write([unit.directory, unit.file, ...args].join("\u0001") + "\n");
}
EOF
count=$(wc -l <"$logs/units")

check() {
    local line=$1
    local fields
    IFS=$'\001' read -r -a fields <<<"$line"
    local directory=${fields[0]}
    local file=${fields[1]}
    local log
    log="$logs/$(printf '%s' "$file" | tr '/' '_').$$.$RANDOM.log"
    if ! (cd "$directory" && "$QUILLMERE_LIBCXX_COMPILER" "${fields[@]:2}" -stdlib=libc++ -D_LIBCPP_REMOVE_TRANSITIVE_INCLUDES -fsyntax-only -w) >"$log" 2>&1; then
        echo "FAILED: $file"
        cat "$log"
        return 1
    fi
}
export -f check
export logs
export QUILLMERE_LIBCXX_COMPILER="$compiler"

started=$(date +%s)
status=0
tr '\n' '\0' <"$logs/units" | xargs -0 -P "$jobs" -n 1 bash -c 'check "$1"' check || status=$?
took=$(($(date +%s) - started))
if [ "$status" -ne 0 ]; then
    echo "check-libcxx: some of $count translation units do not compile with $compiler and libc++ (${took} s)." >&2
    exit 1
fi
echo "check-libcxx: $count translation units compile with $compiler and libc++ (${took} s, $jobs jobs)."
