#!/usr/bin/env bash
# Builds Quillmere.app on a Mac and packs it into a .dmg:
#   1. installs what is missing with Homebrew: the Qt modules used (qtbase,
#      qtsvg), the ICU that qtbase itself links, QCoro (qcoro6), simdjson,
#      OpenSSL (for the disk-image stand-in), GoogleTest and cmark-gfm (for
#      the tests), pkgconf, CMake, Ninja, and Node.js (for the script-host
#      stand-in); QCoro is built from its source release into build/mac-deps
#      only where Homebrew has no qcoro6;
#   2. works out the oldest macOS the bundle can claim, from every library
#      that the deployment will copy into it, and builds QCoro (if it must)
#      and then the release for that macOS;
#   3. runs the test suite, which uses the stand-ins, never this Mac's Notes;
#   4. installs the bundle into build/mac-install: Qt's deployment copies the
#      libraries into it, the bundle is checked and signed;
#   5. makes build/mac-release/Quillmere-<version>.dmg with cpack; with a
#      Developer ID it signs the .dmg, has it notarized and staples the ticket.
#
# Settings (environment):
#   CODESIGN_IDENTITY  a "Developer ID Application: ..." identity from the
#                      keychain; unset, the bundle is signed ad hoc and the
#                      .dmg is neither signed nor notarized
#   NOTARY_KEYCHAIN_PROFILE
#                      with CODESIGN_IDENTITY: the name of notarytool
#                      credentials saved in the keychain once with
#                      "xcrun notarytool store-credentials"; or instead
#   NOTARY_KEY, NOTARY_KEY_ID, NOTARY_ISSUER
#                      an App Store Connect API key: the path of its .p8
#                      file, its key id and its issuer id
#   MACOS_MINIMUM      the oldest macOS the bundle claims; unset, the newest
#                      minimum among the libraries it ships, never older than
#                      what the Qt found supports, nor than 12.0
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

# The QCoro release built from source where Homebrew has no qcoro6.
qcoro_version=0.11.0
root=$PWD
build=$root/build/mac-release
install_dir=$root/build/mac-install
deps=$root/build/mac-deps
jobs=$(sysctl -n hw.ncpu)
brew_prefix=$(brew --prefix)

# 1. What is missing.
# Qt comes as one formula per module (the formula "qt" is all of them): qtbase
# holds Core, Gui, Widgets, Concurrent, Test and macdeployqt, qtsvg holds Svg
# and its plugins. The modules install into Homebrew's prefix, where Qt finds
# them. ICU is the versioned icu4c@NN that qtbase depends on, so that the
# application and QtCore load the same one and the bundle carries one ICU.
icu=$(brew deps --direct qtbase | grep -E '^icu4c(@[0-9]+)?$' | head -n 1 || true)
if [ -z "$icu" ]; then
    echo "qtbase names no icu4c formula among its dependencies; see brew deps --direct qtbase." >&2
    exit 1
fi
formulae=(qtbase qtsvg "$icu" simdjson openssl@3 googletest cmark-gfm pkgconf cmake ninja node)
if brew info --formula qcoro6 >/dev/null 2>&1; then
    formulae+=(qcoro6)
    qcoro_from_source=0
else
    qcoro_from_source=1
fi
missing=()
for formula in "${formulae[@]}"; do
    brew list --formula "$formula" >/dev/null 2>&1 || missing+=("$formula")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing with Homebrew: ${missing[*]}"
    brew install "${missing[@]}"
fi

icu_prefix=$(brew --prefix "$icu")
simdjson_prefix=$(brew --prefix simdjson)
prefixes=("$brew_prefix" "$icu_prefix" "$simdjson_prefix" "$(brew --prefix openssl@3)"
    "$(brew --prefix googletest)" "$(brew --prefix cmark-gfm)")
if [ "$qcoro_from_source" = 0 ]; then
    prefixes+=("$(brew --prefix qcoro6)")
else
    prefixes+=("$deps")
fi
prefix_path=$(IFS=';'; echo "${prefixes[*]}")

# 2. The deployment target: the bundle can't run where the libraries it ships can't.

# newer, minimum_of, newest_minimum
# shellcheck source=scripts/macos-minimum.sh
source "$root/scripts/macos-minimum.sh"

if [ -z "${MACOS_MINIMUM:-}" ]; then
    # What the Qt found supports, as its package says (else its documented
    # table), and never older than 12.0, as CMakeLists.txt decides it too.
    qt_minimum=$(sed -n 's/.*set(QT_SUPPORTED_MIN_MACOS_VERSION "\([0-9.]*\)").*/\1/p' \
        "$brew_prefix/lib/cmake/Qt6/Qt6ConfigExtras.cmake" 2>/dev/null | head -n 1 || true)
    if [ -z "$qt_minimum" ]; then
        qt_version=$(brew list --versions qtbase | awk '{ print $2 }')
        qt_version=${qt_version%%_*}
        if ! newer 6.12 "$qt_version"; then
            qt_minimum=14.4
        elif ! newer 6.10 "$qt_version"; then
            qt_minimum=13.0
        else
            qt_minimum=12.0
        fi
    fi
    case $qt_minimum in *.*) ;; *) qt_minimum=$qt_minimum.0 ;; esac
    MACOS_MINIMUM=12.0
    if newer "$qt_minimum" "$MACOS_MINIMUM"; then
        MACOS_MINIMUM=$qt_minimum
    fi

    # Every Mach-O file the deployment copies: the libraries the application
    # links, the Qt plugins macdeployqt deploys for the modules it uses
    # (platforms: cocoa only; styles, image formats, icon engines, input
    # contexts, print support), and everything those load in turn. QCoro
    # built here is built for the result, so it doesn't count.
    qt_plugins=$("$(brew --prefix qtbase)/bin/qmake" -query QT_INSTALL_PLUGINS)
    seeds=()
    for framework in QtCore QtGui QtWidgets QtConcurrent QtSvg; do
        seeds+=("$brew_prefix/lib/$framework.framework/$framework")
    done
    seeds+=("$icu_prefix"/lib/libicu{uc,i18n,data}.dylib "$simdjson_prefix"/lib/libsimdjson.dylib
        "$qt_plugins"/platforms/libqcocoa.dylib "$qt_plugins"/{styles,imageformats,iconengines}/*.dylib
        "$qt_plugins"/{platforminputcontexts,printsupport}/*.dylib)
    if [ "$qcoro_from_source" = 0 ]; then
        seeds+=("$(brew --prefix qcoro6)"/lib/libQCoro6Core*.dylib)
    fi
    IFS=$'\t' read -r MACOS_MINIMUM newest_file < <(newest_minimum "$MACOS_MINIMUM" "$brew_prefix/lib" "${seeds[@]}")
    echo "Qt supports macOS $qt_minimum and later; the libraries to ship need macOS $MACOS_MINIMUM${newest_file:+ ($newest_file)}"
fi
echo "Building for macOS $MACOS_MINIMUM and later"

# QCoro from its source release, built for that macOS before anything links it.
if [ "$qcoro_from_source" = 1 ]; then
    stamp="$qcoro_version for macOS $MACOS_MINIMUM"
    if [ ! -f "$deps/lib/cmake/QCoro6/QCoro6Config.cmake" ] || [ "$(cat "$deps/built-for" 2>/dev/null)" != "$stamp" ]; then
        echo "Building QCoro $qcoro_version from its source release, for macOS $MACOS_MINIMUM"
        rm -rf "${deps:?}/src/build" "${deps:?}/lib" "${deps:?}/include" "${deps:?}/built-for"
        mkdir -p "$deps/src"
        archive=$deps/src/qcoro-$qcoro_version.tar.gz
        [ -f "$archive" ] || curl -fsSL -o "$archive" \
            "https://github.com/qcoro/qcoro/archive/refs/tags/v$qcoro_version.tar.gz"
        tar -xzf "$archive" -C "$deps/src"
        cmake -S "$deps/src/qcoro-$qcoro_version" -B "$deps/src/build" -G Ninja \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DCMAKE_PREFIX_PATH="$brew_prefix" \
            -DCMAKE_OSX_DEPLOYMENT_TARGET="$MACOS_MINIMUM" \
            -DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF \
            -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTNETWORK=OFF -DQCORO_WITH_QTWEBSOCKETS=OFF \
            -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QML=OFF -DQCORO_WITH_QTTEST=OFF
        cmake --build "$deps/src/build" -j "$jobs"
        cmake --install "$deps/src/build"
        echo "$stamp" >"$deps/built-for"
    fi
fi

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
dmg=$build/Quillmere-$(sed -n 's/^project(Quillmere VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt).dmg
ls -l "$dmg"

# A .dmg that another Mac downloads opens only once Apple's notary service has
# seen it: with a Developer ID, sign the .dmg itself, submit it, wait for the
# verdict, and staple the ticket to it so that Gatekeeper finds it offline.
# Ad hoc, the .dmg stays as it is (README, "Building on a Mac").
if [ "$identity" != - ]; then
    codesign --force --sign "$identity" --timestamp "$dmg"
    codesign --verify --verbose=2 "$dmg"
    if [ -n "${NOTARY_KEYCHAIN_PROFILE:-}" ]; then
        credentials=(--keychain-profile "$NOTARY_KEYCHAIN_PROFILE")
    elif [ -n "${NOTARY_KEY:-}" ] && [ -n "${NOTARY_KEY_ID:-}" ] && [ -n "${NOTARY_ISSUER:-}" ]; then
        credentials=(--key "$NOTARY_KEY" --key-id "$NOTARY_KEY_ID" --issuer "$NOTARY_ISSUER")
    else
        echo "The .dmg is signed but not notarized: set NOTARY_KEYCHAIN_PROFILE, or NOTARY_KEY," \
            "NOTARY_KEY_ID and NOTARY_ISSUER. Without notarization Gatekeeper refuses it on other Macs." >&2
        exit 1
    fi
    answer=$(xcrun notarytool submit "$dmg" "${credentials[@]}" --wait --output-format json)
    echo "$answer"
    status=$(printf '%s\n' "$answer" | sed -n 's/.*"status" *: *"\([^"]*\)".*/\1/p')
    if [ "$status" != Accepted ]; then
        submission=$(printf '%s\n' "$answer" | sed -n 's/.*"id" *: *"\([^"]*\)".*/\1/p')
        echo "The notary service did not accept the .dmg (${status:-no answer})." >&2
        [ -n "$submission" ] && xcrun notarytool log "$submission" "${credentials[@]}" >&2
        exit 1
    fi
    xcrun stapler staple "$dmg"
    xcrun stapler validate "$dmg"
    spctl --assess --type open --context context:primary-signature --verbose=2 "$dmg"
fi
