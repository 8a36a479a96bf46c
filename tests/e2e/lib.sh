# Shell functions shared by the demo run (scripts/run) and the end-to-end tests: a loopback
# billing server, an installation and user settings of their own, demo batches, and a driver
# that answers the client's dialogs under Xvfb the way a user would.
# Source it with the repository root as the current directory.

# The texts the driver and the tests look for, in the edition of the client they run
# (TRNVL_EDITION, CH-DE unless set).
if [ "${TRNVL_EDITION:-CH-DE}" = CH-FR ]; then
  E2E_SEND_TITLE="Envoyer la facture"
  E2E_INSTANCE="tarnovel_Client_CH_FR"
  E2E_FIRST_RUN_HINT="Information importante en rapport avec l’utilisation du module de facturation tarnovel:"
  E2E_NOTHING_TO_SEND="Il n'existe aucun fichier de facturation prêt à l'envoi !"
else
  E2E_SEND_TITLE="Abrechnung versenden"
  E2E_INSTANCE="tarnovel_Client_CH_DE"
  E2E_FIRST_RUN_HINT="Wichtiger Hinweis zur Verwendung des tarnovel-Abrechnungsmoduls:"
  E2E_NOTHING_TO_SEND="Keine zum Versand bereitstehenden Abrechnungsdaten vorhanden!"
fi

# e2e_environment DIR: every file the client, the server and the settings touch goes below DIR.
e2e_environment() {
  local dir=$1
  mkdir -p "$dir"/{billing,server,certs,scan,tmp,xdg/config,xdg/cache}
  mkdir -p -m 0700 "$dir/xdg/runtime"
  export XDG_CONFIG_HOME=$dir/xdg/config XDG_CACHE_HOME=$dir/xdg/cache XDG_RUNTIME_DIR=$dir/xdg/runtime
  export TRNVL_HKCU_FILE=$dir/hkcu.reg TRNVL_HKLM_FILE=$dir/hklm.reg
  export TRNVL_HKCR_FILE=$dir/hkcr.reg TRNVL_HKU_FILE=$dir/hku.reg
}

# e2e_start_server DIR [SCENARIO]: starts the billing server with the demo scenario (or the one
# given); sets E2E_BASE, E2E_LOG and E2E_SERVER_PID.
e2e_start_server() {
  local dir=$1 scenario=${2:-defaults/server-scenario.json}
  [ -f "$dir/certs/ca.pem" ] || python3 tests/server/fake_server.py make-certs "$dir/certs" >/dev/null
  export TRNVL_TEST_CA_FILE=$dir/certs/ca.pem
  rm -f "$dir/server/ports"
  python3 tests/server/fake_server.py serve --dir "$dir/server" --scenario "$scenario" \
    --cert "$dir/certs/server.pem" --key "$dir/certs/server.key" --lifetime 600 --max-requests 500 &
  E2E_SERVER_PID=$!
  E2E_LOG=$dir/server/requests.jsonl
  for _ in $(seq 100); do grep -qs '^https=' "$dir/server/ports" && break; sleep 0.1; done
  E2E_BASE="https://127.0.0.1:$(sed -n 's/^https=//p' "$dir/server/ports")"
}

# e2e_install DIR: the machine-wide installation from defaults/, pointing at the server.
e2e_install() {
  local dir=$1
  sed -e "s|@BASE@|$E2E_BASE|g" -e "s|@SPOOLDIR@|$dir/billing|g" -e "s|@DEMO@|$dir|g" \
    defaults/hklm.reg.in > "$dir/hklm.reg"
}

# e2e_chz DIR NUMBER: a CHZ batch summary with that batch number.
e2e_chz() {
  printf '[Allgemein]\r\nKuNr=123456\r\nStapelNr=%d\r\nDatum=%s\r\nAnzRech=3\r\nTotalNetto=1234.56\r\n' \
    "$2" "$(date +%d.%m.%Y)" > "$1/billing/STAPEL$2.CHZ"
}

# e2e_cha DIR COUNT: a folder of CHA invoices.
e2e_cha() {
  local i
  for i in $(seq "$2"); do
    sed -e "s|@NR@|$i|g" -e "s|@TIMESTAMP@|$(date +%s)|g" defaults/demo-invoice.xml.in > "$1/billing/rechnung$i.xml"
  done
}

# e2e_start_x: a virtual display for the client; sets DISPLAY and E2E_XVFB_PID.
e2e_start_x() {
  local fifo display
  fifo=$(mktemp -u "$XDG_RUNTIME_DIR/xvfb.XXXX")
  mkfifo "$fifo"
  # -noreset: the server stays as it is when its last client leaves, so that a client started
  # right after another one ended does not meet a server in the middle of its reset.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  E2E_XVFB_PID=$!
  read -r display <"$fifo"
  rm -f "$fifo"
  # A virtual display has no graphics card: the browser renders in software.
  export DISPLAY=":$display" QT_QPA_PLATFORM=xcb TRNVL_BROWSER_NO_GPU=1 QT_XCB_GL_INTEGRATION=none QT_QUICK_BACKEND=software
}

# e2e_start_wm: the window manager openbox on the virtual display, so that windows get frames,
# focus and stacking as on a user's desktop; sets E2E_WM_PID.
e2e_start_wm() {
  openbox --sm-disable >/dev/null 2>&1 &
  E2E_WM_PID=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  return 1
}

# e2e_click_close_box WIN: a user's click on the close box at the right end of the window
# manager's title bar above the window.
e2e_click_close_box() {
  local x y width ext left right top
  # xwininfo, not xdotool: xdotool adds the frame to the position of a framed window once more.
  x=$(xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left X: *//p')
  y=$(xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left Y: *//p')
  width=$(xwininfo -id "$1" | sed -n 's/^ *Width: *//p')
  ext=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p')
  IFS=', ' read -r left right top _ <<<"$ext"
  xdotool mousemove $((x + width + right - 12)) $((y - top / 2)) click 1
}

# e2e_window_width WIN: the width of a window in pixels.
e2e_window_width() {
  xdotool getwindowgeometry --shell "$1" 2>/dev/null | sed -n 's/^WIDTH=//p'
}

# e2e_click_portal WIN: a user's click into the upper part of the portal page, where the demo
# portal has its big button ("Abrechnung senden" on the start page, "Abmelden" after a send).
e2e_click_portal() {
  local w h
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
  w=$WIDTH h=$HEIGHT
  xdotool mousemove --window "$1" $((w / 2)) $((h / 3)) click 1
}

# e2e_watch_engine PID FILE: until the process ends, notes in FILE every moment at which it has
# the browser engine's library mapped or a browser engine process as its own child. Its portal
# (trnvl_portal, a process of its own) may start an engine; the process itself never does.
e2e_watch_engine() {
  local c
  : >"$2"
  while kill -0 "$1" 2>/dev/null; do
    grep -q 'libQt6WebEngine' "/proc/$1/maps" 2>/dev/null && echo "$(date +%T.%N) maps the browser engine" >>"$2"
    for c in $(pgrep -P "$1" 2>/dev/null); do
      case "$(cat "/proc/$c/comm" 2>/dev/null)" in
      QtWebEngine*) echo "$(date +%T.%N) browser engine process $c" >>"$2" ;;
      esac
    done
    sleep 0.02
  done
}

# e2e_served PATH: true when the billing server has served a request to PATH.
e2e_served() {
  grep -qs "\"path\": \"$1\"" "$E2E_LOG"
}

# e2e_drive PID [SHOT_DIR] [MODE]: answers the client's windows as a user would until it ends (at
# most two minutes): message boxes with their default button, the login dialog with demo/demo,
# the send dialog with "Versenden", and the main window: on the portal's start page a click on
# "Abrechnung senden", on the page after a send a click on "Abmelden". MODE "login" only logs in
# and answers message boxes. Screenshots go to SHOT_DIR when given.
e2e_drive() {
  local app=$1 shots=${2:-} mode=${3:-all} sent="" login_done="" portal_done=0 logout_done=0 win name
  local -a boxes logins sends mains
  for _ in $(seq 480); do
    kill -0 "$app" 2>/dev/null || return 0
    boxes=() logins=() sends=() mains=()
    for win in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
      name=$(xdotool getwindowname "$win" 2>/dev/null) || continue
      case "$name" in
        "tarnovel"|TRNVL_CL*) boxes+=("$win") ;;      # message boxes carry the product word or the title
        "tarnovel "*)                                 # the main window, or the smaller login dialog
          if [ "$(e2e_window_width "$win")" -ge 700 ] 2>/dev/null; then mains+=("$win"); else logins+=("$win"); fi ;;
        "$E2E_SEND_TITLE") sends+=("$win") ;;         # the send dialog
      esac
    done
    if [ ${#boxes[@]} -gt 0 ]; then
      timeout 5 xdotool windowfocus --sync "${boxes[0]}" 2>/dev/null || true
      xdotool key --clearmodifiers Return
    elif [ ${#logins[@]} -gt 0 ] && [ "$login_done" != "${logins[0]}" ]; then
      timeout 5 xdotool windowfocus --sync "${logins[0]}" 2>/dev/null || true
      xdotool type --delay 30 demo; xdotool key Tab; xdotool type --delay 30 demo; xdotool key Return
      login_done=${logins[0]}
    elif [ "$mode" = login ]; then
      :
    elif [ ${#sends[@]} -gt 0 ] && [ ${#logins[@]} -eq 0 ] && [ -n "$login_done" ] &&
      { [ -z "$sent" ] || [ $SECONDS -gt $((sent + 20)) ]; }; then
      # The send dialog shows before it asks for the login: it is sent only once logged in.
      # Pressed again when the key was lost on a busy machine (a send in progress ignores it).
      sleep 0.5
      [ -n "$shots" ] && [ -z "$sent" ] && import -window root "$shots/send-dialog.png"
      timeout 5 xdotool windowfocus --sync "${sends[0]}" 2>/dev/null || true
      xdotool key --clearmodifiers Return
      sent=$SECONDS
    elif [ ${#mains[@]} -gt 0 ] && [ ${#sends[@]} -eq 0 ] && [ ${#logins[@]} -eq 0 ]; then
      # A click that came before the page was drawn is repeated a few seconds later; the
      # client runs a page command only once however often its button is pressed.
      if e2e_served /next && [ $((SECONDS - logout_done)) -ge 4 ]; then
        sleep 1.5
        [ -n "$shots" ] && [ "$logout_done" = 0 ] && import -window root "$shots/portal-after-send.png"
        e2e_click_portal "${mains[0]}"
        logout_done=$SECONDS
      elif [ -z "$sent" ] && e2e_served /start && [ $((SECONDS - portal_done)) -ge 4 ]; then
        sleep 1.5
        [ -n "$shots" ] && [ "$portal_done" = 0 ] && import -window root "$shots/portal.png"
        e2e_click_portal "${mains[0]}"
        portal_done=$SECONDS
      fi
    fi
    sleep 0.25
  done
  kill "$app" 2>/dev/null || true
  return 1
}

# fail TEXT: ends the test with its reason and a picture of the display in $work/failure.png.
fail() {
  echo "FAIL: $*"
  import -window root "$work/failure.png" 2>/dev/null || true
  exit 1
}

# wait_for SECONDS CONDITION: true as soon as the shell condition holds, polled every 0.1 s.
wait_for() {
  local t=$1
  for _ in $(seq $((t * 10))); do eval "$2" && return 0; sleep 0.1; done
  return 1
}
