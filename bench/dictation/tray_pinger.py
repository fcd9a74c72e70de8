#!/usr/bin/python3
"""Reads every property of the program's tray item over the session bus, over and over,
timing each read: the program answers it on its main loop, so the longest wait is the
longest the main loop was held. Usage: tray_pinger.py <bus name>. Each line "mark" on
standard input prints the longest wait in ms since the previous mark (when that read was sent, in
seconds of the monotonic clock, how many reads were answered, and the longest wait for the bus daemon's own answer as the reference) as JSON, then starts afresh; the end of the input ends the program."""
import json
import sys
import threading
import time

from gi.repository import Gio, GLib

name = sys.argv[1]
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
lock = threading.Lock()
longest = 0.0
longest_at = 0.0
answered = 0
# The bus daemon's own answers, read in turn: what the machine and the bus alone cost a read.
bus_longest = 0.0


def ping():
    global longest, longest_at, answered, bus_longest
    while True:
        sent = time.monotonic()
        try:
            bus.call_sync(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), None,
                          Gio.DBusCallFlags.NO_AUTO_START, 120000, None)
            waited = (time.monotonic() - sent) * 1000
            with lock:
                if waited > longest:
                    longest, longest_at = waited, sent
                answered += 1
        except GLib.Error:
            pass  # not on the bus yet
        time.sleep(0.005)
        sent = time.monotonic()
        bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                      None, None, Gio.DBusCallFlags.NONE, 120000, None)
        with lock:
            bus_longest = max(bus_longest, (time.monotonic() - sent) * 1000)
        time.sleep(0.005)


threading.Thread(target=ping, daemon=True).start()
print("ready", flush=True)
for line in sys.stdin:
    if line.strip() == "mark":
        with lock:
            print(json.dumps({"longest_ms": round(longest, 1), "answered": answered,
                              "bus_longest_ms": round(bus_longest, 1),
                              "longest_at_s": longest_at}), flush=True)
            longest = 0.0
            longest_at = 0.0
            answered = 0
            bus_longest = 0.0
