#!/usr/bin/env bash
# Run by package-root-test.sh with the root holding the program: starts PROGRAM (a path inside
# the root; /usr/bin/velquist, the package's, by default) in that root, with HOME the given
# folder of the root, on a private X display and session bus, waits until its tray item
# registers with the stand-in tray host, then clicks "Quit" in the item's menu and expects the
# program to end with status 0. The program reaches the X server and the bus through sockets
# outside its root: the display's abstract socket and a bus socket placed inside the root. The
# program, the bus and the tray host run as the home's owner, with that user's groups in the
# root. The home stays for the caller; VELQUIST_PACKAGE_START_LOG, when set, names a file that
# gets the program's output.
# With --links (the root then holds xdg-utils, desktop-file-utils and GLib's gio), a
# velquist:// link is opened instead, by xdg-open with XDG_CURRENT_DESKTOP unset (its own
# reading of the handler lists and the entry), by xdg-open under GNOME and under XFCE (without
# XFCE's exo-open both hand the link to gio) and by gio open: each must start PROGRAM (no
# other copy) and reach it, and a second link must reach the running program; then "Quit"
# again. --first-links opens only the link that starts the program.
# With --videos CLIP, the home's settings name a stand-in service on this machine whose page
# plays CLIP (a file outside the root) in VELQUIST_PACKAGE_VIDEOS videos (8 by default), one
# after the other, each to its end (scripts/clip-page-service.py); the program shows the page
# in its window, then is quit from the tray, and its output (where its web processes write
# too, as into the journal) must hold no line the videos added: no WebKit line about the GL
# video sink, and no line, numbers aside, written once per video or more.
#   bash scripts/package-start-test.sh ROOT HOME [--links|--first-links|--videos CLIP] [PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$1
home=$2
links=
clip=
case ${3:-} in
  --links | --first-links)
    links=$3
    shift
    ;;
  --videos)
    links=$3
    clip=$(realpath "$4")
    shift 2
    ;;
esac
program_path=${3:-/usr/bin/velquist}
limit=${VELQUIST_PACKAGE_START_SECONDS:-120}
# The home's settings name this server, so a link for it is checked to its end: with no web
# link begun, the program says it ignored the link.
server=https://links.example
link="velquist://pair?server=https%3A%2F%2Flinks.example&code=AB12"
delivered='接続待ちでないときの接続リンクを無視しました'

# The user the session is run as: the home's owner, with the groups the root gives them.
uid=$(stat -c %u "$root$home")
gid=$(chroot "$root" id -g "$uid")
groups=$(chroot "$root" id -G "$uid" | tr ' ' ,)
# setpriv runs the command in its own process, so $! of a background one is the command's.
as_owner=(setpriv --reuid="$uid" --regid="$gid" --groups="$groups")

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${VELQUIST_PACKAGE_START_LOG:-}" ]; then
    cp "$work/program.log" "$VELQUIST_PACKAGE_START_LOG" 2>/dev/null || true
  fi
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

# The session's runtime folder, the user's own; the tray host is read from there.
install -d -m 700 -o "$uid" -g "$gid" "$root/run/velquist-test"
install -m 644 -o "$uid" tests/support/programs/tray_host.py "$root/run/velquist-test"
"${as_owner[@]}" dbus-daemon --session --nofork --address="unix:path=$root/run/velquist-test/bus" \
  >"$work/bus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$root/run/velquist-test/bus" ] && break; sleep 0.1; done
[ -S "$root/run/velquist-test/bus" ] || fail "the session bus did not start"

# A stand-in tray host of its own for each start: it takes the first item that registers.
round=0
start_tray_host() {
  # The previous host reads the end of its input and ends.
  if [ "$round" -gt 0 ]; then exec 4>&- 5<&-; fi
  round=$((round + 1))
  mkfifo "$work/host$round.in" "$work/host$round.out"
  DBUS_SESSION_BUS_ADDRESS="unix:path=$root/run/velquist-test/bus" \
    "${as_owner[@]}" /usr/bin/python3 "$root/run/velquist-test/tray_host.py" <"$work/host$round.in" \
    >"$work/host$round.out" &
  pids+=($!)
  exec 4>"$work/host$round.in" 5<"$work/host$round.out"
  read -r -t 30 line <&5 || fail "the tray host did not start"
  [ "$line" = '{"ready": true}' ] || fail "the tray host said $line"
}

# A command in the root as the user's desktop session would run it.
in_session() {
  chroot --userspec="$uid:$gid" --groups="$groups" "$root" /usr/bin/env -i HOME="$home" DISPLAY="$display" LANG=C.UTF-8 \
    PATH=/usr/bin:/bin XDG_RUNTIME_DIR=/run/velquist-test \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/run/velquist-test/bus "$@"
}

wait_registered() {
  read -r -t "$limit" line <&5 || fail "no tray item registered within $limit s ($1)"
  [[ $line == '{"registered": '* ]] || fail "the tray host said $line ($1)"
}

click_quit() {
  echo "click Quit" >&4
  read -r -t 10 line <&5 || fail "the tray host did not click Quit"
  [ "$line" = '{"clicked": "Quit"}' ] || fail "the tray host said $line"
}

# The process id of the copy of the tool that runs in the root, found by its executable (gio
# leaves it no parent of ours); a copy other than PROGRAM fails the test.
running_program() {
  local entry exe found=
  for entry in /proc/[0-9]*; do
    exe=$(readlink "$entry/exe" 2>/dev/null) || continue
    case $exe in
      "$root$program_path") found=${entry#/proc/} ;;
      "$root"*/velquist) fail "$1 started ${exe#"$root"}, not $program_path" ;;
    esac
  done
  echo "$found"
}

wait_ended() {
  for _ in $(seq "$((limit * 10))"); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  fail "the program did not end after Quit ($2)"
}

# Quit from the tray; the program must end, and end well.
quit_well() {
  click_quit
  wait_ended "$program" "$1"
  local status=0
  wait "$program" || status=$?
  [ "$status" -eq 0 ] || fail "the program ended with status $status after Quit"
}

links_delivered() { grep -c "$delivered" "$work/program.log" || true; }
wait_delivered() {
  for _ in $(seq "$((limit * 10))"); do
    [ "$(links_delivered)" -ge "$1" ] && return 0
    sleep 0.1
  done
  fail "the link did not reach the program ($2)"
}

if [ "$links" = --videos ]; then
  videos=${VELQUIST_PACKAGE_VIDEOS:-8}
  python3 scripts/clip-page-service.py "$clip" "$videos" >"$work/service.out" \
    2>"$work/service.log" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^port ' "$work/service.out" && break; sleep 0.1; done
  port=$(sed -n 's/^port //p' "$work/service.out")
  [ -n "$port" ] || fail "the stand-in service did not start: $(cat "$work/service.log")"
  in_session mkdir -p "$home/.config/jp.tennabrook.velquist"
  printf '{"server_url": "http://127.0.0.1:%s", "onboarded": true}\n' "$port" |
    in_session tee "$home/.config/jp.tennabrook.velquist/settings.json" >/dev/null
  start_tray_host
  in_session "$program_path" >"$work/program.log" 2>&1 &
  program=$!
  pids+=("$program")
  wait_registered "started for the videos"
  played=
  for _ in $(seq "$((limit * 10))"); do
    played=$(sed -n 's/^played //p' "$work/service.out")
    [ -n "$played" ] && break
    kill -0 "$program" 2>/dev/null || fail "the program ended before its page played the videos"
    sleep 0.1
  done
  [ -n "$played" ] || fail "the page did not play its $videos videos within $limit s"
  ended=$(printf 'ended %.0s' $(seq "$videos"))
  [ "$played " = "$ended" ] ||
    fail "the page's $videos videos did not all play to their end: $played"
  quit_well "after the videos"
  gl_sink=$(grep -c 'GL video sink' "$work/program.log" || true)
  [ "$gl_sink" -eq 0 ] ||
    fail "the web view wrote $gl_sink lines about its GL video sink for $videos videos"
  per_video=$(sed 's/[0-9]\+/N/g' "$work/program.log" | sort | uniq -c |
    awk -v n="$videos" '$1 >= n')
  [ -z "$per_video" ] || fail "lines written once per video or more ($videos videos):
$per_video"
  echo "package start test: $program_path played $videos videos of the clip to their end;" \
    "its output has $(wc -l <"$work/program.log") lines, none of them per video"
  exit 0
fi

if [ -z "$links" ]; then
  start_tray_host
  in_session "$program_path" >"$work/program.log" 2>&1 &
  program=$!
  pids+=("$program")
  wait_registered "started by itself"
  echo "package start test: $program_path's tray item registered"
  quit_well "started by itself"
  echo "package start test: $program_path quit from the tray"
  exit 0
fi

in_session mkdir -p "$home/.config/jp.tennabrook.velquist"
printf '{"server_url": "%s", "onboarded": true}\n' "$server" |
  in_session tee "$home/.config/jp.tennabrook.velquist/settings.json" >/dev/null
: >"$work/program.log"
count=0
openers=("xdg-open, XDG_CURRENT_DESKTOP unset" "xdg-open under GNOME" "xdg-open under XFCE"
  "gio open")
for name in "${openers[@]}"; do
  desktop=
  opener=(xdg-open)
  case $name in
    "xdg-open under GNOME") desktop=GNOME ;;
    "xdg-open under XFCE") desktop=XFCE ;;
    "gio open") opener=(gio open) ;;
  esac
  start_tray_host
  # xdg-open waits for the program it starts on a desktop it does not know; gio returns.
  in_session ${desktop:+XDG_CURRENT_DESKTOP=$desktop} "${opener[@]}" "$link" \
    >>"$work/program.log" 2>&1 &
  pids+=($!)
  wait_registered "$name"
  program=$(running_program "$name")
  [ -n "$program" ] || fail "no program runs after $name"
  pids+=($program)
  count=$((count + 1))
  wait_delivered "$count" "$name starting the program"
  echo "package start test: $name started $program_path with the link"

  if [ "$links" = --first-links ]; then
    click_quit
    wait_ended "$program" "$name"
    continue
  fi
  # The program writes the same ignored-link line at most once in 5 s (links come from
  # outside, any page can open them in a loop): the next link comes after that.
  sleep 5
  status=0
  in_session ${desktop:+XDG_CURRENT_DESKTOP=$desktop} timeout 60 "${opener[@]}" "$link" \
    >>"$work/program.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$name into the running program ended with status $status"
  count=$((count + 1))
  wait_delivered "$count" "$name into the running program"
  echo "package start test: $name handed the link to the running program"

  click_quit
  wait_ended "$program" "$name"
done
