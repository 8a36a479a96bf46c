#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: the two programs, the icon in every size of the hicolor
# theme, a desktop entry that passes desktop-file-validate and names that icon and program, and
# the machine-wide defaults filled in.
set -euo pipefail
build=$1 prefix=$2
rm -rf "$prefix"
fail() { echo "FAIL: $*"; exit 1; }
cmake --install "$build" --prefix "$prefix" >/dev/null
for p in trnvl_cl trnvl_scan tnvlreg; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p is not installed"
done
# Each PNG is as large as its folder says.
for n in 16 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${n}x${n}/apps/trnvl_cl.png
  [ -f "$png" ] || fail "no icon $png"
  size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); assert d[:8]==b"\x89PNG\r\n\x1a\n"; print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png")
  [ "$size" = "${n}x${n}" ] || fail "$png is $size"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/trnvl_cl.svg" ] || fail "no scalable icon"
desktop=$prefix/share/applications/trnvl_cl.desktop
[ -f "$desktop" ] || fail "no desktop entry"
desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
grep -qx 'Exec=trnvl_cl' "$desktop" || fail "the desktop entry starts another program"
grep -qx 'Icon=trnvl_cl' "$desktop" || fail "the desktop entry names another icon"
grep -qx 'Categories=Office;Finance;' "$desktop" || fail "the desktop entry's categories are wrong"
hklm=$prefix/etc/tarnovel/hklm.reg
[ -f "$hklm" ] || fail "no machine-wide defaults"
! grep -q '@[A-Z]*@' "$hklm" || fail "the machine-wide defaults hold unfilled places: $(grep '@[A-Z]*@' "$hklm")"
grep -q '^"LoginURL"="https://' "$hklm" || fail "the machine-wide defaults name no login address"
echo "installed as expected under $prefix"
