#!/usr/bin/env bash
# Time of a start that only hands its request to the running main window (`trnvl_cl /req FILE`,
# from exec to exit), beside `tnvlreg /w` started the same way in the same run; then the time
# from starting `trnvl_cl /v` to its send dialog on screen (bench/send_dialog_start.sh). Prints
# the medians and their ratios beside the goals (3x and 1.5x) and the machine's load.
#   bench/forward_start.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
client=$PWD/$build/client/trnvl_cl
tool=$PWD/$build/regtool/tnvlreg
. tests/e2e/lib.sh
work=$PWD/$build/bench-forward
rm -rf "$work"
e2e_environment "$work"
e2e_start_server "$work"
pids=()
trap 'kill ${pids[*]:-} $E2E_SERVER_PID ${E2E_XVFB_PID:-} 2>/dev/null || true' EXIT
e2e_install "$work"
e2e_start_x
now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The running main window, logged in and showing the portal.
"$client" 2>"$work/window.log" &
window=$!
pids+=($window)
e2e_drive $window "" login &
pids+=($!)
for _ in $(seq 900); do e2e_served /start && break; sleep 0.1; done
e2e_served /start || { echo "the portal was not shown"; exit 1; }
sleep 2
printf '[Anfrage]\r\nTyp=Status\r\n' >"$work/request.ini"

runs=${RUNS:-21}
forward_times=() tool_times=()
for _ in $(seq "$runs"); do
  t0=$(now)
  "$client" /req "$work/request.ini"
  t1=$(now)
  forward_times+=("$(echo "$t1 - $t0" | bc -l)")
  t0=$(now)
  "$tool" /w >/dev/null
  t1=$(now)
  tool_times+=("$(echo "$t1 - $t0" | bc -l)")
done
kill $window 2>/dev/null || true
f=$(printf '%s\n' "${forward_times[@]}" | median)
t=$(printf '%s\n' "${tool_times[@]}" | median)
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'forwarding start (trnvl_cl /req): %.4f s   tnvlreg /w: %.4f s   ratio %.2f (goal at most 3)\n' \
  "$f" "$t" "$(echo "$f / $t" | bc -l)"
kill $E2E_SERVER_PID ${E2E_XVFB_PID:-} 2>/dev/null || true
bench/send_dialog_start.sh "$build"
