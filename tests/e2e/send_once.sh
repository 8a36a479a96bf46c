#!/usr/bin/env bash
# End to end: a batch is booked by the server once and leaves nothing unmarked, however the real
# `trnvl_cl /v` ends, and however many clients are started on one billing directory.
#
#   send_once.sh CLIENT WORKDIR kill-table    kill -9 at every step of marking, then start again
#   send_once.sh CLIENT WORKDIR two-clients   two clients on one directory, together and staggered
#   send_once.sh CLIENT WORKDIR in-doubt      kill -9 after the last byte: the next send asks first;
#                                             and a server that answers only after the no-progress limit
#
# Each client writes the message boxes it shows into a file of its own (TRNVL_TEST_PROMPT_LOG);
# TRNVL_TEST_HALT_AT stops it at a named point of marking, where the test kills it.
set -euo pipefail
client=$1 work=$2 what=$3
cd "$(dirname "$0")/../.."
. tests/e2e/lib.sh

fail() {
  echo "FAIL: $*"
  exit 1
}

# scenario FILE [EXTRA_JSON]: the demo scenario, with the keys of EXTRA_JSON added.
scenario() {
  python3 - "$1" "${2:-{\}}" <<'PY'
import json, sys
s = json.load(open("defaults/server-scenario.json"))
s.update(json.loads(sys.argv[2]))
json.dump(s, open(sys.argv[1], "w"))
PY
}

# fresh ROW_DIR [EXTRA_JSON]: environment, server and installation of one row, sharing the
# certificates of the run.
fresh() {
  local dir=$1
  rm -rf "$dir"
  e2e_environment "$dir"
  mkdir -p "$dir/certs"
  cp "$work/certs/"* "$dir/certs/"
  scenario "$dir/scenario.json" "${2:-{\}}"
  e2e_start_server "$dir" "$dir/scenario.json"
  e2e_install "$dir"
}

stop_server() {
  kill "$E2E_SERVER_PID" 2>/dev/null || true
  wait "$E2E_SERVER_PID" 2>/dev/null || true
}

# start_client LOG [HALT]: trnvl_cl /v in the background; sets CLIENT_PID.
start_client() {
  TRNVL_TEST_PROMPT_LOG=$1 TRNVL_TEST_HALT_AT=${2:-} "$client" /v &
  CLIENT_PID=$!
}

stopped() { [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = T ]; }

# windows_of PID: sets BOXES, LOGINS and SENDS to the client's visible windows of each kind.
windows_of() {
  local win
  BOXES=() LOGINS=() SENDS=()
  for win in $(xdotool search --all --onlyvisible --pid "$1" --name '.' 2>/dev/null); do
    case "$(xdotool getwindowname "$win" 2>/dev/null)" in
      "tarnovel") BOXES+=("$win") ;;
      "tarnovel ") LOGINS+=("$win") ;;
      "$E2E_SEND_TITLE") SENDS+=("$win") ;;
    esac
  done
}

# drive KILL [STAGGER_LOG] -- PID...: answers the windows of the given clients, one action at a
# time, until all have ended (at most 150 s): message boxes with their default button (those of
# every client before anything is typed), the login dialog with demo/demo, the send dialog with
# "Versenden". KILL "box" kills a client with -9 when a message box shows after it sent; any
# client that stops at its halt point is killed with -9; KILL "yes" answers the question before a
# batch in doubt is sent again with Yes (Tab to it, then the space bar) instead of the default.
# With STAGGER_LOG, a second client is started (logging there) once the first one has sent.
drive() {
  local kill_at=$1 stagger=$2 pid
  shift 3
  local -a pids=("$@")
  local -A sent=() login_done=()
  local end=$((SECONDS + 150))
  while [ $SECONDS -lt $end ]; do
    local -a alive=()
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
    [ ${#alive[@]} -gt 0 ] || return 0
    local acted=""
    for pid in "${alive[@]}"; do
      if stopped "$pid"; then
        kill -9 "$pid"
        acted=1
        break
      fi
      windows_of "$pid"
      if [ ${#BOXES[@]} -gt 0 ] && [ "$kill_at" = box ] && [ -n "${sent[$pid]:-}" ]; then
        kill -9 "$pid"
        acted=1
        break
      elif [ ${#BOXES[@]} -gt 0 ]; then
        xdotool windowfocus --sync "${BOXES[0]}" 2>/dev/null || true
        if [ "$kill_at" = yes ] && [ -n "${PROMPT_LOG:-}" ] && tail -n 1 "$PROMPT_LOG" | grep -q "$in_doubt_question"; then
          xdotool key --clearmodifiers Tab space
        else
          xdotool key --clearmodifiers Return
        fi
        acted=1
        break
      fi
    done
    for pid in "${alive[@]}"; do
      [ -z "$acted" ] || break
      windows_of "$pid"
      if [ ${#LOGINS[@]} -gt 0 ] && [ "${login_done[$pid]:-}" != "${LOGINS[0]}" ]; then
        xdotool windowfocus --sync "${LOGINS[0]}" 2>/dev/null || true
        xdotool type --delay 30 demo; xdotool key Tab; xdotool type --delay 30 demo; xdotool key Return
        login_done[$pid]=${LOGINS[0]}
        acted=1
      elif [ ${#SENDS[@]} -gt 0 ] && [ ${#LOGINS[@]} -eq 0 ] && [ -n "${login_done[$pid]:-}" ] &&
        { [ -z "${sent[$pid]:-}" ] || [ $SECONDS -gt $((sent[$pid] + 20)) ]; }; then
        # Only once logged in (the login dialog opens over the send dialog); pressed again when
        # the key was lost (a send in progress ignores it).
        sleep 0.3
        xdotool windowfocus --sync "${SENDS[0]}" 2>/dev/null || true
        xdotool key --clearmodifiers Return
        sent[$pid]=$SECONDS
        acted=1
        if [ -n "$stagger" ]; then
          sleep 0.5 # the upload is under way
          start_client "$stagger"
          pids+=("$CLIENT_PID")
          stagger=""
        fi
      fi
    done
    sleep 0.25
  done
  local state="" win
  for pid in "${pids[@]}"; do
    state+=" $pid:$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null || echo gone)"
    for win in $(xdotool search --all --onlyvisible --pid "$pid" --name '.' 2>/dev/null); do
      state+="[$(xdotool getwindowname "$win" 2>/dev/null)]"
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  fail "the clients did not end in time:$state"
}

booked() { grep -c '"upload": "booked"' "$1/server/requests.jsonl" || true; }

# prompts LOG...: what the clients said, without the notice that the first login ever shows.
prompts() { cat "$@" 2>/dev/null | grep -vF "tarnovel	$E2E_FIRST_RUN_HINT" || true; }

nothing_to_send="tarnovel	$E2E_NOTHING_TO_SEND"

# The directory holds no batch file, every invoice is in "Sent", no archive and no record is left,
# and the bookkeeping names the batch.
check_marked() {
  local dir=$1 kind=$2 row=$3 times=${4:-1}
  local billing=$dir/billing
  [ "$(booked "$dir")" = "$times" ] || fail "$row: the server booked $(booked "$dir") times"
  if [ "$kind" = CHA ]; then
    grep -q '"7601000000001:last_stapel"="1"' "$dir/hkcu.reg" || fail "$row: no batch number booked"
    grep -q '"7601000000001:last_send"="[0-9]\{8\}:[0-9]\{6\}"' "$dir/hkcu.reg" || fail "$row: no send time booked"
  else
    grep -q '"123456:last_stapel"="41"' "$dir/hkcu.reg" || fail "$row: no batch number booked"
    grep -q '"123456:last_send"="[0-9]\{8\}:[0-9]\{6\}"' "$dir/hkcu.reg" || fail "$row: no send time booked"
  fi
  if [ "$kind" = CHA ]; then
    [ -z "$(find "$billing" -maxdepth 1 -iname '*.xml')" ] || fail "$row: unmarked invoices: $(ls "$billing")"
    [ "$(find "$billing/Sent" -iname '*.xml' | wc -l)" = 3 ] || fail "$row: not every invoice is in Sent"
    [ -z "$(ls "$billing/Tmp" 2>/dev/null)" ] || fail "$row: left in Tmp: $(ls "$billing/Tmp")"
  else
    [ -z "$(find "$billing" -maxdepth 1 -iname '*.chz')" ] || fail "$row: the batch is unmarked"
    [ -e "$billing/STAPEL41.~RZ" ] || fail "$row: the sent mark is missing"
    [ -z "$(ls "$billing/Tmp" 2>/dev/null)" ] || fail "$row: left in Tmp: $(ls "$billing/Tmp")"
  fi
}

kill_table() {
  # row: name, batch kind, halt point ("" none), kill at the server's message box (box) or not
  local rows=(
    "server's message box, CHZ|CHZ||box"
    "server's message box, CHA|CHA||box"
    "record written, before the first CHA move|CHA|booked:1|"
    "during the CHA moves, after the second of three|CHA|sent-move:2|"
    "during the CHZ mark|CHZ|booked:1|"
    "CHA moved, before the bookkeeping|CHA|marked:1|"
    "CHZ marked, before the bookkeeping|CHZ|marked:1|"
  )
  local n=0 row name kind halt at dir
  for row in "${rows[@]}"; do
    IFS='|' read -r name kind halt at <<<"$row"
    n=$((n + 1))
    dir=$work/row$n
    fresh "$dir" '{"upload_answer": "TN_SENDOK: Die Abrechnung wurde angenommen.\r\nTN_NEXTURL: {base}/next\r\n"}'
    if [ "$kind" = CHA ]; then e2e_cha "$dir" 3; else e2e_chz "$dir" 41; fi

    start_client "$dir/prompts-1" "$halt"
    local first=$CLIENT_PID
    if [ $n = 1 ]; then
      # No core dump can carry the password to disk.
      # The client turns them off early at start-up; a loaded machine may take a while to get there.
      local tries=0
      until grep -q '^Max core file size  *0  *0 ' "/proc/$first/limits" 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] && kill -0 "$first" 2>/dev/null || fail "core dumps are not disabled"
        sleep 0.1
      done
    fi
    drive "${at:-none}" "" -- "$first"
    wait "$first" 2>/dev/null || true
    [ "$(booked "$dir")" = 1 ] || fail "$name: the first run booked $(booked "$dir") times"
    # It was killed where the row says: at the server's message, or with its mark half done.
    if [ -n "$halt" ]; then
      [ -e "$dir/billing/Tmp/booked-batch" ] || fail "$name: no mark was interrupted"
    else
      [ "$(prompts "$dir/prompts-1")" = "tarnovel	Die Abrechnung wurde angenommen.\\r\\nTN_NEXTURL: $E2E_BASE/next\\r\\n" ] ||
        fail "$name: the first run said: $(prompts "$dir/prompts-1")"
    fi

    # The next start finishes what was left and finds nothing to send.
    start_client "$dir/prompts-2"
    local second=$CLIENT_PID
    drive none "" -- "$second"
    wait "$second" 2>/dev/null || true
    [[ "$(prompts "$dir/prompts-2")" == "$nothing_to_send"* ]] || fail "$name: the second start said: $(prompts "$dir/prompts-2")"
    [ "$(prompts "$dir/prompts-2" | wc -l)" = 1 ] || fail "$name: the second start said: $(prompts "$dir/prompts-2")"
    check_marked "$dir" "$kind" "$name"
    stop_server
    echo "ok: kill -9 at $name: booked once, nothing left unmarked"
  done
}

if [ "${TRNVL_EDITION:-CH-DE}" = CH-FR ]; then
  busy_words="est déjà en cours d’envoi depuis le répertoire de facturation"
  busy_message="tarnovel	Une facturation est déjà en cours d’envoi depuis le répertoire de facturation $work/%s/billing.\\\\nVeuillez attendre la fin de cet envoi."
else
  busy_words="wird bereits eine Abrechnung versendet"
  busy_message="tarnovel	Aus dem Abrechnungsverzeichnis $work/%s/billing wird bereits eine Abrechnung versendet.\\\\nBitte warten Sie, bis dieser Versand abgeschlossen ist."
fi

two_clients() {
  local variant dir a b logs
  for variant in together staggered; do
    dir=$work/$variant
    # The server takes its time over the upload, so that the second client meets a running send;
    # it names no next page, so the client that sends has nothing to say. Started later, the
    # second client may take longer to start than any fixed delay: the upload is answered only
    # once it has said that a send runs.
    local hold=""
    [ $variant = staggered ] && hold=", \"hold_until\": \"$dir/release\""
    fresh "$dir" "{\"endpoints\": {\"/upload\": {\"delay\": 2$hold}}, \"upload_answer\": \"TN_SENDOK: NOMSG\\r\\n\"}"
    e2e_cha "$dir" 3
    if [ $variant = together ]; then
      start_client "$dir/prompts-a"
      a=$CLIENT_PID
      start_client "$dir/prompts-b"
      b=$CLIENT_PID
      # Nothing is typed before the message box of the client that lost shows: it must not take
      # the keys meant for the other one's login.
      local loser=""
      for _ in $(seq 600); do
        grep -qs "$busy_words" "$dir/prompts-a" && loser=$a
        grep -qs "$busy_words" "$dir/prompts-b" && loser=$b
        [ -n "$loser" ] && [ -n "$(xdotool search --all --onlyvisible --pid "$loser" --name '.' 2>/dev/null)" ] && break
        sleep 0.1
      done
      drive none "" -- "$a" "$b"
    else
      (
        for _ in $(seq 600); do grep -qs "$busy_words" "$dir/prompts-b" && break; sleep 0.1; done
        touch "$dir/release"
      ) &
      start_client "$dir/prompts-a"
      a=$CLIENT_PID
      drive none "$dir/prompts-b" -- "$a"
      b=$CLIENT_PID # started by the driver
    fi
    wait "$a" "$b" 2>/dev/null || true
    [ "$(grep -c '"path": "/upload"' "$dir/server/requests.jsonl")" = 1 ] || fail "$variant: not exactly one upload"
    check_marked "$dir" CHA "$variant"
    # One client sent (and said nothing: "NOMSG"); the other said in one message that a send runs.
    local expected
    expected=$(printf "$busy_message" "$variant")
    logs=$(prompts "$dir"/prompts-a "$dir"/prompts-b)
    [ "$logs" = "$expected" ] || fail "$variant: the clients said: $logs"
    stop_server
    echo "ok: two clients $variant on one directory: one upload, one message"
  done
}

if [ "${TRNVL_EDITION:-CH-DE}" = CH-FR ]; then
  in_doubt_question="a été entièrement transmise au serveur le .*, mais sa réponse n’est pas parvenue"
else
  in_doubt_question="wurde am .* vollständig an den Server übertragen, seine Antwort ist aber nicht eingegangen"
fi

# run_until_end LOG KILL: one client from start to end, driven.
run_until_end() {
  start_client "$1"
  PROMPT_LOG=$1 drive "$2" "" -- "$CLIENT_PID"
  wait "$CLIENT_PID" 2>/dev/null || true
}

in_doubt() {
  local kind dir
  for kind in CHZ CHA; do
    dir=$work/doubt-$kind
    # The server books the batch a moment after the last byte; the client is killed in between.
    fresh "$dir" '{"endpoints": {"/upload": {"delay": 2}}, "upload_answer": "TN_SENDOK: NOMSG\r\n"}'
    if [ "$kind" = CHA ]; then e2e_cha "$dir" 3; else e2e_chz "$dir" 41; fi
    start_client "$dir/prompts-1" body-sent:1
    drive none "" -- "$CLIENT_PID"
    wait "$CLIENT_PID" 2>/dev/null || true
    for _ in $(seq 50); do [ "$(booked "$dir")" = 1 ] && break; sleep 0.1; done
    [ "$(booked "$dir")" = 1 ] || fail "$kind in doubt: the server booked $(booked "$dir") times"
    [ -n "$(ls "$dir/billing/Tmp/" | grep '^unanswered-')" ] || fail "$kind in doubt: no record of the batch in doubt"

    # The next send asks; the default, No, keeps the batch and sends nothing.
    run_until_end "$dir/prompts-2" none
    grep -q "$in_doubt_question" "$dir/prompts-2" || fail "$kind in doubt: not asked: $(prompts "$dir/prompts-2")"
    [ "$(grep -c '"path": "/upload"' "$dir/server/requests.jsonl")" = 1 ] || fail "$kind in doubt: No sent it again"
    if [ "$kind" = CHA ]; then
      [ "$(find "$dir/billing" -maxdepth 1 -iname '*.xml' | wc -l)" = 3 ] || fail "$kind in doubt: No did not keep the batch"
    else
      [ -e "$dir/billing/STAPEL41.CHZ" ] || fail "$kind in doubt: No did not keep the batch"
    fi
    ! grep -q ':last_stapel' "$dir/hkcu.reg" || fail "$kind in doubt: No booked the batch"
    # Nothing made for that start stays behind: the killed send's archive went with the start, its own with No.
    [ -z "$(ls "$dir/billing/Tmp/" | grep -v '^unanswered-')" ] || fail "$kind in doubt: No left $(ls "$dir/billing/Tmp/")"

    # Yes sends it once more, and this time the answer comes.
    run_until_end "$dir/prompts-3" yes
    grep -q "$in_doubt_question" "$dir/prompts-3" || fail "$kind in doubt: not asked again"
    check_marked "$dir" "$kind" "$kind in doubt, sent again" 2
    # The same batch went out as the same bytes: a server can tell that it is a repeat.
    [ "$(grep '"path": "/upload"' "$dir/server/requests.jsonl" | grep -o '"body_sha256": "[0-9a-f]*"' | sort -u | wc -l)" = 1 ] ||
      fail "$kind in doubt: the batch went out as different bytes"
    stop_server
    echo "ok: kill -9 after the last byte of a $kind batch: asked before sending again, No keeps it, Yes sends it once more"
  done

  # The server answers only after the no-progress limit (shortened to 2 s for the test): the
  # client waits for it and books the batch once.
  dir=$work/slow-answer
  fresh "$dir" '{"endpoints": {"/upload": {"delay": 5}}, "upload_answer": "TN_SENDOK: NOMSG\r\n"}'
  e2e_chz "$dir" 41
  TRNVL_TEST_LOW_SPEED_TIME_S=2 run_until_end "$dir/prompts" none
  [ -z "$(prompts "$dir/prompts")" ] || fail "slow answer: the client said: $(prompts "$dir/prompts")"
  check_marked "$dir" CHZ "slow answer"
  stop_server
  echo "ok: an answer after the no-progress limit is waited for and booked once"
}

rm -rf "$work"
mkdir -p "$work"
python3 tests/server/fake_server.py make-certs "$work/certs" >/dev/null
e2e_environment "$work/x"
e2e_start_x
trap 'kill ${E2E_SERVER_PID:-} ${E2E_XVFB_PID:-} 2>/dev/null || true' EXIT
case "$what" in
  kill-table) kill_table ;;
  two-clients) two_clients ;;
  in-doubt) in_doubt ;;
  *) fail "unknown part $what" ;;
esac
