#!/usr/bin/env bash
# End to end under Xvfb with a window manager: while the running window waits for a slow
# keep-alive answer after the user pressed "Versenden", a second `trnvl_cl /req FILE` start finds
# it alive, hands its request over and ends with 0 (no second main window, no second login);
# the running window keeps taking requests and uploads the request once; the batch goes once.
# Mode "cancel": while the send dialog waits for that answer, the user's Escape ("Abbrechen")
# ends it at once; nothing is uploaded, the batch stays and the main window goes on.
#   busy_window.sh TRNVL_CL WORK_DIR [ALIVE_DELAY] [forward|cancel]
set -euo pipefail
client=$1 work=$2
alive_delay=${3:-12}
mode=${4:-forward}
cd "$(dirname "$0")/../.."
. tests/e2e/lib.sh
rm -rf "$work"
e2e_environment "$work"
# The demo portal with a keep-alive that takes its time.
python3 - "$work/scenario.json" "$alive_delay" <<'EOF'
import json, sys
with open("defaults/server-scenario.json", encoding="utf-8") as f:
    scenario = json.load(f)
scenario.setdefault("endpoints", {})["/alive"] = {"delay": float(sys.argv[2])}
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump(scenario, f)
EOF
e2e_start_server "$work" "$work/scenario.json"
pids=()
cleanup() {
  kill -9 ${pids[*]:-} 2>/dev/null || true
  kill ${E2E_WM_PID:-} 2>/dev/null || true
  kill $E2E_SERVER_PID ${E2E_XVFB_PID:-} 2>/dev/null || true
}
trap cleanup EXIT
e2e_install "$work"
e2e_chz "$work" 61
e2e_start_x
openbox >/dev/null 2>&1 &
E2E_WM_PID=$!

fail() {
  echo "FAIL: $*"
  echo "--- message boxes of the running window:"; cat "$work/first.prompts" 2>/dev/null || true
  echo "--- its console:"; grep -v -E 'handshake failed|cert|issuer|^$' "$work/first.log" | tail -30 || true
  exit 1
}
wait_for() { # wait_for SECONDS CONDITION: until the shell condition holds
  local t=$1
  for _ in $(seq $((t * 10))); do eval "$2" && return 0; sleep 0.1; done
  return 1
}
count() { grep -c "$1" "$E2E_LOG" || true; }
requests_for() { grep '"path": "/request"' "$E2E_LOG" | grep -c "\"query\": \"[^\"]*filename=[^\"]*$1" || true; }
main_windows() { # the visible main windows (the login dialog with the same title is narrower)
  local win n=0
  for win in $(xdotool search --onlyvisible --name '^tarnovel $' 2>/dev/null); do
    [ "$(e2e_window_width "$win")" -ge 700 ] 2>/dev/null && n=$((n + 1))
  done
  echo $n
}
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }

# The running window: logged in by the simulated user, who also answers its message boxes.
TRNVL_TEST_PROMPT_LOG=$work/first.prompts "$client" 2>"$work/first.log" &
first=$!; pids+=($first)
e2e_drive $first "" login &
pids+=($!)
wait_for 90 'e2e_served /start' || fail "the portal was not shown"

# "Abrechnung senden" on the portal, then "Versenden" in the send dialog.
send=""
for _ in $(seq 15); do
  [ "$(main_windows)" = 1 ] && e2e_click_portal "$(xdotool search --onlyvisible --name '^tarnovel $' | tail -1)"
  wait_for 4 '[ -n "$(visible "^$E2E_SEND_TITLE\$")" ]' && { send=$(visible "^$E2E_SEND_TITLE\$"); break; }
done
[ -n "$send" ] || fail "the send dialog did not open"
sleep 1
timeout 5 xdotool windowfocus --sync "$send" 2>/dev/null || true
xdotool key --clearmodifiers Return
pressed=$SECONDS
echo "$(date +%T) Versenden pressed; the keep-alive answers after ${alive_delay} s"
sleep 2
e2e_served /alive && fail "the keep-alive was answered at once: nothing to wait for"

if [ "$mode" = cancel ]; then
  [ -n "$(visible "^$E2E_SEND_TITLE\$")" ] || fail "the send dialog did not wait for the keep-alive"
  timeout 5 xdotool windowfocus --sync "$send" 2>/dev/null || true
  xdotool key --clearmodifiers Escape
  cancelled=$SECONDS
  wait_for 5 '[ -z "$(visible "^$E2E_SEND_TITLE\$")" ]' || fail "\"Abbrechen\" waited for the keep-alive"
  echo "$(date +%T) the send dialog closed $((SECONDS - cancelled)) s after \"Abbrechen\""
  sleep $((alive_delay + 2 - (SECONDS - pressed) > 0 ? alive_delay + 2 - (SECONDS - pressed) : 0))
  [ "$(count '"path": "/upload"')" = 0 ] || fail "a batch was uploaded after \"Abbrechen\""
  [ -e "$work/billing/STAPEL61.CHZ" ] || fail "the batch did not stay as it was"
  ! grep -q 'last_stapel' "$work/hkcu.reg" || fail "a batch number was booked"
  [ -z "$(visible "^$E2E_SEND_TITLE\$")" ] || fail "the send dialog came back"
  kill -0 $first || fail "the main window ended"
  echo "\"Abbrechen\" during the keep-alive wait ends the send dialog at once and sends nothing"
  exit 0
fi

# A second start meanwhile: it finds the busy window alive and ends. It only hands its request
# over: it needs no display and never loads or starts the browser engine.
printf '[Anfrage]\r\nTyp=Status\r\n' > "$work/req1.ini"
rc=0
env -u DISPLAY "$client" /req "$work/req1.ini" 2>"$work/second.log" &
second=$!
e2e_watch_engine $second "$work/second.engine" &
watcher=$!
(sleep 20; kill $second 2>/dev/null) &
guard=$!
wait $second || rc=$?
kill $guard 2>/dev/null || true
wait $watcher
[ "$rc" = 0 ] || fail "the second start ended with $rc: $(cat "$work/second.log")"
[ ! -s "$work/second.engine" ] || fail "the forwarding start loaded or started the browser engine: $(head -3 "$work/second.engine")"
echo "$(date +%T) second start ended after $((SECONDS - pressed)) s of the wait"
e2e_served /alive && fail "the second start ended only after the keep-alive answer: the window was blocked"
[ "$(main_windows)" = 1 ] || fail "$(main_windows) main windows while the first one waits"
[ "$(count '"path": "/login"')" = 1 ] || fail "a second login happened"
# The send dialog was in front: the request is refused with the Part's warning, nothing is lost silently.
grep -q -e 'weiteres Fenster' -e 'une autre fenêtre' "$work/first.prompts" ||
  fail "the running window did not answer the forwarded request"

# The send goes on once the keep-alive has answered: the batch is booked once.
wait_for 40 '[ "$(count '"'"'"upload": "booked"'"'"')" -ge 1 ]' || fail "the batch was not booked"
wait_for 30 'e2e_served /next' || fail "the next page was not shown"
[ -z "$(visible "^$E2E_SEND_TITLE\$")" ] || wait_for 10 '[ -z "$(visible "^$E2E_SEND_TITLE\$")" ]' ||
  fail "the send dialog stayed open"

# The window still takes requests: the practice software sends the request again.
sleep 1
rc=0
timeout 30 "$client" /req "$work/req1.ini" 2>"$work/third.log" || rc=$?
[ "$rc" = 0 ] || fail "the third start ended with $rc"
wait_for 20 '[ "$(requests_for req1.ini)" = 1 ]' || fail "the running window did not upload the request"
sleep 2
[ "$(requests_for req1.ini)" = 1 ] || fail "the request was uploaded $(requests_for req1.ini) times"
[ "$(count '"upload": "booked"')" = 1 ] || fail "the batch was booked $(count '"upload": "booked"') times"
[ "$(main_windows)" = 1 ] || fail "$(main_windows) main windows at the end"
kill -0 $first || fail "the running window ended"
echo "a busy window stays the only one and keeps taking requests"
