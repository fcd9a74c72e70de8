#!/usr/bin/python3
"""The session bus's accessibility bus launcher, hung: it owns org.a11y.Bus and takes every
call without ever answering. Prints "ready" once it owns the name, "lost" if it cannot."""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.a11y.Bus">
    <method name="GetAddress"><arg name="address" type="s" direction="out"/></method>
  </interface>
</node>
"""
held = []


def method_call(connection, sender, path, interface, method, params, invocation):
    held.append(invocation)  # never returned


def bus_acquired(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object("/org/a11y/bus", info, method_call, None, None)


def acquired(connection, name):
    print("ready", flush=True)


def lost(connection, name):
    print("lost", flush=True)
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, "org.a11y.Bus", Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                 bus_acquired, acquired, lost)
GLib.MainLoop().run()
