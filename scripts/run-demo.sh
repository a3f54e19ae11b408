#!/usr/bin/env bash
# Builds everything, starts the stand-in backend with the demo catalogue on
# 127.0.0.1:54321 and runs the app against it. One-time codes appear on this console.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
"$root/scripts/setup.sh" "$build"

demo="$root/.demo"
mkdir -p "$demo/system-root"
# Plug-ins go into the system folders under this demo root, not into the real /Library.
export VEXLEY_KELM_SYSTEM_ROOT="$demo/system-root"
export SUPABASE_URL="http://127.0.0.1:54321"

# VK_DEMO_APP_RELEASE=1.0.3 publishes this build as a newer release of the app, to watch
# the mandatory self-update replace the bundle and start it again.
release=()
if [ -n "${VK_DEMO_APP_RELEASE:-}" ]; then
    release=(--app-release "$VK_DEMO_APP_RELEASE" "$build/Vexley Kelm.app")
fi

"$build/standin/vk-standin" --port 54321 --work-dir "$demo/backend" "${release[@]}" &
standin=$!
trap 'kill $standin 2>/dev/null || true; wait $standin 2>/dev/null || true' EXIT
sleep 1

if [ -z "${DISPLAY:-}" ]; then
    echo "No display found: starting a virtual one (Xvfb :77). Set DISPLAY to see the window."
    Xvfb :77 -screen 0 1920x1080x24 >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $standin $xvfb 2>/dev/null || true' EXIT
    export DISPLAY=:77
    sleep 1
fi

"$build/Vexley Kelm.app/Contents/MacOS/Vexley Kelm"
