#!/usr/bin/env python3
"""Prints the keys that the X server holds as pressed, by their first keysym's name, one per line."""
import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char * 32]
x11.XkbKeycodeToKeysym.restype = ctypes.c_ulong
x11.XkbKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.c_int]
x11.XKeysymToString.restype = ctypes.c_char_p
x11.XKeysymToString.argtypes = [ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
keys = (ctypes.c_char * 32)()
x11.XQueryKeymap(display, keys)
for byte, bits in enumerate(keys.raw):
    for bit in range(8):
        if bits >> bit & 1:
            name = x11.XKeysymToString(x11.XkbKeycodeToKeysym(display, byte * 8 + bit, 0, 0))
            print(name.decode() if name else byte * 8 + bit)
