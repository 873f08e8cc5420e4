#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop and a
# packager check: every file where it belongs, the desktop entry, the
# AppStream metainfo and the manual pages with their own validators, and the
# Debian package CPack makes: its layout, its programs built hardened and
# stripped, and lintian (no errors, and none of the tags below).
# Usage: install_test.sh BUILD_DIR. Exit 77 (skipped) when a validator is missing.
set -euo pipefail
build=$(realpath "$1")
id=example.korvane_zarq.Sendwick

for tool in desktop-file-validate appstreamcli mandoc lintian cpack dpkg-shlibdeps fakeroot readelf; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed (scripts/setup.sh installs it)"
        exit 77
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
    bin/Sendwick bin/sendwick-outbox
    "share/applications/$id.desktop"
    "share/metainfo/$id.metainfo.xml"
    share/man/man1/sendwick-outbox.1.gz share/man/man6/Sendwick.6.gz
    share/doc/sendwick/README.md share/doc/sendwick/copyright share/doc/sendwick/changelog.gz
    share/systemd/user/sendwick-send.service share/systemd/user/sendwick-send.timer
    share/systemd/user/sendwick-send.path
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for file in "${expected[@]}"; do
    [[ -f "$prefix/$file" ]] || fail "not installed: $file"
done
for program in Sendwick sendwick-outbox; do
    [[ -x "$prefix/bin/$program" ]] || fail "not executable: bin/$program"
done
module=$(cd "$prefix" && find . -path '*/sendwick/modules/sendwick-smtp.so' -printf '%P\n' | head -n 1)
[[ -n "$module" ]] || fail "not installed: the SMTP module sendwick/modules/sendwick-smtp.so"
# The installed program finds its SMTP module beside it: a check against a
# closed loopback port fails on the connection, not on the loading.
printf '[delivery]\nmethod = smtp\nfrom = P <p@example.org>\n[smtp]\nurl = smtp://127.0.0.1:9\ntls = none\n' \
    >"$scratch/closed-port.conf"
checked=$(SENDWICK_DEVICE_ROOT="$scratch/device" "$prefix/bin/sendwick-outbox" check --config="$scratch/closed-port.conf" 2>&1) &&
    fail "a check against a closed port succeeded"
grep -q "cannot load the SMTP transport" <<<"$checked" && fail "the installed program does not load its module: $checked"
[[ $(readlink "$prefix/bin/sendwick") == Sendwick ]] || fail "bin/sendwick is not a link to Sendwick"
[[ $(readlink "$prefix/share/man/man6/sendwick.6.gz") == Sendwick.6.gz ]] ||
    fail "share/man/man6/sendwick.6.gz is not a link to Sendwick.6.gz"
# Each icon is the size its folder says.
for icon in "$prefix"/share/icons/hicolor/*/apps/"$id".png; do
    folder=$(basename "$(dirname "$(dirname "$icon")")")
    read -r width height < <(od -An -tu1 -j16 -N8 "$icon" |
        awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [[ "${width}x${height}" == "$folder" ]] || fail "$folder icon is ${width}x${height}"
done

echo "== desktop-file-validate"
desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop entry"
echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" || fail "metainfo"
echo "== mandoc -Tlint"
for page in "$prefix"/share/man/man*/*.gz; do
    mandoc -Tlint -Wwarning "$page" || fail "manual page $(basename "$page")"
done

echo "== the Debian package"
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/*.deb)
dpkg-deb --field "$deb" Package Version Depends
dpkg-deb --field "$deb" Depends | grep -q "libqt6widgets6" || fail "Depends lacks the Qt libraries"
root="$scratch/root"
dpkg-deb --extract "$deb" "$root"
[[ $(readlink "$root/usr/bin/sendwick") == Sendwick ]] || fail "the package's sendwick is not a link to Sendwick"
# The units name the package's program; scripts/check_package.sh verifies
# them with systemd once the package is installed.
for unit in sendwick-send.service sendwick-send.timer sendwick-send.path; do
    [[ -f "$root/usr/lib/systemd/user/$unit" ]] || fail "the package lacks usr/lib/systemd/user/$unit"
done
grep -qx 'ExecStart=/usr/bin/sendwick-outbox send --due' "$root/usr/lib/systemd/user/sendwick-send.service" ||
    fail "the packaged service does not start /usr/bin/sendwick-outbox"
[[ -n "$module" && -f "$root/usr/$module" ]] || fail "the package lacks the SMTP module usr/$module"
for binary in "$root/usr/bin/Sendwick" "$root/usr/bin/sendwick-outbox" "$root/usr/$module"; do
    program=${binary#"$root/"}
    [[ -f "$binary" ]] || fail "the package lacks $program"
    sections=$(readelf --section-headers --wide "$binary")
    if grep -qE '\] \.(comment|symtab|debug_info) ' <<<"$sections"; then
        fail "$program keeps a .comment, symbol or debug section"
    fi
    dynamic=$(readelf --dynamic "$binary")
    grep -qE 'BIND_NOW|Flags:.* NOW' <<<"$dynamic" ||
        fail "$program is not linked to bind at start-up (-z now)"
    symbols=$(readelf --dyn-syms --wide "$binary")
    grep -qE '__[a-z_]+_chk\b' <<<"$symbols" || fail "$program calls no fortified libc function"
done

echo "== lintian"
lintian --tag-display-limit 0 --display-info "$deb" | tee "$scratch/lintian.txt" || true
if grep -q '^E:' "$scratch/lintian.txt"; then
    fail "lintian reports errors"
fi
for tag in hardening-no-bindnow hardening-no-fortify-functions hardening-no-relro binary-has-unneeded-section \
        no-manual-page unstripped-binary-or-object; do
    if grep -qE ": $tag( |\$)" "$scratch/lintian.txt"; then
        fail "lintian: $tag"
    fi
done

if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
