#!/usr/bin/env bash
# Builds Sendwick if needed and starts it on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z "${DISPLAY:-}" ]]; then
    echo "Sendwick needs a display and DISPLAY is not set: run this from a desktop session, or under a virtual one with: xvfb-run -a scripts/run.sh" >&2
    exit 1
fi
scripts/setup.sh
exec build/app/Sendwick
