#!/usr/bin/env bash
# Builds everything and runs the whole test suite under a virtual display and a
# private D-Bus session with an unlocked keyring.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VK_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh" "$build"

# The helper tools' hardening, their installs as root and the road test need root. A user's
# run builds as the user (above), runs the tests under sudo, and gets the build folder back.
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "The tests need root: run this as root, or install sudo." >&2
        exit 1
    fi
    status=0
    sudo env VK_BUILD_DIR="$build" VK_CMAKE_ARGS="${VK_CMAKE_ARGS:-}" VK_JOBS="${VK_JOBS:-}" \
        ${TSAN_OPTIONS:+TSAN_OPTIONS="$TSAN_OPTIONS"} ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} \
        ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} "$0" "$@" || status=$?
    sudo chown -R "$(id -u):$(id -g)" "$build"
    exit "$status"
fi

# A sanitizer build (VK_SANITIZE, see README) reports from every test process and from the app
# they start. GLib and GIO, under the keychain's Secret Service client, are not instrumented:
# their inner races are listed in tests/tsan.supp, so that a run shows only our own.
sanitize="$(sed -n 's/^VK_SANITIZE:STRING=//p' "$build/CMakeCache.txt")"
# Options already set (log_path=... to keep every process's report) come on top.
case "$sanitize" in
    *thread*)  export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp:second_deadlock_stack=1:history_size=4${TSAN_OPTIONS:+:$TSAN_OPTIONS}" ;;
    # Leak checks are off: X11 and fontconfig keep what they allocate until exit, and the
    # reports at exit would fail every test program, its listing of tests included.
    ?*)        export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
                      UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" ;;
esac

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
