#!/usr/bin/python3
"""Writes what the X server shows in a rectangle of the screen as PNG to standard output.
Usage: capture_window.py X Y WIDTH HEIGHT. WebKit cannot snapshot a page that paints without
its compositor, so pictures of the windows are taken from the screen."""
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

x, y, width, height = (int(v) for v in sys.argv[1:5])
root = Gdk.get_default_root_window()
pixbuf = Gdk.pixbuf_get_from_window(root, x, y, width, height)
if pixbuf is None:
    sys.exit("nothing to capture at that rectangle")
ok, data = pixbuf.save_to_bufferv("png", [], [])
if not ok:
    sys.exit("the picture could not be encoded")
sys.stdout.buffer.write(data)
