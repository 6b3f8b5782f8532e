#!/usr/bin/env bash
# The walk that finds the oldest macOS the bundle can claim, against a fake
# otool over a small Homebrew-like tree: frameworks reached through a link,
# @rpath through the loader's LC_RPATH (relative to the file's real place)
# and through Homebrew's lib, @loader_path, absolute paths, a cycle, the
# system's libraries left out, and a pattern that matched nothing.
set -u
helpers=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"

# otool -l FILE / otool -L FILE print FILE.l / FILE.L, written below.
cat >"$work/bin/otool" <<'TOOL'
#!/usr/bin/env bash
case $1 in
    -l) cat "$2.l" ;;
    -L) printf '%s:\n' "$2"; cat "$2.L" ;;
esac
TOOL
chmod +x "$work/bin/otool"
PATH="$work/bin:$PATH"

prefix=$work/homebrew
keg=$prefix/Cellar/qtbase/6.11.1/lib
icu=$prefix/Cellar/icu4c@78/78.3/lib
plugins=$prefix/share/qt/plugins
mkdir -p "$keg/QtCore.framework/Versions/A" "$keg/QtGui.framework/Versions/A" "$prefix/lib" "$icu" \
    "$plugins/platforms" "$prefix/Cellar/pcre2/10.45/lib"
ln -s "../Cellar/qtbase/6.11.1/lib/QtCore.framework" "$prefix/lib/QtCore.framework"
ln -s "../Cellar/qtbase/6.11.1/lib/QtGui.framework" "$prefix/lib/QtGui.framework"
ln -s Versions/A/QtCore "$keg/QtCore.framework/QtCore"
ln -s Versions/A/QtGui "$keg/QtGui.framework/QtGui"
ln -s libicuuc.78.3.dylib "$icu/libicuuc.78.dylib"

# macho FILE MINOS [RPATH...]: a fake Mach-O file with LC_BUILD_VERSION and LC_RPATH entries.
macho() {
    local file=$1 minos=$2
    shift 2
    : >"$file"
    {
        printf 'Load command 0\n      cmd LC_SEGMENT_64\n  cmdsize 72\n  segname __TEXT\n'
        if [ "$minos" = old ]; then
            printf 'Load command 1\n      cmd LC_VERSION_MIN_MACOSX\n  cmdsize 16\n  version 10.13\n      sdk 10.14\n'
        elif [ -n "$minos" ]; then
            printf 'Load command 1\n      cmd LC_BUILD_VERSION\n  cmdsize 32\n platform 1\n    minos %s\n      sdk 15.0\n' "$minos"
        fi
        for rpath in "$@"; do
            printf 'Load command 9\n          cmd LC_RPATH\n      cmdsize 32\n         path %s (offset 12)\n' "$rpath"
        done
    } >"$file.l"
    : >"$file.L"
}
# loads FILE NAME...: what otool -L lists for FILE (its own name first, as for a library).
loads() {
    local file=$1
    shift
    for name in "$@"; do
        printf '\t%s (compatibility version 1.0.0, current version 1.0.0)\n' "$name" >>"$file.L"
    done
}

core=$keg/QtCore.framework/Versions/A/QtCore
gui=$keg/QtGui.framework/Versions/A/QtGui
macho "$core" 13.0 @loader_path/../../../
loads "$core" @rpath/QtCore.framework/Versions/A/QtCore "$icu/libicuuc.78.dylib" \
    "$prefix/Cellar/pcre2/10.45/lib/libpcre2-16.0.dylib" /usr/lib/libc++.1.dylib \
    /System/Library/Frameworks/AppKit.framework/Versions/C/AppKit
macho "$gui" 13.0 @loader_path/../../../
loads "$gui" @rpath/QtGui.framework/Versions/A/QtGui @rpath/QtCore.framework/Versions/A/QtCore
macho "$icu/libicuuc.78.3.dylib" 12.0
loads "$icu/libicuuc.78.3.dylib" "$icu/libicuuc.78.dylib" @loader_path/libicudata.78.dylib
macho "$icu/libicudata.78.dylib" old
loads "$icu/libicudata.78.dylib" "$icu/libicudata.78.dylib"
# Newest of all, and reached only through QtCore: the answer.
macho "$prefix/Cellar/pcre2/10.45/lib/libpcre2-16.0.dylib" 14.0
loads "$prefix/Cellar/pcre2/10.45/lib/libpcre2-16.0.dylib" "$prefix/Cellar/pcre2/10.45/lib/libpcre2-16.0.dylib"
# A plugin without rpaths of its own: QtGui through Homebrew's lib.
macho "$plugins/platforms/libqcocoa.dylib" 12.0
loads "$plugins/platforms/libqcocoa.dylib" libqcocoa.dylib @rpath/QtGui.framework/Versions/A/QtGui \
    @executable_path/../Frameworks/QtGui.framework/Versions/A/QtGui

# shellcheck source=scripts/macos-minimum.sh
source "$helpers"

failed=0
check() {
    local name=$1 want=$2 got
    got=$3
    if [ "$got" = "$want" ]; then
        echo "ok   $name"
    else
        printf 'FAIL %s:\n    got  %s\n    want %s\n' "$name" "$got" "$want"
        failed=1
    fi
}
tab=$'\t'
check "the newest library anywhere below the seeds" "14.0${tab}$prefix/Cellar/pcre2/10.45/lib/libpcre2-16.0.dylib" \
    "$(newest_minimum 12.0 "$prefix/lib" "$prefix/lib/QtGui.framework/QtGui" "$plugins/platforms/libqcocoa.dylib" \
        "$plugins/styles/*.dylib")"
check "a floor newer than every library" "15.0${tab}" \
    "$(newest_minimum 15.0 "$prefix/lib" "$prefix/lib/QtGui.framework/QtGui")"
check "what a plugin reaches through Homebrew's lib" "14.0${tab}$prefix/Cellar/pcre2/10.45/lib/libpcre2-16.0.dylib" \
    "$(newest_minimum 12.0 "$prefix/lib" "$plugins/platforms/libqcocoa.dylib")"
check "nothing reached where Homebrew's lib isn't given" "12.0${tab}" \
    "$(newest_minimum 12.0 "$work/nowhere" "$plugins/platforms/libqcocoa.dylib")"
check "LC_VERSION_MIN_MACOSX" "10.13" "$(minimum_of "$icu/libicudata.78.dylib")"
check "the loads of QtCore, found on disk, without the system's" \
    "$core $icu/libicuuc.78.3.dylib $prefix/Cellar/pcre2/10.45/lib/libpcre2-16.0.dylib" \
    "$(loaded_by "$core" "$work/nowhere" | while read -r path; do real_path "$path"; done | tr '\n' ' ' | sed 's/ $//')"
exit $failed
