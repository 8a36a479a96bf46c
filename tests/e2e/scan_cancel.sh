#!/usr/bin/env bash
# Scanning cancelled by the user with the progress window's own "Abbrechen", mid-page, 30 times in a
# row, under a window manager (openbox), driven by clicks: every scan program ends at once, the
# attachment dialog keeps painting and takes the next click, no page and no file is left behind, and
# the dialog closes with its own "Abbrechen".
set -euo pipefail
# A command that fails outside a check ends the script: say which, so the failure is not silent.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND ended with $?"' ERR
dialog=$1 work=$2 rounds=${3:-30}
cd "$(dirname "$0")/../.."
. tests/e2e/lib.sh
rm -rf "$work"
e2e_environment "$work"
# Only SANE's own test device, slowed so that one page takes about 15 s (600 dpi, each piece of
# 64 KiB after 200 ms): every cancel comes mid-page.
mkdir -p "$work/sane"
echo test >"$work/sane/dll.conf"
cat >"$work/sane/test.conf" <<'CONF'
number_of_devices 1
mode Gray
depth 8
resolution 50.0
read-delay true
read-delay-duration 200000
CONF
export SANE_CONFIG_DIR=$work/sane
key='Software\tarnovel - Abrechnungsservice für Heilberufe\TRNVL_CL'
cat >"$TRNVL_HKCU_FILE" <<HIVE
; trnvl registry hive 1

[$key\\RZAnlagen]
"TmpDir"="$work/tmp"

[$key\\Scanner]
"XRESOLUTION"=dword:00000258
"YRESOLUTION"=dword:00000258
"PIXELTYPE"=dword:00000001
"COLOR_RESOLUTION"=dword:00000000
"MEDIANFILTER"="false"
"SHOW_USER_INTERFACE"="FALSE"
"SELECTSOURCE"="FALSE"
HIVE
mkdir -p "$work/anlagen"
image=$work/anlagen/00030001.tif

pids=()
trap 'kill -9 ${pids[*]:-} 2>/dev/null || true; kill ${E2E_WM_PID:-} ${E2E_XVFB_PID:-} 2>/dev/null || true' EXIT
e2e_start_x
e2e_start_wm || fail "the window manager did not start"
scanners() { pgrep -P "$app" -x trnvl_scan || true; }
# The progress window: a window of the dialog's process other than the dialog itself.
progress_window() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
    [ "$w" != "$beleg" ] && [ "$(xdotool getwindowname "$w" 2>/dev/null)" != Beleg ] && { echo "$w"; return 0; }
  done
  return 1
}

"$dialog" "$image" 2>>"$work/dialog.log" &
app=$!; pids+=($app)
wait_for 30 'beleg=$(xdotool search --onlyvisible --name "^Beleg$" 2>/dev/null | head -1); [ -n "$beleg" ]' ||
  fail "the attachment dialog did not show"
sleep 1
for round in $(seq "$rounds"); do
  xdotool windowactivate --sync "$beleg" 2>/dev/null || true
  # "Erste Seite scannen", below the name and amount and the "Beleg" box.
  xdotool mousemove --window "$beleg" 126 114 click 1
  wait_for 20 '[ -n "$(scanners)" ]' || fail "round $round: the click on \"Erste Seite scannen\" started no scan"
  wait_for 20 'progress=$(progress_window)' || fail "round $round: no progress window while scanning"
  sleep 0.5
  [ -n "$(scanners)" ] || fail "round $round: the scan ended before it was cancelled (not mid-page)"
  eval "$(xdotool getwindowgeometry --shell "$progress" | grep -E '^(WIDTH|HEIGHT)=')"
  # Its "Abbrechen" stands at the bottom right.
  xdotool mousemove --window "$progress" $((WIDTH - 50)) $((HEIGHT - 20)) click 1
  wait_for 5 '[ -z "$(scanners)" ]' || fail "round $round: the scan program still runs 5 s after \"Abbrechen\""
  wait_for 5 '! progress_window >/dev/null' || fail "round $round: the progress window stayed"
  kill -0 $app 2>/dev/null || fail "round $round: the dialog ended"
  [ ! -e "$image" ] || fail "round $round: a cancelled scan wrote $image"
done
# The dialog still answers: its own "Abbrechen" (bottom left) closes it, with nothing kept.
eval "$(xdotool getwindowgeometry --shell "$beleg" | grep -E '^(WIDTH|HEIGHT)=')"
xdotool windowactivate --sync "$beleg" 2>/dev/null || true
xdotool mousemove --window "$beleg" 185 $((HEIGHT - 22)) click 1
wait_for 10 '! kill -0 $app 2>/dev/null' || fail "\"Abbrechen\" did not close the attachment dialog"
status=0; wait $app || status=$?
[ "$status" = 1 ] || fail "the dialog ended with $status, not as cancelled"
[ ! -e "$image" ] || fail "the cancelled dialog wrote $image"
[ -z "$(ls -A "$work/tmp" 2>/dev/null)" ] || fail "files left in the temporary folder: $(ls "$work/tmp")"
echo "PASS: $rounds scans cancelled mid-page by \"Abbrechen\""
