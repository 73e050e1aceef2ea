#!/usr/bin/python3
# A stand-in tray host on the session bus: it owns org.kde.StatusNotifierWatcher, takes the
# first item that registers (only from the process whose id is given as its argument, when one
# is: other programs on the bus are then ignored), and on commands from its standard input
# reads the item and its menu (com.canonical.dbusmenu) or clicks it. Every answer is one JSON line on its output:
#   start:            {"ready": true} once the watcher's name is owned
#   an item registers {"registered": "<bus name><path>"}
#   "layout"          {"title", "status", "icon", "theme_path", "items": [{"label", "visible"}]}
#   "click LABEL"     {"clicked": LABEL}  (the item's "clicked" event, sent)
#   "secondary"       {"secondary": true} (the middle click)
# The item's menu is put on the bus apart from the item, once the program's main loop gets to
# it: "layout" and "click" wait until the menu answers (or the tests' ceiling passes), as a
# desktop's host waits for it before showing the menu. Commands are answered in order.
import collections
import json
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

owner = int(sys.argv[1]) if len(sys.argv) > 1 else None
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
item = None


def say(value):
    print(json.dumps(value, ensure_ascii=False), flush=True)


class Watcher(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, "/StatusNotifierWatcher")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        global item
        daemon = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                "org.freedesktop.DBus")
        if item is None and (owner is None or
                             int(daemon.GetConnectionUnixProcessID(sender)) == owner):
            path = service if service.startswith("/") else "/StatusNotifierItem"
            item = (sender if service.startswith("/") else service, path)
            GLib.idle_add(lambda: say({"registered": item[0] + item[1]}) and False)
        self.StatusNotifierItemRegistered(service)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    def properties(self):
        items = [item[0] + item[1]] if item else []
        return {"RegisteredStatusNotifierItems": dbus.Array(items, signature="s"),
                "IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0)}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()


def layout():
    proxy = bus.get_object(item[0], item[1])
    props = dbus.Interface(proxy, dbus.PROPERTIES_IFACE)
    menu_path = props.Get(ITEM, "Menu")
    menu = dbus.Interface(bus.get_object(item[0], menu_path), MENU)
    _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    items = []
    for child in children:
        child_id, child_props, _ = child
        items.append({"id": int(child_id), "label": str(child_props.get("label", "")),
                      "visible": bool(child_props.get("visible", True))})
    return {"title": str(props.Get(ITEM, "Title")), "status": str(props.Get(ITEM, "Status")),
            "icon": str(props.Get(ITEM, "IconName")),
            "theme_path": str(props.Get(ITEM, "IconThemePath")), "items": items}, menu


# The tests' one ceiling for a wait on a loaded machine (tests/support/gui_wait.h).
PATIENCE_S = 60
# The menu not (yet) on the bus, as GDBus answers for an object or interface it does not have.
MENU_ABSENT = ("org.freedesktop.DBus.Error.UnknownObject",
               "org.freedesktop.DBus.Error.UnknownMethod")
commands = collections.deque()
busy = False


def run(command):
    if command == "layout":
        say(layout()[0])
    elif command.startswith("click "):
        label = command[len("click "):]
        found, menu = layout()
        chosen = [i for i in found["items"] if i["label"] == label]
        # Not waited for: an item such as "quit" may end the program before it replies.
        menu.Event(chosen[0]["id"], "clicked", dbus.String("", variant_level=1),
                   dbus.UInt32(0), ignore_reply=True)
        say({"clicked": label})
    elif command == "secondary":
        dbus.Interface(bus.get_object(item[0], item[1]), ITEM).SecondaryActivate(0, 0)
        say({"secondary": True})


def next_command():
    global busy
    busy = bool(commands)
    if busy:
        attempt(commands.popleft(), time.monotonic() + PATIENCE_S)
    return False


def attempt(command, deadline):
    try:
        run(command)
    except dbus.exceptions.DBusException as error:
        if error.get_dbus_name() in MENU_ABSENT and time.monotonic() < deadline:
            GLib.timeout_add(20, lambda: attempt(command, deadline) and False)
            return False
        say({"error": str(error)})  # the test reads the failure instead of waiting for its own
    except Exception as error:
        say({"error": str(error)})
    GLib.idle_add(next_command)
    return False


def on_command(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    commands.append(line.rstrip("\n"))
    if not busy:
        next_command()
    return True


watcher = Watcher()
name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
say({"ready": True})
loop = GLib.MainLoop()
loop.run()
