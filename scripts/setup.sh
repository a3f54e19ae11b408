#!/usr/bin/env bash
# Installs what the build needs (Debian packages), then configures and builds the given
# targets, or everything when none is given.
# Usage: scripts/setup.sh [build-dir [targets...]]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
targets=("${@:2}")

packages=(
    build-essential cmake ninja-build pkg-config
    juce-modules-source juce-tools
    libcurl4-openssl-dev libpng-dev libjpeg-dev libspng-dev libgif-dev zlib1g-dev libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    nlohmann-json3-dev libexpat1-dev libseccomp-dev libsecret-1-dev libssl-dev libgtest-dev libbenchmark-dev
    fonts-dejavu-core
    xvfb xauth xdotool x11-utils dbus gnome-keyring pkexec zip unzip curl ccache
    e2fsprogs mount fuse3 libfuse3-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    # Installing is the one step here that needs root: a user asks sudo for it alone.
    as_root=(env DEBIAN_FRONTEND=noninteractive)
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "Installing packages needs root: run this as root, or install sudo." >&2
            exit 1
        fi
        as_root=(sudo "${as_root[@]}")
    fi
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
    # Several checkouts on one machine share compiled JUCE modules: paths inside the
    # checkout are hashed relative to it.
    export CCACHE_NOHASHDIR=1
    export CCACHE_BASEDIR="$root"
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" ${VK_CMAKE_ARGS:-}
if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$build" --parallel "${VK_JOBS:-$(nproc)}" --target "${targets[@]}"
else
    cmake --build "$build" --parallel "${VK_JOBS:-$(nproc)}"
fi
