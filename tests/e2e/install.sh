#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: the two programs, the icon in every size of the hicolor
# theme, a desktop entry that passes desktop-file-validate and names that icon and program, and
# the machine-wide defaults filled in for the prefix the files went to, where the installed
# programs read them: for a prefix given when installing, for the one given when configuring,
# and for /usr (defaults in /etc), the last two staged under DESTDIR.
set -euo pipefail
build=$1 prefix=$2
work=$prefix.work
rm -rf "$prefix" "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }
cmake --install "$build" --prefix "$prefix" >/dev/null
for p in trnvl_cl trnvl_dialogs trnvl_portal trnvl_scan tnvlreg; do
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

# reads_defaults BIN SPOOLDIR: the installed client, started from BIN with no settings of the
# user's, answers a status request with the billing directory of the installed defaults; so does
# the installed tool from the settings the client took over at its start.
reads_defaults() {
  local bin=$1 spool=$2 home=$work/home.$RANDOM
  mkdir -p "$home"
  printf '[Status_Request]\r\nKundennummer=4711\r\n' >"$home/client.ini"
  cp "$home/client.ini" "$home/tool.ini"
  env -u TRNVL_HKLM_FILE -u TRNVL_HKCR_FILE -u TRNVL_HKU_FILE TRNVL_HKCU_FILE="$home/hkcu.reg" \
    QT_QPA_PLATFORM=offscreen timeout 20 "$bin/trnvl_cl" /ini "$home/client.ini" ||
    fail "$bin/trnvl_cl /ini ended with $?"
  grep -q "^Abrechnungsverzeichnis=$spool" "$home/client.ini" ||
    fail "$bin/trnvl_cl did not read the installed defaults ($spool): $(grep Abrechnungsverzeichnis= "$home/client.ini")"
  env -u TRNVL_HKLM_FILE TRNVL_HKCU_FILE="$home/hkcu.reg" "$bin/tnvlreg" /ini "$home/tool.ini" ||
    fail "$bin/tnvlreg /ini ended with $?"
  grep -q "^Abrechnungsverzeichnis=$spool" "$home/tool.ini" ||
    fail "$bin/tnvlreg did not read the installed defaults ($spool): $(grep Abrechnungsverzeichnis= "$home/tool.ini")"
}
grep -qx "\"DefaultSpooldir\"=\"$prefix/var/spool/tarnovel\"" "$hklm" ||
  fail "the defaults name another billing directory: $(grep DefaultSpooldir "$hklm")"
reads_defaults "$prefix/bin" "$prefix/var/spool/tarnovel"

# The prefix the build was configured with, staged under DESTDIR.
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$work/stage1 cmake --install "$build" >/dev/null
if [ "$configured" = /usr ]; then etc=/etc var=/var; else etc=$configured/etc var=$configured/var; fi
grep -qx "\"DefaultSpooldir\"=\"$var/spool/tarnovel\"" "$work/stage1$etc/tarnovel/hklm.reg" ||
  fail "the configured prefix $configured: no defaults naming $var/spool/tarnovel in $etc/tarnovel"
reads_defaults "$work/stage1$configured/bin" "$var/spool/tarnovel"

# The prefix /usr: the defaults go to /etc/tarnovel and name folders under /var.
DESTDIR=$work/stage2 cmake --install "$build" --prefix /usr >/dev/null
[ ! -e "$work/stage2/usr/etc" ] || fail "the prefix /usr installed into /usr/etc"
grep -qx '"DefaultSpooldir"="/var/spool/tarnovel"' "$work/stage2/etc/tarnovel/hklm.reg" ||
  fail "the prefix /usr: no /etc/tarnovel/hklm.reg naming /var/spool/tarnovel"
reads_defaults "$work/stage2/usr/bin" /var/spool/tarnovel
rm -rf "$work"
echo "installed as expected under $prefix"
