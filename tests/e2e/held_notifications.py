#!/usr/bin/python3
"""A notification server that holds every Notify call until told on standard input:
"ok N" answers call N, "fail N" answers it with an error. Prints "ready" once it owns the
name and "call N" for each call as it arrives (numbered from 1)."""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>
"""
calls = []


def say(text):
    print(text, flush=True)


def method_call(connection, sender, path, interface, method, params, invocation):
    calls.append(invocation)
    say(f"call {len(calls)}")


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object("/org/freedesktop/Notifications", info, method_call, None, None)


def on_line(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    verb, number = line.split()
    invocation = calls[int(number) - 1]
    if verb == "ok":
        invocation.return_value(GLib.Variant("(u)", (int(number),)))
    else:
        invocation.return_dbus_error("org.e2e.Held", f"answer to call {number}")
    return True


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.REPLACE,
                 on_bus, lambda *_: say("ready"), lambda *_: sys.exit("lost the name"))
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_line)
loop.run()
