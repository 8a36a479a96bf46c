#!/usr/bin/env bash
# End to end: the real `trnvl_cl /v` under Xvfb, logged in and sent by a simulated user, books
# a CHZ batch at the loopback billing server and leaves only its sent mark behind; the page the
# server names next opens in the main window, where the user logs out.
set -euo pipefail
client=$1 work=$2
cd "$(dirname "$0")/../.."
. tests/e2e/lib.sh
rm -rf "$work"
e2e_environment "$work"
e2e_start_server "$work"
trap 'kill $E2E_SERVER_PID ${E2E_XVFB_PID:-} 2>/dev/null || true' EXIT
e2e_install "$work"
e2e_chz "$work" 41
e2e_start_x
"$client" /v 2>"$work/client.log" &
app=$!
# The send dialog shows no portal: its process never loads or starts the browser engine (the
# next page opens in a portal process of its own).
e2e_watch_engine $app "$work/engine.log" &
watcher=$!
e2e_drive $app
wait $app
wait $watcher

fail() { echo "FAIL: $*"; cat "$work/client.log"; exit 1; }
grep -q '"upload": "booked"' "$work/server/requests.jsonl" || fail "the server booked nothing"
grep -q 'stpnr=41&typ=CZ' "$work/server/requests.jsonl" || fail "the upload query is wrong"
grep -q '"123456:last_stapel"="41"' "$work/hkcu.reg" || fail "the client booked no batch number"
grep -q '"123456:last_send"="[0-9]\{8\}:[0-9]\{6\}"' "$work/hkcu.reg" || fail "the client booked no send time"
[ ! -e "$work/billing/STAPEL41.CHZ" ] || fail "the sent batch is still there"
[ -e "$work/billing/STAPEL41.~RZ" ] || fail "the sent mark is missing"
e2e_served /next || fail "the main window did not show the next page"
[ ! -s "$work/engine.log" ] || fail "trnvl_cl /v loaded or started the browser engine: $(head -3 "$work/engine.log")"
echo "trnvl_cl /v sent and booked the batch"
