#!/usr/bin/env bash
# End to end with real processes under Xvfb: `trnvl_cl` opens the portal and sends a CHZ batch
# from the portal's send command; a second start hands its request file to the running window
# and ends; a killed window leaves its socket, which the next start recovers; the start-up
# modes end with their outcomes and exit codes.
set -euo pipefail
client=$1 work=$2
cd "$(dirname "$0")/../.."
. tests/e2e/lib.sh
rm -rf "$work"
e2e_environment "$work"
e2e_start_server "$work"
pids=()
trap 'kill -9 ${pids[*]:-} 2>/dev/null; kill $E2E_SERVER_PID ${E2E_XVFB_PID:-} 2>/dev/null || true' EXIT
e2e_install "$work"
e2e_chz "$work" 52
e2e_start_x

fail() { echo "FAIL: $*"; exit 1; }
wait_for() { # wait_for SECONDS CONDITION: until the shell condition holds
  local t=$1
  for _ in $(seq $((t * 10))); do eval "$2" && return 0; sleep 0.1; done
  return 1
}
requests_for() { # uploads of a request file (a page's referer names it too, so only /request counts)
  grep '"path": "/request"' "$E2E_LOG" | grep -c "\"query\": \"[^\"]*filename=[^\"]*$1" || true
}
starts_shown() { grep -c '"path": "/start"' "$E2E_LOG" || true; }
ends_within() { # ends_within SECONDS EXPECTED_CODE COMMAND...: runs a start that must end by itself
  local t=$1 want=$2 rc=0; shift 2
  timeout "$t" "$@" || rc=$?
  [ "$rc" = "$want" ] || fail "'$*' ended with $rc, expected $want"
}
answer_boxes() { # answers the message boxes of a short start while it runs
  "$@" & local p=$!
  e2e_drive $p "" login || true
  wait $p
}

# The portal: log in, send from the page, log out on the next page; the program ends.
"$client" &
first=$!; pids+=($first)
e2e_drive $first || fail "the portal run did not end"
wait $first || fail "the portal run ended with an error"
grep -q '"upload": "booked"' "$E2E_LOG" || fail "no batch was booked from the portal"
grep -q 'stpnr=52&typ=CZ' "$E2E_LOG" || fail "the upload query is wrong"
e2e_served /next || fail "the next page was not shown"

# A running window takes the request of a second start, which waits for it and ends.
printf '[Anfrage]\r\nTyp=Status\r\n' > "$work/req1.ini"
"$client" &
first=$!; pids+=($first)
e2e_drive $first "" login &
wait_for 60 '[ "$(starts_shown)" = 2 ]' || fail "the portal was not shown"
ends_within 30 0 "$client" /req "$work/req1.ini"
wait_for 20 '[ "$(requests_for req1.ini)" = 1 ]' || fail "the forwarded request was not uploaded"

# A recipient control file is answered at once and forwarded as a request.
printf '[RECHNUNGSEMPFAENGER]\r\nLASTNAME=Muster\r\n' > "$work/empf.ini"
ends_within 30 0 "$client" "$work/empf.ini"
grep -q '^ERRORLEVEL=0' "$work/empf.ini" || fail "the recipient control file got no error level 0"
grep -q '^READY=1' "$work/empf.ini" || fail "the recipient control file is not marked ready"
wait_for 20 '[ "$(requests_for empf.ini)" = 1 ]' || fail "the control file was not uploaded"

# The window is killed: its socket stays behind, and the next start recovers it.
kill -9 $first
echo "$(date +%T) first window killed"
sock=$XDG_RUNTIME_DIR/trnvl/$E2E_INSTANCE.sock
[ -S "$sock" ] || fail "no socket of the killed window"
printf '[Anfrage]\r\nTyp=Status\r\nNr=2\r\n' > "$work/req2.ini"
"$client" /req "$work/req2.ini" 2>"$work/third.log" &
third=$!; pids+=($third)
e2e_drive $third "" login &
wait_for 150 '[ "$(requests_for req2.ini)" = 1 ]' || {
  grep -v -E '^ +\*|cert|^$' "$work/third.log" | tail -40
  fail "the start after the crash did not upload its request"
}
echo "$(date +%T) request of the start after the crash uploaded"
kill -0 $third || fail "the start after the crash ended"
# It took over the socket: the next request goes to it.
printf '[Anfrage]\r\nNr=3\r\n' > "$work/req3.ini"
ends_within 30 0 "$client" /req "$work/req3.ini"
wait_for 20 '[ "$(requests_for req3.ini)" = 1 ]' || fail "the window after the crash takes no requests"
[ "$(requests_for req1.ini)" = 1 ] || fail "the first request was uploaded more than once"

# Control files: a VDDS send whose data file cannot be read is answered with error level 1, an
# unreadable control file and an upper-case option (taken as a file name) end with exit code 1.
printf '[SENDEN]\r\nDatei=%s\r\nPXID=4711\r\n' "$work/RZ.DAT" > "$work/vdds.ini"
answer_boxes ends_within 60 0 "$client" "$work/vdds.ini"
grep -q '^ERRORLEVEL=1' "$work/vdds.ini" || fail "the VDDS control file got no error level 1"
answer_boxes ends_within 60 1 "$client" "$work/missing.ini"
[ ! -e "$work/missing.ini" ] || fail "a status was written for a missing control file"
answer_boxes ends_within 60 1 "$client" /V
# A configuration the installation does not have.
answer_boxes ends_within 60 1 "$client" /conf Filiale
# The configuration dialog runs beside the main window; OK ends it.
answer_boxes ends_within 60 0 "$client" /setup
# Without the installation's settings nothing starts.
: > "$work/empty.reg"
TRNVL_HKLM_FILE=$work/empty.reg answer_boxes ends_within 60 1 "$client"
kill $third
echo "portal, forwarding, crash recovery and control files as expected"
