#!/usr/bin/python3
"""Prints the X ids of the top-level windows of process PID titled TITLE, one a line.
Usage: find_windows.py PID TITLE [--visible]; TITLE "*" takes any title. Unlike xdotool's search, a window of another
program that goes away while the tree is read is skipped, not an error that ends the search
with nothing found (the tests share one X server)."""
import ctypes
import ctypes.util
import sys

pid, title = int(sys.argv[1]), sys.argv[2].encode()
visible_only = "--visible" in sys.argv[3:]

x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
Window = ctypes.c_ulong
Atom = ctypes.c_ulong
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = Window
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = Atom
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                         ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int,
                                 Atom, ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_void_p)]
x.XFree.argtypes = [ctypes.c_void_p]


class Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Attributes)]

# Errors about windows gone meanwhile are expected: ignored, the call then reports failure.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
x.XSetErrorHandler(ERROR_HANDLER)

display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")


def prop(window, name, kind):
    actual, fmt, count, after, data = Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if x.XGetWindowProperty(display, window, x.XInternAtom(display, name, 0), 0, 1024, 0,
                            x.XInternAtom(display, kind, 0), ctypes.byref(actual), ctypes.byref(fmt),
                            ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0 or not data:
        return None
    try:
        if fmt.value == 32:
            return ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[0] if count.value else None
        return ctypes.string_at(data, count.value)
    finally:
        x.XFree(data)


root_ret, parent_ret, children, n = Window(), Window(), ctypes.POINTER(Window)(), ctypes.c_uint()
if not x.XQueryTree(display, x.XDefaultRootWindow(display), ctypes.byref(root_ret), ctypes.byref(parent_ret),
                    ctypes.byref(children), ctypes.byref(n)):
    sys.exit("cannot read the window tree")
for i in range(n.value):
    w = children[i]
    if prop(w, b"_NET_WM_PID", b"CARDINAL") != pid:
        continue
    if title != b"*" and (prop(w, b"_NET_WM_NAME", b"UTF8_STRING") or prop(w, b"WM_NAME", b"STRING")) != title:
        continue
    if visible_only:
        attrs = Attributes()
        if not x.XGetWindowAttributes(display, w, ctypes.byref(attrs)) or attrs.map_state != 2:  # IsViewable
            continue
    print(w)
