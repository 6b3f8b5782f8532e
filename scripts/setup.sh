#!/usr/bin/env bash
# Installs whatever this machine lacks to build, test and run Quillmere on
# Debian 12. Quiet when everything is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-svg-dev qt6-qpa-plugins qcoro-qt6-dev libgl-dev
    libicu-dev libsimdjson-dev libssl-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    nodejs
    xvfb xauth x11-utils fonts-dejavu-core
    faketime clang-format procps
    clang clang-16 libc++-16-dev libc++abi-16-dev
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "These packages are missing and sudo is not available: ${missing[*]}" >&2
        exit 1
    fi
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
