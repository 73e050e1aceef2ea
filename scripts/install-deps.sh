#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: when everything is already installed it returns without touching apt.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-format git
  # fuzz targets: clang with libFuzzer and the sanitizer runtimes
  clang-16 libclang-rt-16-dev libfuzzer-16-dev
  # tests
  libgtest-dev libgmock-dev libcpp-httplib-dev
  xvfb xauth dbus dbus-x11 gnome-keyring notification-daemon ffmpeg
  python3 python3-dbus python3-gi
  # a real time zone with a clock change, for the log's local time stamps
  tzdata
  # the soak bench's heap profile of the program (its --wrapper)
  heaptrack
  # desktop integration: the install's handler cache and check, GLib's view of the handlers
  # (gio), redrawing the icons
  desktop-file-utils xdg-utils libglib2.0-bin librsvg2-bin
  # the Debian package: CPack's shlibdeps reads the program with file and dpkg-shlibdeps,
  # lintian checks it, mmdebstrap makes the clean Debian 12 root it is installed into
  file dpkg-dev lintian mmdebstrap debian-archive-keyring
  # libraries
  nlohmann-json3-dev libfmt-dev libidn2-dev libcurl4-openssl-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev libstb-dev
  libxcb1-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-shm0-dev libxcb-xfixes0-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libx264-dev
  libsecret-1-dev libtbb-dev
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libayatana-appindicator3-dev
  libgstreamer1.0-dev
  # the web view's H.264 decoder, without which the page cannot replay the clips: WebKit plays
  # video through GStreamer, whose "base" and "good" plugins decode no H.264, and Debian's
  # WebKit only recommends a decoder. gstreamer1.0-libav (LGPL) decodes with the FFmpeg
  # libraries the recorder links already, so it brings no codec or licence of its own (the
  # openh264 decoder that gstreamer1.0-plugins-bad can bring is not what decodes the clips)
  gstreamer1.0-libav
  # the web view's subtitle encoder (webvttenc): without it every <video> of a page makes a
  # web process print a warning to the journal
  gstreamer1.0-plugins-bad
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
