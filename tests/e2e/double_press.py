#!/usr/bin/env python3
"""Strikes Ctrl+Shift+Space twice, the second stroke GAP_MS after the first by the X server's
own clock: every event goes out in one flush, and XTest's delay makes the server wait before
the second stroke, so a busy machine cannot stretch the gap the way a sleeping client can.
Usage: double_press.py GAP_MS"""
import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

gap = int(sys.argv[1])
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
keys = [x11.XKeysymToKeycode(display, x11.XStringToKeysym(name)) for name in (b"Control_L", b"Shift_L", b"space")]
for stroke in range(2):
    for i, key in enumerate(keys):
        xtst.XTestFakeKeyEvent(display, key, 1, gap if stroke == 1 and i == 0 else 0)
    for key in reversed(keys):
        xtst.XTestFakeKeyEvent(display, key, 0, 0)
x11.XSync(display, 0)
