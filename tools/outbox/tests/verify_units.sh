#!/bin/sh
# The systemd user units exactly as an install or the package leaves them:
# systemd-analyze verify --user has nothing to say about them (not even a
# warning), and the service starts the sendwick-outbox of that same tree.
#   verify_units.sh UNIT_DIR PROGRAM   the units in UNIT_DIR, ExecStart PROGRAM
#   verify_units.sh --install BUILD_DIR
#       installs BUILD_DIR as a user does (--prefix ~/.local, checking that the
#       user manager searches the folder the units land in) and under a prefix
#       that ExecStart must quote and escape, and verifies both.
# Skips (77) where systemd-analyze is missing.
set -eu
command -v systemd-analyze >/dev/null || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# ExecStart's program as systemd reads it: the first word, unquoted, with
# doubled % made single again.
exec_start_program() {
    sed -n 's/^ExecStart=//p' "$1" | sed -e 's/^"\([^"]*\)".*/\1/' -e t -e 's/ .*//' | sed 's/%%/%/g'
}

verify() {
    units=$1
    program=$2
    for unit in sendwick-send.service sendwick-send.timer sendwick-send.path; do
        [ -f "$units/$unit" ] || fail "not installed: $units/$unit"
    done
    report="$work/report.txt"
    if ! (cd "$units" && XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify --user --man=no \
            sendwick-send.service sendwick-send.timer sendwick-send.path) > "$report" 2>&1 || [ -s "$report" ]; then
        cat "$report" >&2
        fail "systemd-analyze verify --user complains about the units in $units"
    fi
    service="$units/sendwick-send.service"
    [ "$(exec_start_program "$service")" = "$program" ] ||
        fail "ExecStart names $(exec_start_program "$service"), not $program"
    [ -x "$program" ] || fail "ExecStart's $program is not an installed program"
    grep -q ' send --due$' "$service" || fail "the service does not run send --due"
    grep -q '^SuccessExitStatus=75$' "$service" || fail "exit 75 (mail deferred) fails the service"
    grep -q '^TimeoutStartSec=' "$service" || fail "the service has no time limit"
    echo "units in $units start $program"
}

if [ "$1" != --install ]; then
    verify "$1" "$2"
    exit 0
fi
build=$2

home="$work/home"
mkdir "$home"
cmake --install "$build" --prefix "$home/.local" >/dev/null
user_units="$home/.local/share/systemd/user"
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_DATA_DIRS HOME="$home" XDG_RUNTIME_DIR="$work/runtime" \
    systemd-analyze --user unit-paths | grep -qxF "$user_units" ||
    fail "the user manager does not search $user_units"
verify "$user_units" "$home/.local/bin/sendwick-outbox"

odd="$work/odd prefix at 100% of \$HOME"
cmake --install "$build" --prefix "$odd" >/dev/null
verify "$odd/share/systemd/user" "$odd/bin/sendwick-outbox"
