#!/usr/bin/env bash
# Builds the app (with its helper tools) and the stand-in backend, starts the stand-in with
# the demo catalogue on 127.0.0.1:54321 and runs the app against it. One-time codes appear on
# this console. The demo lasts until the last app it started has ended, a self-updated one
# included. Run it as root, or as a user who may use sudo: sudo is asked for only where root
# is needed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
# The app's consent address is built in (127.0.0.1:54321), so a demo's stand-in must listen
# there: one demo runs on a machine at a time.
address="127.0.0.1:54321"
# Checked before the long build, and again after it: the build may have taken a while.
"$root/scripts/demo/preflight.sh" "$address"
"$root/scripts/setup.sh" "$build" vk_app vk-standin

demo="$root/.demo"
mkdir -p "$demo/system-root"
app="$build/Vexley Kelm.app/Contents/MacOS/Vexley Kelm"

# VK_DEMO_APP_RELEASE=1.0.3 publishes this build as a newer release of the app, to watch
# the mandatory self-update replace the bundle and start it again.
release=()
if [ -n "${VK_DEMO_APP_RELEASE:-}" ]; then
    release=(--app-release "$VK_DEMO_APP_RELEASE" "$build/Vexley Kelm.app")
fi

# The stand-in's publishing routes answer requests carrying this token (docs/DEVELOPING.md).
export VK_STANDIN_CONTROL_TOKEN="${VK_STANDIN_CONTROL_TOKEN:-$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')}"

"$root/scripts/demo/preflight.sh" "$address"

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true' EXIT

"$build/standin/vk-standin" --port 54321 --work-dir "$demo/backend" "${release[@]}" &
standin=$!
pids+=("$standin")

if ! "$root/scripts/demo/standin-ready.sh" "$standin" "$address"; then
    echo "The stand-in backend did not start on $address (see above): the app is not started." >&2
    exit 1
fi
echo "Publishing into this stand-in (docs/DEVELOPING.md): VK_STANDIN_CONTROL_TOKEN=$VK_STANDIN_CONTROL_TOKEN"

if [ -z "${DISPLAY:-}" ]; then
    echo "No display found: starting a virtual one (Xvfb :77). Set DISPLAY to see the window."
    Xvfb :77 -screen 0 1920x1080x24 >/dev/null 2>&1 &
    pids+=("$!")
    export DISPLAY=:77
    sleep 1
fi

# The app runs as root: its helper tools then install into the demo's system root below,
# which they honour only for a caller that is root already.
as_root=(env)
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo env XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}")
fi
as_root+=(DISPLAY="$DISPLAY" VEXLEY_KELM_SYSTEM_ROOT="$demo/system-root" SUPABASE_URL="http://$address")

# The session is kept in the Secret Service of the app's D-Bus session. Without one that
# offers it (a root shell, a terminal outside a desktop session, sudo), the demo gives the app
# a D-Bus session of its own with a keyring kept in .demo/, so a later start finds the session.
secret_service()
{
    [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
    local ask=(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus)
    "${ask[@]}" org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" \
        || "${ask[@]}" org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q '"org.freedesktop.secrets"'
}
run_app=("$root/scripts/demo/app.sh" "$app")
if [ "$(id -u)" -eq 0 ] && secret_service; then
    "${as_root[@]}" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" "${run_app[@]}"
else
    echo "No Secret Service for the app: it keeps its session in a keyring of the demo's own, in $demo/keyring."
    # The private bus, started as root, cannot raise its open-file limit and says so: harmless.
    "${as_root[@]}" dbus-run-session -- bash -c '
        keyring="$1"; shift
        mkdir -p "$keyring" && chmod 700 "$keyring"
        printf "vk-demo-keyring" | HOME="$keyring" XDG_DATA_HOME="$keyring/data" XDG_RUNTIME_DIR="$keyring" \
            gnome-keyring-daemon --unlock --components=secrets >/dev/null
        "$@"
    ' keyring "$demo/keyring" "${run_app[@]}" 2> >(grep --line-buffered -v "Failed to set fd limit" >&2)
fi
