#!/usr/bin/env bash
# Tries the whole flow on one machine, for development: builds the tool and the development
# service (the stand-in service with a "/desktop/" page of its own) and starts, with settings
# and data in a throw-away folder:
#   - the development service on 127.0.0.1, writing a stand-in VRChat output log;
#   - the stand-in VRChat window, run under the name VRChat.exe that the tool watches for;
#   - the tool, pointed at the service.
# On the page: pair (approve the code shown with a click), take a photo in the stand-in VRChat,
# watch the clip being recorded, post it, sign out. Everything ends with the tool (its tray's
# "Quit"). Your own settings, clips and tool are left alone.
#   bash scripts/dev-service.sh [--walk [--replays N]] [tool arguments...]
# With --walk the service's page goes through those steps by itself; with --replays N it then
# plays the posted clip back N times, the screen and the selfie in turn (a stand-in camera
# sender is started and the selfie turned on for that). Every other argument goes to the tool
# (--minimized, a velquist:// link).
set -euo pipefail

service_args=()
tool_args=()
replays=""
while [ $# -gt 0 ]; do
  case "$1" in
    --walk) service_args+=(--walk) ;;
    --replays) replays="$2"; service_args+=(--replays "$2"); shift ;;
    *) tool_args+=("$1") ;;
  esac
  shift
done

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default --target velquist velquist_dev_service fake_vrchat_window \
  fake_spout_sender
build="$root/build"
programs="$build/tests/support/programs"

work="$(mktemp -d "${TMPDIR:-/tmp}/velquist-dev.XXXXXX")"
pids=()
cleanup() {
  exec 3>&- || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/vrchat-logs" "$work/config/jp.tennabrook.velquist" "$work/data"
mkdir -m 0700 "$work/run"

# The service serves until its standard input closes.
mkfifo "$work/service-in"
"$programs/velquist_dev_service" "$work/vrchat-logs" "${service_args[@]}" <"$work/service-in" \
  >"$work/service-url" &
pids+=($!)
exec 3>"$work/service-in"
for _ in $(seq 100); do [ -s "$work/service-url" ] && break; sleep 0.1; done
url="$(head -n 1 "$work/service-url")"
echo "development service: $url/desktop/"
# Each clip the service receives is shown here as one "clip: ..." line, each step of a walk as
# one "walk: ..." line.
tail -n +2 -f "$work/service-url" &
pids+=($!)

cp "$programs/fake_vrchat_window" "$work/VRChat.exe"
"$work/VRChat.exe" --close-after 86400 >/dev/null &
pids+=($!)

# The replays play a selfie too: a stand-in of the user camera's sender, under the names the
# tool looks for.
selfie=false
if [ -n "$replays" ]; then
  "$programs/fake_spout_sender" --size 640x360 >/dev/null &
  pids+=($!)
  selfie=true
fi

# The clip waits on the page for its "post" button instead of going out at once.
cat >"$work/config/jp.tennabrook.velquist/settings.json" <<JSON
{"server_url": "$url", "onboarded": true, "auto_post": false, "log_dir": "$work/vrchat-logs",
 "selfie": $selfie}
JSON

XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" \
  "$build/app/shell/velquist" "${tool_args[@]}"
