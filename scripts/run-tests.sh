#!/usr/bin/env bash
# Builds everything and runs the whole test suite under a virtual display and a
# private D-Bus session with an unlocked keyring.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
"$root/scripts/setup.sh" "$build"

# The test keyring lives in a folder of its own, so the tests never touch the user's
# real keyrings; a fresh "login" collection is created there, unlocked, as the default.
keyring_home="$(mktemp -d)"
trap 'rm -rf "$keyring_home"' EXIT

cd "$build"
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c '
    keyring_home="$1"; shift
    printf "vk-test-keyring" | HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/data" \
        XDG_RUNTIME_DIR="$keyring_home" gnome-keyring-daemon --unlock --components=secrets >/dev/null
    ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
' ctest "$keyring_home" "$@"
