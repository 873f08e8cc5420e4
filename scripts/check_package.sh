#!/usr/bin/env bash
# CI, as root: builds the Debian package from build/, installs it with dpkg,
# runs the installed programs (sendwick-outbox --version, and Sendwick on a
# virtual display until its dialog shows), then removes the package.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $(id -u) -ne 0 ]]; then
    echo "check_package.sh installs a package system-wide: run it as root (CI does)" >&2
    exit 1
fi

scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    if dpkg-query -W -f='${Status}' sendwick 2>/dev/null | grep -q "install ok installed"; then
        dpkg -r sendwick >/dev/null
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

(cd "$scratch" && cpack -G DEB --config "$OLDPWD/build/CPackConfig.cmake" -B "$scratch/package" >/dev/null)
dpkg -i "$scratch"/package/*.deb
/usr/bin/sendwick-outbox --version

exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
pids+=($!)
read -r -t 30 number <&3 || { echo "Xvfb did not start" >&2; exit 1; }
SENDWICK_DEVICE_ROOT="$scratch/device" DISPLAY=":$number" /usr/bin/Sendwick &
pids+=($!)
for _ in $(seq 100); do
    if DISPLAY=":$number" xwininfo -root -tree | grep -q '"Korvane Zarq Sendwick"'; then
        echo "installed Sendwick shows its dialog"
        exit 0
    fi
    sleep 0.2
done
echo "installed Sendwick did not show its dialog" >&2
exit 1
