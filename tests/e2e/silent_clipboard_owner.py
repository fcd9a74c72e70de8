#!/usr/bin/env python3
"""Takes the CLIPBOARD selection and never answers a request for it, like a hung program.
Prints "owner" once it owns the selection, then waits until its standard input closes."""
import ctypes
import ctypes.util
import sys

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x11.XGetSelectionOwner.restype = ctypes.c_ulong
x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

dpy = x11.XOpenDisplay(None)
if not dpy:
    sys.exit("no display")
window = x11.XCreateSimpleWindow(dpy, x11.XDefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0)
clipboard = x11.XInternAtom(dpy, b"CLIPBOARD", 0)
x11.XSetSelectionOwner(dpy, clipboard, window, 0)
x11.XSync(dpy, 0)
if x11.XGetSelectionOwner(dpy, clipboard) != window:
    sys.exit("could not take CLIPBOARD")
print("owner", flush=True)
# The connection stays open and its events unread: every SelectionRequest goes unanswered.
sys.stdin.read()
