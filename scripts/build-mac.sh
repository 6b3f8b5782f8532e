#!/usr/bin/env bash
# Builds Quillmere.app on a Mac and packs it into a .dmg:
#   1. installs what is missing with Homebrew: Qt 6, ICU, simdjson, OpenSSL
#      (for the disk-image stand-in), GoogleTest and cmark-gfm (for the tests),
#      pkgconf, CMake, Ninja, and Node.js (for the script-host stand-in);
#      QCoro from Homebrew when it has it, otherwise built from its source
#      release into build/mac-deps;
#   2. configures a release build for the deployment target and builds it;
#   3. runs the test suite, which uses the stand-ins, never this Mac's Notes;
#   4. installs the bundle into build/mac-install: Qt's deployment copies the
#      libraries into it, the bundle is checked and signed;
#   5. makes build/mac-release/Quillmere-<version>.dmg with cpack.
#
# Settings (environment):
#   CODESIGN_IDENTITY  a "Developer ID Application: ..." identity from the
#                      keychain; unset, the bundle is signed ad hoc
#   MACOS_MINIMUM      the oldest macOS the bundle claims; unset, the newest
#                      minimum among the libraries it ships, and never older
#                      than 12.0 (what Qt 6.8 and the AppKit calls used allow)
#   SKIP_TESTS=1       build and pack without running the tests
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(uname -s)" != Darwin ]; then
    echo "build-mac.sh builds the macOS bundle and runs on a Mac only." >&2
    exit 1
fi
if ! command -v brew >/dev/null 2>&1; then
    echo "Homebrew is needed (https://brew.sh) to install the libraries." >&2
    exit 1
fi

qcoro_version=0.11.0
root=$PWD
build=$root/build/mac-release
install_dir=$root/build/mac-install
deps=$root/build/mac-deps
jobs=$(sysctl -n hw.ncpu)

# 1. What is missing.
# cmark-gfm is the tests' Markdown oracle; pkgconf finds it.
formulae=(qt icu4c simdjson openssl@3 googletest cmark-gfm pkgconf cmake ninja node)
missing=()
for formula in "${formulae[@]}"; do
    brew list --formula "$formula" >/dev/null 2>&1 || missing+=("$formula")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing with Homebrew: ${missing[*]}"
    brew install "${missing[@]}"
fi

prefixes=("$(brew --prefix qt)" "$(brew --prefix icu4c)" "$(brew --prefix simdjson)"
    "$(brew --prefix openssl@3)" "$(brew --prefix googletest)" "$(brew --prefix cmark-gfm)")
if brew info --formula qcoro >/dev/null 2>&1; then
    brew list --formula qcoro >/dev/null 2>&1 || brew install qcoro
    prefixes+=("$(brew --prefix qcoro)")
else
    if [ ! -f "$deps/lib/cmake/QCoro6/QCoro6Config.cmake" ]; then
        echo "Building QCoro $qcoro_version from its source release"
        mkdir -p "$deps/src"
        archive=$deps/src/qcoro-$qcoro_version.tar.gz
        [ -f "$archive" ] || curl -fsSL -o "$archive" \
            "https://github.com/qcoro/qcoro/archive/refs/tags/v$qcoro_version.tar.gz"
        tar -xzf "$archive" -C "$deps/src"
        cmake -S "$deps/src/qcoro-$qcoro_version" -B "$deps/src/build" -G Ninja \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DCMAKE_PREFIX_PATH="$(brew --prefix qt)" \
            -DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF \
            -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTNETWORK=OFF -DQCORO_WITH_QTWEBSOCKETS=OFF \
            -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QML=OFF -DQCORO_WITH_QTTEST=OFF \
            ${MACOS_MINIMUM:+-DCMAKE_OSX_DEPLOYMENT_TARGET=$MACOS_MINIMUM}
        cmake --build "$deps/src/build" -j "$jobs"
        cmake --install "$deps/src/build"
    fi
    prefixes+=("$deps")
fi
prefix_path=$(IFS=';'; echo "${prefixes[*]}")

# The oldest macOS a Mach-O file runs on.
minimum_of() {
    otool -l "$1" | awk '/LC_BUILD_VERSION/ { b = 1 } b && $1 == "minos" { print $2; exit }
                         /LC_VERSION_MIN_MACOSX/ { m = 1 } m && $1 == "version" { print $2; exit }'
}
newer() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ] && [ "$1" != "$2" ]; }

# 2. The deployment target: the bundle can't run where the libraries it ships can't.
if [ -z "${MACOS_MINIMUM:-}" ]; then
    MACOS_MINIMUM=12.0
    for library in "$(brew --prefix qt)/lib/QtCore.framework/QtCore" \
        "$(brew --prefix qt)/lib/QtWidgets.framework/QtWidgets" \
        "$(brew --prefix icu4c)"/lib/libicuuc.*.dylib "$(brew --prefix simdjson)"/lib/libsimdjson.*.dylib; do
        [ -f "$library" ] || continue
        needed=$(minimum_of "$library")
        if [ -n "$needed" ] && newer "$needed" "$MACOS_MINIMUM"; then
            MACOS_MINIMUM=$needed
        fi
    done
fi
echo "Building for macOS $MACOS_MINIMUM and later"

identity=${CODESIGN_IDENTITY:--}
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix_path" \
    -DCMAKE_INSTALL_PREFIX="$install_dir" \
    -DQUILLMERE_MACOS_MINIMUM="$MACOS_MINIMUM" \
    -DQUILLMERE_CODESIGN_IDENTITY="$identity" \
    -DQUILLMERE_BUILD_FUZZ=OFF \
    -DQUILLMERE_BUILD_BENCH=OFF \
    -DQUILLMERE_BUILD_DEVTOOLS=OFF
cmake --build "$build" -j "$jobs"

# 3. The tests, with the stand-ins.
if [ "${SKIP_TESTS:-0}" != 1 ]; then
    ctest --test-dir "$build" -j "$jobs" --output-on-failure --label-exclude manual
fi

# 4. Deploy, check and sign.
rm -rf "$install_dir"
cmake --install "$build"
codesign --display --verbose=2 "$install_dir/Quillmere.app" 2>&1 | sed -n '1,12p'

# 5. The .dmg.
(cd "$build" && cpack -G DragNDrop)
ls -l "$build"/Quillmere-*.dmg
