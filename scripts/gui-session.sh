#!/usr/bin/env bash
# Runs a command inside an already started D-Bus session (dbus-run-session) after starting
# the desktop services the gui tests use for real: an unlocked gnome-keyring for the Secret
# Service and a notification server. Both end with the session.
set -uo pipefail

echo test-keyring-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
for d in /usr/lib/notification-daemon/notification-daemon /usr/libexec/notification-daemon; do
  if [ -x "$d" ]; then "$d" >/dev/null 2>&1 & break; fi
done
# The tests start once both answer on the bus (a busy machine can take seconds); the ceiling is
# the tests' own for one wait (tests/support/gui_wait.h). Waiting asks the bus only, so it
# starts no second keyring on demand.
for name in org.freedesktop.secrets org.freedesktop.Notifications; do
  gdbus wait --session --timeout 60 "$name" ||
    echo "gui-session: $name did not come on the bus" >&2
done
"$@"
status=$?
kill $(jobs -p) 2>/dev/null
exit $status
