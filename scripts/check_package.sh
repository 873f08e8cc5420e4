#!/usr/bin/env bash
# CI, as root: builds the Debian package from build/, installs it with dpkg,
# verifies its systemd user units as installed, runs the installed programs
# (sendwick-outbox --version and a check that loads its SMTP module, and
# Sendwick through its lower-case command on a virtual display until its
# dialog shows), then removes the package.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
    echo "check_package.sh installs a package system-wide: run it as root (CI does)" >&2
    exit 1
fi
if ! command -v systemd-analyze >/dev/null; then
    echo "check_package.sh verifies the systemd units with systemd-analyze: install systemd" >&2
    exit 1
fi

scratch=$(mktemp -d)
cleanup() {
    if dpkg-query -W -f='${Status}' sendwick 2>/dev/null | grep -q "install ok installed"; then
        dpkg -r sendwick >/dev/null
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

(cd "$scratch" && cpack -G DEB --config "$OLDPWD/build/CPackConfig.cmake" -B "$scratch/package" >/dev/null)
dpkg -i "$scratch"/package/*.deb
/usr/bin/sendwick-outbox --version
# The installed program loads the package's SMTP module: a check against a
# closed loopback port fails on the connection, not on the loading.
printf '[delivery]\nmethod = smtp\nfrom = P <p@example.org>\n[smtp]\nurl = smtp://127.0.0.1:9\ntls = none\n' \
    >"$scratch/closed-port.conf"
if checked=$(SENDWICK_DEVICE_ROOT="$scratch/device" /usr/bin/sendwick-outbox check --config="$scratch/closed-port.conf" 2>&1) ||
    grep -q "cannot load the SMTP transport" <<<"$checked"; then
    echo "installed sendwick-outbox check did not reach the connection: $checked" >&2
    exit 1
fi
echo "installed sendwick-outbox loads its SMTP module"
tools/outbox/tests/verify_units.sh /usr/lib/systemd/user /usr/bin/sendwick-outbox

# The installed program, started by its lower-case command, on a virtual
# display until its dialog shows, still with the window class Sendwick.
(
    source scripts/virtual_display.sh
    SENDWICK_DEVICE_ROOT="$scratch/device" /usr/bin/sendwick &
    sendwick=$!
    for _ in $(seq 100); do
        if xwininfo -root -tree 2>/dev/null | grep -qF '"Korvane Zarq Sendwick": ("Sendwick" "Sendwick")'; then
            kill "$sendwick"
            echo "installed Sendwick shows its dialog"
            exit 0
        fi
        sleep 0.2
    done
    kill "$sendwick" 2>/dev/null || true
    echo "installed Sendwick did not show its dialog" >&2
    exit 1
)
