#!/bin/sh
# systemd-analyze verify on the user units as configured for installing,
# with the program path pointed at the built sendwick-outbox (verify checks
# that it can be run). Any complaint fails, not only errors. Skips (77)
# where systemd-analyze is missing.
set -eu
units=$1
tool=$2
installed=$3
command -v systemd-analyze >/dev/null || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
for unit in sendwick-send.service sendwick-send.timer sendwick-send.path; do
    sed "s|$installed|$tool|" "$units/$unit" > "$work/$unit"
done
cd "$work"
if ! XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify --user --man=no \
        sendwick-send.service sendwick-send.timer sendwick-send.path > report.txt 2>&1 || [ -s report.txt ]; then
    cat report.txt
    exit 1
fi
grep -q '^SuccessExitStatus=75$' sendwick-send.service
grep -q "^ExecStart=$tool send --due\$" sendwick-send.service
