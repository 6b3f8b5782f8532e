#!/usr/bin/env bash
# Fails when an interface that only Linux has appears in code that a Mac
# compiles too. Debian's glibc and libstdc++ accept these calls and headers
# without a word, so a build here can't tell them from portable code.
#
# What it reads: every C, C++ and Objective-C++ source and header the
# repository tracks, the JavaScript the script host runs, and the stand-ins'
# own scripts (the suite runs with the stand-ins on a Mac too). Shell scripts
# under scripts/ and .ci/ are this machine's tooling and are not read.
#
# What counts as code only Linux compiles:
#   - lines inside a branch of `#ifdef __linux__`, `#if defined(__linux__)`
#     (alone or joined with && to more conditions), `#elif defined(__linux__)`,
#     the `#else` of `#ifndef __linux__` / `#if !defined(__linux__)`; the same
#     with __GLIBC__, which only Linux systems have;
#   - files under a folder named `linux/`, which CMake builds only when
#     CMAKE_SYSTEM_NAME is Linux (as it builds `macos/` folders only on Apple).
# Comments are not read, so a comment may name what the code avoids.
#
#   bash scripts/check-portable.sh          the whole tree
#   bash scripts/check-portable.sh FILE...  only these files
set -euo pipefail
cd "$(dirname "$0")/.."

# The Linux-only interfaces, one extended regular expression each, with the
# reason a Mac refuses it. Keep the list here and only here.
interfaces=(
    '/proc|/proc file system: ps, proc_pidinfo, sysctl, /dev/fd or mach task_info on macOS'
    '<malloc\.h>|<malloc.h>: <malloc/malloc.h> on macOS'
    'malloc_usable_size|malloc_usable_size: malloc_size on macOS'
    'mallinfo2?|mallinfo: glibc only'
    'malloc_trim|malloc_trim: glibc only'
    'pipe2|pipe2: pipe and fcntl(FD_CLOEXEC) on macOS'
    'accept4|accept4: accept and fcntl on macOS'
    'dup3|dup3: dup2 and fcntl on macOS'
    'O_PATH|O_PATH: no such open flag on macOS'
    'O_TMPFILE|O_TMPFILE: no such open flag on macOS'
    'memfd_create|memfd_create: Linux only'
    'renameat2|renameat2: renameatx_np on macOS'
    'statx|statx: fstatat on macOS'
    'copy_file_range|copy_file_range: copyfile or fcopyfile on macOS'
    'sendfile|sendfile: a different call on macOS'
    'prctl|prctl: Linux only'
    'epoll_[a-z_]*|<sys/epoll\.h>|epoll: kqueue on macOS'
    'inotify_[a-z_]*|<sys/inotify\.h>|inotify: FSEvents or kqueue on macOS'
    'eventfd|signalfd|timerfd_[a-z_]*|eventfd, signalfd, timerfd: kqueue on macOS'
    'pidfd_[a-z_]*|pidfd: kqueue EVFILT_PROC on macOS'
    'close_range|close_range: POSIX_SPAWN_CLOEXEC_DEFAULT on macOS'
    'posix_spawn_file_actions_addclosefrom_np|addclosefrom_np: glibc 2.34 only'
    'execvpe|execvpe: glibc only'
    'ppoll|ppoll: poll on macOS'
    'sigtimedwait|sigtimedwait: not on macOS'
    'sem_timedwait|sem_timedwait: not on macOS (unnamed semaphores are not either)'
    'pthread_(timedjoin|tryjoin|getattr)_np|a pthread _np call of glibc'
    'clock_nanosleep|clock_nanosleep: nanosleep on macOS'
    'CLOCK_BOOTTIME|CLOCK_BOOTTIME: not on macOS'
    'getrandom|getrandom: getentropy or arc4random on macOS'
    'getauxval|getauxval: not on macOS'
    'secure_getenv|secure_getenv: glibc only'
    'program_invocation(_short)?_name|program_invocation_name: getprogname on macOS'
    'get_nprocs(_conf)?|get_nprocs: sysconf or sysctl on macOS'
    'sched_setaffinity|sched_getaffinity|CPU affinity: not on macOS'
    'gettid|gettid: pthread_threadid_np on macOS'
    'fallocate|posix_fallocate|fallocate: F_PREALLOCATE on macOS'
    'posix_fadvise|posix_fadvise: F_RDADVISE on macOS'
    'sync_file_range|sync_file_range: Linux only'
    'FICLONE(RANGE)?|FICLONE: clonefile on macOS'
    'SOCK_CLOEXEC|SOCK_NONBLOCK|SOCK_CLOEXEC, SOCK_NONBLOCK: fcntl on macOS'
    '<linux/[^>]*>|<linux/...> headers'
    '<sys/(sysmacros|vfs|sendfile|auxv|prctl|signalfd|eventfd|timerfd)\.h>|a Linux-only <sys/...> header'
    '<(features|endian|byteswap|mntent|error)\.h>|a glibc-only header'
)

if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <({
        git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.mm' '*.m' '*.js' '*.js.in'
        # The stand-ins' scripts, which run on a Mac too: files without an
        # extension that start with "#!".
        git ls-files -- 'standin/*' | grep -vE '\.[A-Za-z0-9]+$' | while IFS= read -r file; do
            [ "$(head -c 2 "$file")" = '#!' ] && printf '%s\n' "$file"
        done
    } | grep -vE '(^|/)linux/')
fi
[ ${#files[@]} -gt 0 ] || { echo "check-portable: no files to read" >&2; exit 1; }

# Every line outside comments and outside Linux-only branches, as
# "file:line:text".
portableLines() {
    awk '
        # Whether s has an || outside parentheses.
        function topLevelOr(s,   i, ch, level) {
            level = 0
            for (i = 1; i < length(s); ++i) {
                ch = substr(s, i, 1)
                if (ch == "(") ++level
                else if (ch == ")") --level
                else if (level == 0 && substr(s, i, 2) == "||") return 1
            }
            return 0
        }
        # Whether a condition holds only on Linux: it is the Linux (or glibc)
        # macro, or starts with it and joins the rest with &&.
        function linuxCondition(c,   term) {
            gsub(/[ \t]/, "", c)
            if (topLevelOr(c)) return 0
            term = "^(defined\\(?(__linux__|__gnu_linux__|__GLIBC__)\\)?|__linux__|__gnu_linux__|__GLIBC__)"
            return c ~ (term "$") || c ~ (term "&&")
        }
        function notLinuxCondition(c) {
            gsub(/[ \t]/, "", c)
            return c ~ /^!defined\(?(__linux__|__GLIBC__)\)?$/
        }
        function inLinux(   i) {
            for (i = 1; i <= depth; ++i) if (branch[i]) return 1
            return 0
        }
        FNR == 1 { depth = 0; comment = 0 }
        {
            line = $0
            # Drop comments: the rest of a block comment, whole block
            # comments, then a line comment.
            out = ""
            while (line != "") {
                if (comment) {
                    end = index(line, "*/")
                    if (end == 0) { line = ""; break }
                    line = substr(line, end + 2); comment = 0
                    continue
                }
                start = index(line, "/*"); slashes = index(line, "//")
                if (slashes > 0 && (start == 0 || slashes < start)) { out = out substr(line, 1, slashes - 1); line = ""; break }
                if (start == 0) { out = out line; line = ""; break }
                out = out substr(line, 1, start - 1); line = substr(line, start + 2); comment = 1
            }
            text = out
            if (text ~ /^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|else|endif)([^A-Za-z_]|$)/) {
                directive = text
                sub(/^[ \t]*#[ \t]*/, "", directive)
                keyword = directive; sub(/[^A-Za-z].*$/, "", keyword)
                rest = substr(directive, length(keyword) + 1)
                if (keyword == "ifdef") { ++depth; branch[depth] = linuxCondition(rest); negated[depth] = 0 }
                else if (keyword == "ifndef") { ++depth; branch[depth] = 0; negated[depth] = linuxCondition(rest) }
                else if (keyword == "if") { ++depth; branch[depth] = linuxCondition(rest); negated[depth] = notLinuxCondition(rest) }
                else if (keyword == "elif" && depth > 0) { branch[depth] = linuxCondition(rest); negated[depth] = 0 }
                else if (keyword == "else" && depth > 0) { branch[depth] = negated[depth]; negated[depth] = 0 }
                else if (keyword == "endif" && depth > 0) { --depth }
                next
            }
            if (!inLinux()) print FILENAME ":" FNR ":" text
        }
    ' "$@"
}

lines=$(portableLines "${files[@]}")
found=0
for entry in "${interfaces[@]}"; do
    # The pattern is everything before the last "|", the reason after it.
    pattern=${entry%|*}
    reason=${entry##*|}
    # Whole words only: pipe2 is not pipe20, statx is not statxyz.
    hits=$(grep -E "^[^:]+:[0-9]+:(.*[^A-Za-z0-9_])?(${pattern})([^A-Za-z0-9_]|$)" <<<"$lines" || true)
    if [ -n "$hits" ]; then
        while IFS= read -r hit; do
            printf '%s\n    %s\n' "${hit%%:*}:$(cut -d: -f2 <<<"$hit"): $reason" "$(cut -d: -f3- <<<"$hit" | sed 's/^[ \t]*//')"
            found=$((found + 1))
        done <<<"$hits"
    fi
done

if [ "$found" -gt 0 ]; then
    echo "check-portable: $found use(s) of a Linux-only interface outside Linux-only code." >&2
    echo "Guard each with #if defined(__linux__) and give macOS its own form (or a skip that says why)." >&2
    exit 1
fi
echo "check-portable: ${#files[@]} files, no Linux-only interface outside Linux-only code."
