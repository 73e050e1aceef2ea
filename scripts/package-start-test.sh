#!/usr/bin/env bash
# Run by package-root-test.sh with the root holding the installed package: starts
# /usr/bin/velquist in that root, with HOME the given folder of the root, on a private X
# display and session bus, waits until its tray item registers with the stand-in tray host,
# then clicks "Quit" in the item's menu and expects the program to end with status 0. The
# program reaches the X server and the bus through sockets outside its root: the display's
# abstract socket and a bus socket placed inside the root. The home stays for the caller.
#   bash scripts/package-start-test.sh ROOT HOME
set -euo pipefail
cd "$(dirname "$0")/.."
root=$1
home=$2
limit=${VELQUIST_PACKAGE_START_SECONDS:-120}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work" "$root/run/velquist-test"
}
trap cleanup EXIT

fail() {
  echo "package start test: $*" >&2
  echo "-- the program's output:" >&2
  cat "$work/program.log" >&2 2>/dev/null || true
  exit 1
}

# A display of its own: Xvfb writes the number it chose to the descriptor it is given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=:$(cat "$work/display")

mkdir -p "$root/run/velquist-test"
dbus-daemon --session --nofork --address="unix:path=$root/run/velquist-test/bus" \
  >"$work/bus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$root/run/velquist-test/bus" ] && break; sleep 0.1; done
[ -S "$root/run/velquist-test/bus" ] || fail "the session bus did not start"

mkfifo "$work/host.in" "$work/host.out"
DBUS_SESSION_BUS_ADDRESS="unix:path=$root/run/velquist-test/bus" \
  /usr/bin/python3 tests/support/programs/tray_host.py <"$work/host.in" >"$work/host.out" &
pids+=($!)
exec 4>"$work/host.in" 5<"$work/host.out"
read -r -t 30 line <&5 || fail "the tray host did not start"
[ "$line" = '{"ready": true}' ] || fail "the tray host said $line"

mkdir -p "$root$home"
chroot "$root" /usr/bin/env -i HOME="$home" DISPLAY="$display" LANG=C.UTF-8 \
  PATH=/usr/bin:/bin XDG_RUNTIME_DIR=/run/velquist-test \
  DBUS_SESSION_BUS_ADDRESS=unix:path=/run/velquist-test/bus \
  /usr/bin/velquist >"$work/program.log" 2>&1 &
program=$!
pids+=("$program")

read -r -t "$limit" line <&5 || fail "no tray item registered within $limit s"
[[ $line == '{"registered": '* ]] || fail "the tray host said $line"
echo "package start test: the installed program's tray item registered"
echo "click Quit" >&4
read -r -t 10 line <&5 || fail "the tray host did not click Quit"
[ "$line" = '{"clicked": "Quit"}' ] || fail "the tray host said $line"
for _ in $(seq "$((limit * 10))"); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program" 2>/dev/null && fail "the program did not end after Quit"
status=0
wait "$program" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status after Quit"
echo "package start test: the installed program quit from the tray"
