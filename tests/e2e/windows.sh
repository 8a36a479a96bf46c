#!/usr/bin/env bash
# The windows as a user meets them under a window manager (openbox), driven by clicks and keys:
# the portal's "Hilfe" popup comes to the front with the focus, takes clicks and keys, and closes
# with its own button and with the close box; the page menu reloads the page and goes back and
# forward after the user followed a link; the Info dialog opens on F1; every window carries the
# client's icon; the main window keeps its size from start to start.
set -euo pipefail
# A command that fails outside a check ends the script: say which, so the failure is not silent.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND ended with $?"' ERR
client=$1 work=$2
cd "$(dirname "$0")/../.."
. tests/e2e/lib.sh
rm -rf "$work"
e2e_environment "$work"
# The demo portal with a link at the end of its start page, to a page of the portal.
python3 - "$work/scenario.json" <<'PY'
import json, sys
d = json.load(open("defaults/server-scenario.json"))
d["pages"]["/start"] = d["pages"]["/start"].replace("</body>", "<p><a href='/request'>Zur Anfrage</a></p></body>")
json.dump(d, open(sys.argv[1], "w"))
PY
e2e_start_server "$work" "$work/scenario.json"
pids=()
trap 'kill -9 ${pids[*]:-} 2>/dev/null || true; kill $E2E_SERVER_PID ${E2E_WM_PID:-} ${E2E_XVFB_PID:-} 2>/dev/null || true' EXIT
e2e_install "$work"
e2e_start_x

e2e_start_wm || fail "the window manager did not start"
served() { grep -c "\"path\": \"$1\"" "$E2E_LOG" || true; }
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
main_window() { # the main window: titled "tarnovel " like the login dialog, but wider
  local w
  for w in $(xdotool search --onlyvisible --name '^tarnovel $' 2>/dev/null); do
    [ "$(e2e_window_width "$w")" -ge 700 ] && { echo "$w"; return 0; }
  done
  return 1
}
# The window carries the client's icon in the sizes of the theme (the toolkit hands the window manager up to 128 pixels).
has_icon() {
  local icon
  icon=$(xprop -id "$1" _NET_WM_ICON 2>/dev/null) || return 1
  grep -q "Icon (16 x 16)" <<<"$icon" && grep -q "Icon (128 x 128)" <<<"$icon"
}
size_of() { xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=' | cut -d= -f2 | paste -sd x; }
if [ "${TRNVL_EDITION:-CH-DE}" = CH-FR ]; then
  reload_key=a back_key=p forward_key=s
else
  reload_key=n back_key=z forward_key=v
fi

# hilfe MAIN: the user clicks into the portal's head and goes with Tab to "Hilfe" (after
# "Abrechnung senden" and "Einstellungen"), presses Enter; prints the popup's window.
hilfe() {
  local before pop
  before=$(served /hilfe)
  xdotool windowactivate --sync "$1" 2>/dev/null || true
  xdotool mousemove --window "$1" 30 12 click 1
  sleep 0.3
  xdotool key --delay 150 Tab Tab Tab Return
  wait_for 30 "[ \$(served /hilfe) -gt $before ]" || fail "\"Hilfe\" opened no popup page"
  wait_for 15 'pop=$(window_named Hilfe); [ -n "$pop" ]' || fail "the popup did not show"
  echo "$pop"
}
# renderers: the browser engine's renderer processes of this test's client: forked by the engine's
# zygote (an engine process whose parent is an engine process), and told from other clients' by
# the settings file in their environment, which is this test's own.
renderers() {
  local p parent
  for p in $(pgrep -x QtWebEngineProc 2>/dev/null); do
    parent=$(awk '{ print $4 }' "/proc/$p/stat" 2>/dev/null) || continue
    [ "$(cat "/proc/$parent/comm" 2>/dev/null)" = QtWebEngineProc ] || continue
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "TRNVL_HKCU_FILE=$TRNVL_HKCU_FILE" && echo "$p"
  done
}
popup_gone() { ! xdotool search --onlyvisible --name '^Hilfe$' >/dev/null 2>&1; }

sizes=()
for start in 1 2 3; do
  shown=$(served /start)
  "$client" 2>>"$work/client.log" &
  app=$!; pids+=($app)
  e2e_drive $app "" login &
  driver=$!
  wait_for 90 "[ \$(served /start) -gt $shown ]" || fail "start $start: the portal was not shown"
  wait_for 20 'main=$(main_window)' || fail "start $start: no main window"
  # The driver answers only the login; the popups are this test's.
  kill $driver 2>/dev/null || true
  wait $driver 2>/dev/null || true
  sleep 1.5 # the page is drawn
  sizes+=("$(size_of "$main")")
  has_icon "$main" || fail "the main window has no icon"

  if [ $start = 1 ]; then
    # The desktop entry finds its windows by their class (task bar, start-up notice).
    class=$(sed -n 's/^StartupWMClass=//p' client/icon/trnvl_cl.desktop)
    wmclass=$(xprop -id "$main" WM_CLASS)
    [[ "$wmclass" == *", \"$class\"" ]] || fail "the window's class is not the desktop entry's $class: $wmclass"
    # A click on the popup's own button closes it: the popup is in front, has the focus and
    # takes the click.
    pop=$(hilfe "$main") || { echo "$pop"; fail "no popup"; }
    wait_for 10 '[ "$(xdotool getactivewindow 2>/dev/null)" = "$pop" ]' || fail "the new popup has not got the focus"
    has_icon "$pop" || fail "the popup has no icon"
    eval "$(xdotool getwindowgeometry --shell "$pop" | grep -E '^(WIDTH|HEIGHT)=')"
    # As a user would, clicks again when the page was not drawn yet at the first click.
    for _ in 1 2 3; do
      sleep 1
      xdotool mousemove --window "$pop" $((WIDTH / 2)) $((HEIGHT * 3 / 4)) click 1
      wait_for 5 popup_gone && break
    done
    popup_gone || fail "a click on \"Schliessen\" did not close the popup"
    # Keys: Tab to its button, Enter.
    pop=$(hilfe "$main") || { echo "$pop"; fail "no popup"; }
    wait_for 10 '[ "$(xdotool getactivewindow 2>/dev/null)" = "$pop" ]' || fail "the second popup has not got the focus"
    sleep 2
    xdotool key --delay 150 Tab Return
    wait_for 10 popup_gone || fail "Tab and Enter on \"Schliessen\" did not close the popup"
    # The close box of the window manager's frame.
    pop=$(hilfe "$main") || { echo "$pop"; fail "no popup"; }
    sleep 1
    e2e_click_close_box "$pop"
    wait_for 10 popup_gone || fail "the close box did not close the popup"
    kill -0 $app || fail "closing the popups ended the client"

    # With a popup open, F1 in the main window and Escape in the Info dialog: the focus goes
    # back to the main window, where the user pressed F1.
    pop=$(hilfe "$main") || { echo "$pop"; fail "no popup"; }
    sleep 1
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    wait_for 10 '[ "$(xdotool getactivewindow 2>/dev/null)" = "$main" ]' || fail "the main window did not take the focus"
    xdotool key F1
    wait_for 15 'info=$(window_named "Info ")' || fail "F1 opened no Info dialog while a popup is open"
    wait_for 10 '[ "$(xdotool getactivewindow 2>/dev/null)" = "$info" ]' || fail "the Info dialog has not got the focus"
    xdotool key Escape
    wait_for 10 '[ -z "$(window_named "Info ")" ]' || fail "Escape did not close the Info dialog"
    wait_for 5 '[ "$(xdotool getactivewindow 2>/dev/null)" = "$main" ]' ||
      fail "after the Info dialog the focus is on $(xdotool getactivewindow 2>/dev/null), not on the main window $main (popup $pop)"
    xdotool windowactivate --sync "$pop" 2>/dev/null || true
    e2e_click_close_box "$pop"
    wait_for 10 popup_gone || fail "the close box did not close the popup"

    # The renderer of the pages ends (killed) while a popup is shown: both windows load their
    # pages again by themselves. Ended again soon after, each tells the user: the popup closes,
    # the main window asks and its "Ja" loads the page again, which then takes clicks as before.
    pop=$(hilfe "$main") || { echo "$pop"; fail "no popup"; }
    sleep 1
    starts=$(served /start) helps=$(served /hilfe)
    victims=$(renderers)
    [ -n "$victims" ] || fail "no renderer process of the client found"
    kill -9 $victims
    wait_for 20 "[ \$(served /start) -gt $starts ] && [ \$(served /hilfe) -gt $helps ]" ||
      fail "after its renderer ended a window did not load its page again (start $starts -> $(served /start), help $helps -> $(served /hilfe))"
    sleep 2
    starts=$(served /start)
    kill -9 $(renderers)
    for _ in 1 2; do
      wait_for 15 'box=$(window_named tarnovel)' || fail "a window whose renderer ended twice told the user nothing"
      xdotool windowactivate --sync "$box" 2>/dev/null || true
      xdotool key Return
      sleep 1
    done
    wait_for 10 popup_gone || fail "the popup whose renderer ended twice did not close"
    wait_for 20 "[ \$(served /start) -gt $starts ]" || fail "\"Ja\" did not load the main window's page again"
    sleep 2
    pop=$(hilfe "$main") || { echo "$pop"; fail "the main window takes no click after its renderer came back"; }
    sleep 1
    xdotool windowactivate --sync "$pop" 2>/dev/null || true
    e2e_click_close_box "$pop"
    wait_for 10 popup_gone || fail "the close box did not close the popup"

    # The page menu of the right mouse button, with the edition's keys: reload.
    before=$(served /start)
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    xdotool mousemove --window "$main" 30 12 click 3
    sleep 1
    xdotool key $reload_key
    wait_for 15 "[ \$(served /start) -gt $before ]" || fail "the page menu's reload did not reload the page"

    # The link at the end of the page (Tab after "Abmelden"), then back and forward with the
    # page menu's keys.
    requests=$(served /request) starts=$(served /start)
    sleep 1.5
    xdotool mousemove --window "$main" 30 12 click 1
    sleep 0.3
    xdotool key --delay 150 Tab Tab Tab Tab Tab Return
    wait_for 15 "[ \$(served /request) -gt $requests ]" || fail "the link did not lead to its page"
    sleep 1.5
    xdotool mousemove --window "$main" 30 12 click 3
    sleep 1
    xdotool key $back_key
    wait_for 15 "[ \$(served /start) -gt $starts ]" || fail "the page menu's back did not go back"
    sleep 1.5
    xdotool mousemove --window "$main" 30 12 click 3
    sleep 1
    xdotool key $forward_key
    wait_for 15 "[ \$(served /request) -gt $((requests + 1)) ]" || fail "the page menu's forward did not go forward"

    # F1 opens the Info dialog, with the icon; its default button closes it.
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    xdotool key F1
    wait_for 15 'info=$(window_named "Info ")' || fail "F1 opened no Info dialog"
    has_icon "$info" || fail "the Info dialog has no icon"
    xdotool windowactivate --sync "$info" 2>/dev/null || true
    xdotool key Return
    wait_for 10 '[ -z "$(window_named "Info ")" ]' || fail "the Info dialog did not close"
  fi

  # The user closes the main window with its close box; the program ends.
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  e2e_click_close_box "$main"
  wait_for 30 "! kill -0 $app 2>/dev/null" || fail "start $start: the close box did not end the client"
  wait $app || true
done
echo "main window sizes of three starts: ${sizes[*]}"
[ "${sizes[0]}" = "${sizes[1]}" ] && [ "${sizes[1]}" = "${sizes[2]}" ] || fail "the main window changed its size: ${sizes[*]}"
# Every request of the main window's and the popups' pages asks for the edition's language.
if [ "${TRNVL_EDITION:-CH-DE}" = CH-FR ]; then lang=fr; else lang=de; fi
python3 - "$E2E_LOG" "$lang" <<'PY' || fail "a page asked for another language than the edition's"
import json, re, sys
lang, pages, wrong = sys.argv[2], set(), []
for line in open(sys.argv[1], encoding="utf-8"):
    e = json.loads(line)
    h = e.get("headers", {})
    if "QtWebEngine" not in h.get("user-agent", ""):
        continue  # the client's own requests (login, upload) are not the browser's
    pages.add(e["path"])
    # The first language is the edition's in Switzerland, then the language itself.
    if not re.fullmatch(r"%s-CH,%s(;q=0\.\d+)?" % (lang, lang), h.get("accept-language", "")):
        wrong.append((e["path"], h.get("accept-language")))
print("pages asked for by the browser:", sorted(pages))
assert "/hilfe" in pages and "/start" in pages, "no popup or start page among the browser's requests"
assert not wrong, "Accept-Language: %s" % wrong[:5]
PY
echo "popups, page menu, Info dialog, icons, window size and the pages' language as expected"
