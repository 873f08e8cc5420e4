#!/usr/bin/env bash
# Builds Sendwick (only the program and its locations helper) if needed, says where it looks for the
# game's file and keeps the mail, and starts it on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z "${DISPLAY:-}" ]]; then
    echo "Sendwick needs a display and DISPLAY is not set: run this from a desktop session, or under a virtual one with: xvfb-run -a scripts/run.sh" >&2
    exit 1
fi
scripts/setup.sh Sendwick sendwick-locations

# Asked of the program's own code, so this never disagrees with what it does.
build/dispatch/sendwick-locations
exec build/app/Sendwick
