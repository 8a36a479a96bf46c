#!/usr/bin/env bash
# The real client and the real settings tool answer one status request from the same settings:
# the client takes the new billing directory, and both answers differ only in the order of the
# two directory keys. The tool prints the program path the client stored at its start.
#   status_request.sh TRNVL_CL TNVLREG WORK_DIR
set -euo pipefail
client=$1
tool=$2
dir=$3
cd "$(dirname "$0")/../.."
source tests/e2e/lib.sh

rm -rf "$dir"
e2e_environment "$dir"
E2E_BASE=https://127.0.0.1:9 # nothing is sent: the status request needs no server
e2e_install "$dir"
export QT_QPA_PLATFORM=offscreen LC_ALL=C

fail() {
  echo "status_request: $*" >&2
  exit 1
}

request='[Status_Request]\r\nKundennummer=4711\r\n'
printf "[Setup]\r\nRegisterSpooldir=%s\r\n$request" "$dir/neu" > "$dir/client.ini"
printf "$request" > "$dir/tool.ini"

# A message box of the client would wait for a user: give up instead.
timeout 20 "$client" /ini "$dir/client.ini" || fail "trnvl_cl /ini ended with $?"
"$tool" /ini "$dir/tool.ini" || fail "tnvlreg /ini ended with $?"

answer() { sed -n '/^\[Status_Request\]/,/^\[/p' "$1" | tr -d '\r' | grep -v '^\['; }
grep -qx "Abrechnungsverzeichnis=$dir/neu" <(answer "$dir/client.ini") || fail "client: $(answer "$dir/client.ini")"
grep -qx "Kundennummer=004711" <(answer "$dir/client.ini") || fail "client: $(answer "$dir/client.ini")"
[ "$(answer "$dir/client.ini" | sort)" = "$(answer "$dir/tool.ini" | sort)" ] ||
  fail "answers differ: $(diff <(answer "$dir/client.ini") <(answer "$dir/tool.ini"))"
[ "$(answer "$dir/client.ini" | grep -n Abrechnungsverzeichnis | cut -d= -f1)" = "2:Abrechnungsverzeichnis
3:Abrechnungsverzeichniss" ] || fail "client key order"
[ "$(answer "$dir/tool.ini" | grep -n Abrechnungsverzeichnis | cut -d= -f1)" = "2:Abrechnungsverzeichniss
3:Abrechnungsverzeichnis" ] || fail "tool key order"

[ "$("$tool" /w)" = "$(readlink -f "$client")" ] || fail "client path: $("$tool" /w)"
echo "status_request: both answers agree"
