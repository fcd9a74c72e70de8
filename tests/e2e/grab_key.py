#!/usr/bin/env python3
"""Holds a passive key grab on the root window, as another program's shortcut would.

Usage: grab_key.py KEYSYM MODIFIERS...   (modifiers: ctrl shift alt super)
Prints "grabbed" once the server has it and keeps it until its standard input closes.
With --probe first, only tells whether the key is free: exits 0 if the grab could be had
(and lets it go at once), 1 if another client holds it.
"""
import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                         ctypes.c_int, ctypes.c_int, ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

MASKS = {"shift": 1, "ctrl": 4, "alt": 8, "super": 64}
LOCKS = (0, 2, 16, 18)  # none, Caps Lock, Num Lock, both

probe = sys.argv[1] == "--probe"
if probe:
    del sys.argv[1]
ERRORS = []
HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
on_error = HANDLER(lambda _display, _event: ERRORS.append(1) or 0)
x11.XSetErrorHandler.argtypes = [HANDLER]
x11.XSetErrorHandler(on_error)

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
keycode = x11.XKeysymToKeycode(display, x11.XStringToKeysym(sys.argv[1].encode()))
if not keycode:
    sys.exit("no key for " + sys.argv[1])
mask = 0
for name in sys.argv[2:]:
    mask |= MASKS[name]
root = x11.XDefaultRootWindow(display)
for lock in LOCKS:
    x11.XGrabKey(display, keycode, mask | lock, root, 0, 1, 1)
x11.XSync(display, 0)
if probe:
    sys.exit(1 if ERRORS else 0)  # closing the display lets the grab go
print("grabbed", flush=True)
sys.stdin.read()
