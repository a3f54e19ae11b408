#!/usr/bin/env bash
# Runs the app, then waits until every app it led to has ended as well: a self-update
# replaces the app with a new process that the update helper starts, and that one still
# needs the demo's backend and keyring. The apps are told by a mark in their environment,
# which the helper hands on to the app it starts.
# Usage: scripts/demo/app.sh PROGRAM [ARGUMENTS...]
set -uo pipefail
mark="$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')"
VK_DEMO_APP="$mark" "$@"
status=$?
while grep -qsxz "VK_DEMO_APP=$mark" /proc/[0-9]*/environ; do
    sleep 1
done
exit "$status"
