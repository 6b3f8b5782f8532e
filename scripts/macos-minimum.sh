# shellcheck shell=bash
# Sourced by build-mac.sh: the oldest macOS a set of Mach-O files and
# everything they load can run on, read with otool as the dynamic loader
# would find the files on this Mac.

# Is version $1 newer than version $2?
newer() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ] && [ "$1" != "$2" ]; }

# The oldest macOS a Mach-O file runs on: LC_BUILD_VERSION's minos, or the
# older LC_VERSION_MIN_MACOSX's version; nothing for a file without either.
minimum_of() {
    otool -l "$1" | awk '$1 == "cmd" { b = ($2 == "LC_BUILD_VERSION"); m = ($2 == "LC_VERSION_MIN_MACOSX") }
                         b && $1 == "minos" { print $2; exit }
                         m && $1 == "version" { print $2; exit }'
}

# A path with every symbolic link resolved, as the dynamic loader sees a file
# (its @loader_path is the directory of the file itself, not of a link to it).
real_path() {
    local path=$1 link
    while link=$(readlink "$path"); do
        case $link in
            /*) path=$link ;;
            *) path=$(dirname "$path")/$link ;;
        esac
    done
    printf '%s/%s\n' "$(cd -P "$(dirname "$path")" && pwd)" "$(basename "$path")"
}

# The libraries the Mach-O file $1 loads that are not the system's: an
# absolute path as it is, "@rpath/..." through the file's own LC_RPATH
# entries and then the directory $2 (Homebrew's lib, where the Qt frameworks
# are linked), "@loader_path/..." beside the file.
loaded_by() {
    local file=$1 fallback=$2 dir entry rpath candidate
    local rpaths=()
    dir=$(dirname "$file")
    while IFS= read -r entry; do
        case $entry in
            @loader_path*) rpaths+=("$dir${entry#@loader_path}") ;;
            @executable_path*) ;;
            *) rpaths+=("$entry") ;;
        esac
    done < <(otool -l "$file" | awk '$1 == "cmd" { r = ($2 == "LC_RPATH") } r && $1 == "path" { print $2 }')
    rpaths+=("$fallback")
    while IFS= read -r entry; do
        case $entry in
            /System/* | /usr/lib/* | @executable_path/*) ;;
            @rpath/*)
                for rpath in "${rpaths[@]}"; do
                    candidate=$rpath/${entry#@rpath/}
                    if [ -e "$candidate" ]; then
                        echo "$candidate"
                        break
                    fi
                done
                ;;
            @loader_path/*) echo "$dir/${entry#@loader_path/}" ;;
            *) echo "$entry" ;;
        esac
    done < <(otool -L "$file" | tail -n +2 | awk '{ print $1 }')
}

# newest_minimum FLOOR FALLBACK FILE...: walks the files and everything they
# load (each file once, by its real path; a name that doesn't exist, such as
# a pattern that matched nothing, is passed over) and prints the newest
# minimum among them and FLOOR, a tab, and the file that needs it (nothing
# when FLOOR is the newest).
newest_minimum() {
    local newest=$1 fallback=$2 newest_file="" file needed dependency seen=" "
    shift 2
    local queue=("$@")
    while [ ${#queue[@]} -gt 0 ]; do
        file=${queue[0]}
        queue=("${queue[@]:1}")
        if [ ! -e "$file" ]; then
            continue
        fi
        file=$(real_path "$file")
        case $seen in *" $file "*) continue ;; esac
        seen="$seen$file "
        needed=$(minimum_of "$file" || true)
        if [ -n "$needed" ] && newer "$needed" "$newest"; then
            newest=$needed
            newest_file=$file
        fi
        while IFS= read -r dependency; do
            queue+=("$dependency")
        done < <(loaded_by "$file" "$fallback")
    done
    printf '%s\t%s\n' "$newest" "$newest_file"
}
