#!/usr/bin/env bash
# Builds Sendwick if needed and runs every test. Without a display it starts
# a virtual one (Xvfb) for the tests and stops it afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

if [[ -z "${DISPLAY:-}" ]]; then
    exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
    read -r -t 30 number <&3 || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$number"
fi

ctest --preset "${SENDWICK_PRESET:-default}" "$@"
