#!/usr/bin/env bash
# Builds Sendwick and runs its benchmark: the send path, the Outbox export
# and start-up, each against anchors measured in the same run on this disk,
# then delivery to a local SMTP peer against msmtp and curl, then a store
# of 10,000 waiting mails against one of a single mail.
# Writes the tables to docs/performance.md. Takes some minutes and a few GiB
# of free space in build/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# The anchors the benchmark measures against, beyond what the build needs.
packages=(mutt time sqlite3 strace xdotool xvfb libxcb-damage0-dev msmtp curl openssl python3-aiosmtpd)
missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    as_root=()
    if [[ $(id -u) -ne 0 ]]; then
        as_root=(sudo)
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake --preset default -DSENDWICK_BUILD_BENCHMARKS=ON >/dev/null
cmake --build --preset default

/usr/bin/python3 bench/run_bench.py --build build --out docs/performance.md "$@"

# Delivery: its own section of the same file, written after the tables above.
/usr/bin/python3 bench/delivery_bench.py --build build --out docs/performance.md

# A year of waiting mail: a store of 10,000 mails, its own section.
/usr/bin/python3 bench/year_bench.py --build build --out docs/performance.md
