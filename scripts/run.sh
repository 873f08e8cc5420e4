#!/usr/bin/env bash
# Builds Sendwick (only the program) if needed, says where it looks for the
# game's file and keeps the mail, and starts it on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z "${DISPLAY:-}" ]]; then
    echo "Sendwick needs a display and DISPLAY is not set: run this from a desktop session, or under a virtual one with: xvfb-run -a scripts/run.sh" >&2
    exit 1
fi
scripts/setup.sh Sendwick

# The device's folders, found as the program finds them.
documents_folder() {
    if [[ -n "${SENDWICK_DEVICE_ROOT:-}" ]]; then
        echo "$SENDWICK_DEVICE_ROOT/My Documents"
    elif [[ -n "${XDG_DOCUMENTS_DIR:-}" ]]; then
        echo "$XDG_DOCUMENTS_DIR"
    else
        local line
        line=$(grep -s '^XDG_DOCUMENTS_DIR=' "${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs" | tail -1 || true)
        if [[ -n "$line" ]]; then
            line=${line#XDG_DOCUMENTS_DIR=\"}
            line=${line%\"}
            echo "${line/#\$HOME/$HOME}"
        else
            echo "$HOME/Documents"
        fi
    fi
}
store="${SENDWICK_DEVICE_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/sendwick/device}/Messaging/store.db"
echo "Sendwick looks for the game's file at $(documents_folder)/Korvane Zarq Gamefiles/Korvane_Zarq_gamepos_best.bin and keeps the mail in $store"
exec build/app/Sendwick
