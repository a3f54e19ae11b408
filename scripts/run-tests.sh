#!/usr/bin/env bash
# Builds everything and runs the whole test suite under a virtual display and a
# private D-Bus session with an unlocked keyring.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
"$root/scripts/setup.sh" "$build"

cd "$build"
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c '
    printf "vk-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
    ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
' ctest "$@"
