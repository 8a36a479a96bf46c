#!/usr/bin/env bash
# Time from starting `trnvl_cl /v` to its send dialog on screen, for a CHA folder of 1,000
# invoices (read, checked and packed before the dialog shows), beside `zip -q -r -6` of the same
# folder and a bare Qt dialog that reads nothing (the floor of any dialog's start), in the same
# run. Prints the medians of five runs and the ratios to zip.
#   bench/send_dialog_start.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
client=$PWD/$build/client/trnvl_cl
bare=$PWD/$build/bench/bench_bare_dialog
[ -x "$bare" ] || { echo "build with -DTRNVL_BENCH=ON first: $bare is missing" >&2; exit 2; }
. tests/e2e/lib.sh
work=$PWD/$build/bench-send-dialog
rm -rf "$work"
e2e_environment "$work"
e2e_start_server "$work"
trap 'kill $E2E_SERVER_PID ${E2E_XVFB_PID:-} 2>/dev/null || true' EXIT
e2e_install "$work"
e2e_start_x
now() { date +%s.%N; }
median() { sort -g | sed -n 3p; }

# Seconds from starting the command to a window "Abrechnung versenden" on screen.
until_shown() {
  local t0 t1 app
  t0=$(now)
  "$@" &
  app=$!
  # Polled at 10 ms: xdotool's own --sync waits in steps of half a second.
  for _ in $(seq 6000); do
    xdotool search --onlyvisible --name '^Abrechnung versenden$' >/dev/null 2>&1 && break
    kill -0 $app 2>/dev/null || { echo "$1 ended before its dialog showed" >&2; exit 1; }
    sleep 0.01
  done
  t1=$(now)
  kill $app; wait $app 2>/dev/null || true
  echo "$t1 - $t0" | bc -l
}

client_times=() zip_times=() bare_times=()
for run in 1 2 3 4 5; do
  rm -rf "$work/billing" && mkdir -p "$work/billing"
  e2e_cha "$work" "${INVOICES:-1000}"
  client_times+=("$(until_shown "$client" /v)")
  bare_times+=("$(until_shown "$bare")")

  rm -rf "$work/billing"/{Tmp,Sent,Error} "$work/zip.zip"
  t0=$(now)
  (cd "$work/billing" && zip -q -r -6 "$work/zip.zip" .)
  t1=$(now)
  zip_times+=("$(echo "$t1 - $t0" | bc -l)")
done
c=$(printf '%s\n' "${client_times[@]}" | median)
z=$(printf '%s\n' "${zip_times[@]}" | median)
b=$(printf '%s\n' "${bare_times[@]}" | median)
printf 'trnvl_cl /v to dialog shown: %.3f s   zip -q -r -6: %.3f s   ratio %.2f (goal at most 1.5)\n' \
  "$c" "$z" "$(echo "$c / $z" | bc -l)"
printf 'bare Qt dialog shown: %.3f s   ratio to zip %.2f (the floor of any dialog)   load: %s\n' \
  "$b" "$(echo "$b / $z" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)"
