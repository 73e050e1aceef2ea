# A Secret Service that takes the bus name and never answers: what a keyring stuck waiting on
# an unlock prompt looks like to its callers. Usage: silent_secret_service.py <bus address>
import sys
import time

import dbus

bus = dbus.bus.BusConnection(sys.argv[1])
bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
print("ready", flush=True)
# No main loop: calls to the name queue up unanswered until the process is killed.
while True:
    time.sleep(3600)
