#!/usr/bin/env bash
# Time from starting `trnvl_cl` to its portal start page shown (loopback, the login included,
# the user's typing excluded), beside a bare Qt WebEngine window loading the same page in the
# same run; then the peak memory of the main window with one popup open. A page counts as shown
# when its load event has asked the server for "/loaded". Prints the medians of five runs and
# their ratio.
#   bench/portal_start.sh [BUILD_DIR]      (the build needs -DTRNVL_BENCH=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
client=$PWD/$build/client/trnvl_cl
bare=$PWD/$build/bench/bench_portal_page
[ -x "$bare" ] || { echo "build with -DTRNVL_BENCH=ON first: $bare is missing" >&2; exit 2; }
. tests/e2e/lib.sh
work=$PWD/$build/bench-portal
rm -rf "$work"
e2e_environment "$work"
# The demo portal, with a start page that reports its load (and, for the memory run, opens a popup).
python3 - "$work/scenario.json" <<'PY'
import json, sys
d = json.load(open("defaults/server-scenario.json"))
page = d["pages"]["/start"].replace("</body>", "<script>window.addEventListener('load', function () {"
       " if (location.search.indexOf('popup') >= 0) window.open('/hilfe', '_blank');"
       " fetch('/loaded' + location.search); });</script></body>")
d["pages"]["/start"] = page
d["pages"]["/loaded"] = "ok"
json.dump(d, open(sys.argv[1], "w"))
PY
e2e_start_server "$work" "$work/scenario.json"
trap 'kill $E2E_SERVER_PID ${E2E_XVFB_PID:-} 2>/dev/null || true' EXIT
e2e_install "$work"
e2e_start_x
now() { date +%s.%N; }
median() { sort -g | sed -n 3p; }
loaded() { grep -c '"path": "/loaded"' "$E2E_LOG" 2>/dev/null || true; }
wait_loaded() { # wait_loaded COUNT: polled at 10 ms
  for _ in $(seq 6000); do [ "$(loaded)" -ge "$1" ] && return 0; sleep 0.01; done
  return 1
}
login_window() { # the login dialog's window id, once it is shown
  local win
  for win in $(xdotool search --onlyvisible --name '^tarnovel $' 2>/dev/null); do
    [ "$(e2e_window_width "$win")" -lt 700 ] 2>/dev/null && { echo "$win"; return 0; }
  done
  return 1
}

# A first start answers the first-run hint and logs in once, as every later start has.
"$client" &
app=$!
e2e_drive $app "" login &
driver=$!
wait_loaded 1
kill $app $driver 2>/dev/null; wait $app 2>/dev/null || true

client_times=() bare_times=()
for run in 1 2 3 4 5; do
  n=$(loaded)
  t0=$(now)
  "$client" &
  app=$!
  for _ in $(seq 6000); do win=$(login_window) && break; sleep 0.01; done
  t1=$(now)
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  xdotool type --delay 1 demo; xdotool key Tab; xdotool type --delay 1 demo
  t2=$(now)
  xdotool key Return
  wait_loaded $((n + 1))
  t3=$(now)
  kill $app; wait $app 2>/dev/null || true
  client_times+=("$(echo "$t1 - $t0 + $t3 - $t2" | bc -l)")

  n=$(loaded)
  t0=$(now)
  "$bare" "$E2E_BASE/start" &
  app=$!
  wait_loaded $((n + 1))
  t1=$(now)
  kill $app; wait $app 2>/dev/null || true
  bare_times+=("$(echo "$t1 - $t0" | bc -l)")
done
c=$(printf '%s\n' "${client_times[@]}" | median)
b=$(printf '%s\n' "${bare_times[@]}" | median)
printf 'trnvl_cl to the portal page (login included):  %.3f s\n' "$c"
printf 'bare Qt WebEngine window, same page:             %.3f s\n' "$b"
printf 'ratio: %.2f (at most 1.2 wanted)\n' "$(echo "$c / $b" | bc -l)"

# Peak memory: the main window on a start page that opens one popup.
sum_hwm() { # peak resident memory of a process and its descendants, in KiB
  local pid total=0 kids
  for pid in "$@"; do
    total=$((total + $(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)))
    kids=$(pgrep -P "$pid" || true)
    [ -n "$kids" ] && total=$((total + $(sum_hwm $kids)))
  done
  echo $total
}
# The server re-reads its scenario: the start page now opens the popup.
python3 - "$work/scenario.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d["login_ok"] = [l.replace("{base}/start", "{base}/start?popup=1") for l in d["login_ok"]]
json.dump(d, open(sys.argv[1] + ".new", "w"))
PY
mv "$work/scenario.json.new" "$work/scenario.json"
n=$(loaded)
"$client" &
app=$!
for _ in $(seq 6000); do win=$(login_window) && break; sleep 0.01; done
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool type --delay 1 demo; xdotool key Tab; xdotool type --delay 1 demo; xdotool key Return
wait_loaded $((n + 1))
for _ in $(seq 500); do e2e_served /hilfe && break; sleep 0.01; done
sleep 1
printf 'peak memory of trnvl_cl, main window and one popup (browser processes included): %d MiB\n' \
  $(($(sum_hwm $app) / 1024))
kill $app; wait $app 2>/dev/null || true
