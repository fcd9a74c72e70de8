#!/usr/bin/python3
"""Another program that puts its own text on the CLIPBOARD, like a clipboard tool or a
password manager clearing it.

  clipboard_grabber.py once TEXT       waits until some other program takes the clipboard,
                                        then takes it once and prints "took"
  clipboard_grabber.py each TEXT       takes the clipboard back each time some other program
                                        takes it, printing "took N" for the Nth time

Answers every request for its text, and runs until killed."""
import ctypes
import ctypes.util
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

mode, text = sys.argv[1], sys.argv[-1]
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
display = Gdk.Display.get_default()


def ours():
    return Gdk.selection_owner_get_for_display(display, Gdk.SELECTION_CLIPBOARD) is not None


def take():
    clipboard.set_text(text, -1)
    return ours()


if mode in ("once", "each"):
    # The owner as the X server has it right now, on a connection of its own (GDK's answer
    # can lag behind).
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    raw = x11.XOpenDisplay(None)
    atom = x11.XInternAtom(raw, b"CLIPBOARD", 0)

    def owner():
        return x11.XGetSelectionOwner(raw, atom)

    # Start out as the owner, so that the first change is the other program's.
    take()
    mine = owner()

    taken = 0

    def watch():
        global mine, taken
        if owner() == mine:
            return GLib.SOURCE_CONTINUE
        take()
        if mode == "once":
            print("took", flush=True)
            return GLib.SOURCE_REMOVE
        mine = owner()
        taken += 1
        print(f"took {taken}", flush=True)
        return GLib.SOURCE_CONTINUE

    GLib.timeout_add(2, watch)
    print("ready", flush=True)
else:
    sys.exit("usage: clipboard_grabber.py once TEXT | each TEXT")

Gtk.main()
