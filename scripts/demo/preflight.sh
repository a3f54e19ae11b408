#!/usr/bin/env bash
# What the demo needs of this machine beyond its packages, checked before anything is built:
# ADDRESS (host:port) free for its stand-in, and root or sudo to run the app as root. Says in
# one line what to do and fails when one is missing.
# Usage: scripts/demo/preflight.sh ADDRESS
set -euo pipefail
host="${1%:*}" port="${1##*:}"

# Anything that accepts a connection there, HTTP or not, keeps the stand-in from listening.
if timeout 2 bash -c 'exec 3<>"/dev/tcp/$1/$2"' preflight "$host" "$port" 2>/dev/null; then
    echo "Another program already listens on $1 (another demo on this machine?): stop it, then start the demo again." >&2
    exit 1
fi

if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
    echo "The demo runs the app as root: run it as root, or install sudo and allow this user to use it." >&2
    exit 1
fi
