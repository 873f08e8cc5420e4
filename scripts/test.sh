#!/usr/bin/env bash
# Builds Sendwick if needed and runs every test. Without a display it starts
# a virtual one (Xvfb) for the tests and stops it afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

source scripts/virtual_display.sh

ctest --preset "${SENDWICK_PRESET:-default}" "$@"
