#!/usr/bin/env bash
# Waits until the stand-in started as process PID serves on ADDRESS (host:port): it answers
# its control route to the token in VK_STANDIN_CONTROL_TOKEN, which no other program on that
# address would. Gives up when the process has ended, or after about ten seconds.
# Usage: scripts/demo/standin-ready.sh PID ADDRESS
set -euo pipefail
pid="$1" address="$2"
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || exit 1
    curl -sf -o /dev/null --max-time 2 -H "X-Standin-Control: $VK_STANDIN_CONTROL_TOKEN" \
        "http://$address/standin/v1/requests" && exit 0
    sleep 0.1
done
exit 1
