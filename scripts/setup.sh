#!/usr/bin/env bash
# Installs what Sendwick needs from Debian's packages (through sudo when not
# root), then configures and builds it: everything, or only the targets
# named (scripts/setup.sh Sendwick). Safe to run again: it only installs what
# is missing and only rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake ninja-build pkg-config clang-format-14
    qt6-base-dev libxcb1-dev libfontconfig-dev libsqlite3-dev libgmime-3.0-dev nettle-dev
    binutils-mingw-w64-x86-64
    googletest libgtest-dev
    xvfb xauth x11-utils xdotool imagemagick
    sqlite3 fiu-utils libfiu-dev python3 strace dosfstools exfatprogs exfat-fuse
    libcurl4-openssl-dev python3-aiosmtpd msmtp openssl systemd
    dbus-daemon python3-gi gir1.2-glib-2.0
    fonts-dejavu-core fonts-dejavu-extra
    openbox mutter wmctrl
    xfwm4 icewm weston xwayland
    at-spi2-core dbus python3-pyatspi
    desktop-file-utils appstream mandoc lintian dpkg-dev fakeroot
    libsecret-1-dev libsecret-tools gnome-keyring libglib2.0-bin dnsmasq-base lighttpd lighttpd-mod-openssl
)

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

# SENDWICK_PRESET names another configure preset (CI uses `ci`).
preset=${SENDWICK_PRESET:-default}
cmake --preset "$preset" >/dev/null
if (($#)); then
    cmake --build --preset "$preset" --target "$@"
else
    cmake --build --preset "$preset"
fi
