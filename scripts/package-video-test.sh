#!/usr/bin/env bash
# Run by package-root-test.sh with the package installed without its recommends: asks the web
# view installed in ROOT, in a page of its own on a private X display, whether it can play the
# tool's clips (H.264 High profile, level 3.1, in MP4). The web view decodes video through
# GStreamer, whose H.264 decoder WebKit's own package only recommends, so the package's Depends
# must bring one; canPlayType answers "" without it.
#   bash scripts/package-video-test.sh ROOT
set -euo pipefail
cd "$(dirname "$0")/.."
root=$1
type='video/mp4; codecs="avc1.64001F"'
limit=${VELQUIST_PACKAGE_START_SECONDS:-120}

work=$(mktemp -d)
inside=$(mktemp -d "$root/tmp/velquist-video.XXXXXX")
xvfb=
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work" "$inside"
}
trap cleanup EXIT

fail() {
  echo "package video test: $*" >&2
  exit 1
}

# Built here against the build machine's Debian 12 libraries, which the root has the same of.
c++ -std=c++20 -O1 -o "$inside/web-view-can-play" scripts/web-view-can-play.cpp \
  $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) ||
  fail "the web view probe did not build"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"

mkdir -p "$inside/home"
status=0
answer=$(timeout "$limit" chroot "$root" /usr/bin/env -i HOME="${inside#"$root"}/home" \
  DISPLAY=":$(cat "$work/display")" LANG=C.UTF-8 PATH=/usr/bin:/bin NO_AT_BRIDGE=1 \
  "${inside#"$root"}/web-view-can-play" "$type" 2>"$work/probe.log") || status=$?
case $status in
  0) echo "package video test: the installed web view plays the clips ($type: $answer)" ;;
  1) fail "the installed web view cannot play the clips: canPlayType('$type') answered \"\"" ;;
  *) fail "the installed web view could not be asked ($status): $(cat "$work/probe.log")" ;;
esac
