#!/usr/bin/env python3
"""Prints how many rectangles make up an X window's input shape (0: the mouse passes
through it). Usage: input_shape.py WINDOW_ID [--bounding]; with --bounding the window's
bounding shape instead (what of it shows on the screen), or "unshaped" when it has none."""
import ctypes
import ctypes.util
import sys

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
xext = ctypes.CDLL(ctypes.util.find_library("Xext"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XFree.argtypes = [ctypes.c_void_p]
xext.XShapeGetRectangles.restype = ctypes.c_void_p
xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
Int, UInt = ctypes.c_int, ctypes.c_uint
xext.XShapeQueryExtents.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [
    ctypes.POINTER(t) for t in (Int, Int, Int, UInt, UInt, Int, Int, Int, UInt, UInt)]
SHAPE_BOUNDING = 0
SHAPE_INPUT = 2

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open display")
window = int(sys.argv[1], 0)
bounding = "--bounding" in sys.argv[2:]
if bounding:
    values = [Int(), Int(), Int(), UInt(), UInt(), Int(), Int(), Int(), UInt(), UInt()]
    xext.XShapeQueryExtents(display, window, *[ctypes.byref(v) for v in values])
    if not values[0].value:
        print("unshaped")
        sys.exit(0)
count = ctypes.c_int(0)
ordering = ctypes.c_int(0)
rects = xext.XShapeGetRectangles(display, window, SHAPE_BOUNDING if bounding else SHAPE_INPUT,
                                 ctypes.byref(count), ctypes.byref(ordering))
if rects:
    x11.XFree(rects)
print(count.value)
