# Shell functions shared by the demo run (scripts/run) and the end-to-end tests: a loopback
# billing server, an installation and user settings of their own, demo batches, and a driver
# that answers the client's dialogs under Xvfb the way a user would.
# Source it with the repository root as the current directory.

# The texts the driver and the tests look for, in the edition of the client they run
# (TRNVL_EDITION, CH-DE unless set).
if [ "${TRNVL_EDITION:-CH-DE}" = CH-FR ]; then
  E2E_SEND_TITLE="Envoyer la facture"
  E2E_FIRST_RUN_HINT="Information importante en rapport avec l’utilisation du module de facturation tarnovel:"
  E2E_NOTHING_TO_SEND="Il n'existe aucun fichier de facturation prêt à l'envoi !"
else
  E2E_SEND_TITLE="Abrechnung versenden"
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

# e2e_record_pages DIR: without a desktop there is no browser; pages the client hands to one are
# written to DIR/opened-pages instead (one address a line).
e2e_record_pages() {
  local dir=$1
  mkdir -p "$dir/bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "$E2E_PAGES"\n' > "$dir/bin/browser"
  chmod 0755 "$dir/bin/browser"
  rm -f "$dir/opened-pages"
  export BROWSER=$dir/bin/browser E2E_PAGES=$dir/opened-pages
}

# e2e_start_server DIR [SCENARIO]: starts the billing server with the demo scenario (or the one
# given); sets E2E_BASE and E2E_SERVER_PID.
e2e_start_server() {
  local dir=$1 scenario=${2:-defaults/server-scenario.json}
  [ -f "$dir/certs/ca.pem" ] || python3 tests/server/fake_server.py make-certs "$dir/certs" >/dev/null
  export TRNVL_TEST_CA_FILE=$dir/certs/ca.pem
  rm -f "$dir/server/ports"
  python3 tests/server/fake_server.py serve --dir "$dir/server" --scenario "$scenario" \
    --cert "$dir/certs/server.pem" --key "$dir/certs/server.key" --lifetime 600 --max-requests 500 &
  E2E_SERVER_PID=$!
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
  export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
}

# e2e_drive_send PID [SCREENSHOT]: answers the client's windows until it ends (at most a minute):
# message boxes with their default button, the login dialog with demo/demo, the send dialog with
# "Versenden" (after a screenshot when a path is given). On a busy machine a key can reach the
# send dialog before it takes input: while it stays open and alone, "Versenden" is pressed again
# after a while (the dialog refuses a second send while one runs).
e2e_drive_send() {
  local app=$1 shot=${2:-} sent="" login_done="" win tick=0
  local -a boxes logins sends
  for tick in $(seq 240); do
    kill -0 "$app" 2>/dev/null || return 0
    boxes=() logins=() sends=()
    for win in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
      case "$(xdotool getwindowname "$win" 2>/dev/null)" in
        "tarnovel") boxes+=("$win") ;;             # message boxes carry the product word
        "tarnovel ") logins+=("$win") ;;           # the login dialog
        "$E2E_SEND_TITLE") sends+=("$win") ;;     # the send dialog
      esac
    done
    if [ ${#boxes[@]} -gt 0 ]; then
      xdotool windowfocus --sync "${boxes[0]}" 2>/dev/null || true
      xdotool key --clearmodifiers Return
    elif [ ${#logins[@]} -gt 0 ] && [ "$login_done" != "${logins[0]}" ]; then
      xdotool windowfocus --sync "${logins[0]}" 2>/dev/null || true
      xdotool type --delay 30 demo; xdotool key Tab; xdotool type --delay 30 demo; xdotool key Return
      login_done=${logins[0]}
    elif [ ${#sends[@]} -gt 0 ] && [ ${#logins[@]} -eq 0 ] && [ -n "$login_done" ] &&
      { [ -z "$sent" ] || [ $SECONDS -gt $((sent + 20)) ]; }; then
      # Only once logged in: the login dialog opens over the send dialog and would take the key.
      # Pressed again when the key was lost (a send in progress ignores it).
      sleep 0.5
      [ -n "$shot" ] && [ -z "$sent" ] && import -window root "$shot"
      xdotool windowfocus --sync "${sends[0]}" 2>/dev/null || true
      xdotool key --clearmodifiers Return
      sent=$SECONDS
    fi
    sleep 0.25
  done
  kill "$app" 2>/dev/null || true
  return 1
}
