#!/usr/bin/env bash
# Runs a command inside an already started D-Bus session (dbus-run-session) after starting
# the desktop services the gui tests use for real: an unlocked gnome-keyring for the Secret
# Service and a notification server. Both end with the session.
set -uo pipefail

echo test-keyring-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
for d in /usr/lib/notification-daemon/notification-daemon /usr/libexec/notification-daemon; do
  if [ -x "$d" ]; then "$d" >/dev/null 2>&1 & break; fi
done
# Give both a moment to claim their bus names.
for _ in $(seq 50); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null \
       | grep -q true; then break; fi
  sleep 0.1
done
"$@"
status=$?
kill $(jobs -p) 2>/dev/null
exit $status
