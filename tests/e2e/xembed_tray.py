#!/usr/bin/env python3
"""A system tray as an X panel has one: owns _NET_SYSTEM_TRAY_S0, announces itself with
MANAGER and docks every icon that asks. Prints "ready" once it owns the selection and
"docked" for each icon it has embedded."""
import ctypes
import ctypes.util
import sys

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
ulong, long_, int_, vp = ctypes.c_ulong, ctypes.c_long, ctypes.c_int, ctypes.c_void_p
x11.XOpenDisplay.restype = vp
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ulong
x11.XDefaultRootWindow.argtypes = [vp]
x11.XCreateSimpleWindow.restype = ulong
x11.XCreateSimpleWindow.argtypes = [vp, ulong, int_, int_, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ulong, ulong]
x11.XInternAtom.restype = ulong
x11.XInternAtom.argtypes = [vp, ctypes.c_char_p, int_]
x11.XSetSelectionOwner.argtypes = [vp, ulong, ulong, ulong]
x11.XGetSelectionOwner.restype = ulong
x11.XGetSelectionOwner.argtypes = [vp, ulong]
x11.XMapWindow.argtypes = [vp, ulong]
x11.XMapRaised.argtypes = [vp, ulong]
x11.XReparentWindow.argtypes = [vp, ulong, ulong, int_, int_]
x11.XResizeWindow.argtypes = [vp, ulong, ctypes.c_uint, ctypes.c_uint]
x11.XSelectInput.argtypes = [vp, ulong, long_]
x11.XSendEvent.argtypes = [vp, ulong, int_, long_, vp]
x11.XNextEvent.argtypes = [vp, vp]
x11.XSync.argtypes = [vp, int_]
x11.XFlush.argtypes = [vp]

ClientMessage = 33
StructureNotifyMask = 1 << 17
SubstructureNotifyMask = 1 << 19


class ClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", int_), ("serial", ulong), ("send_event", int_), ("display", vp), ("window", ulong),
                ("message_type", ulong), ("format", int_), ("data", long_ * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", int_), ("xclient", ClientMessageEvent), ("pad", long_ * 24)]


def client_message(window, message_type, data):
    e = XEvent()
    e.xclient.type = ClientMessage
    e.xclient.window = window
    e.xclient.message_type = message_type
    e.xclient.format = 32
    for i, value in enumerate(data):
        e.xclient.data[i] = value
    return e


dpy = x11.XOpenDisplay(None)
if not dpy:
    sys.exit("no display")
root = x11.XDefaultRootWindow(dpy)
selection = x11.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S0", 0)
opcode = x11.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_OPCODE", 0)
xembed = x11.XInternAtom(dpy, b"_XEMBED", 0)
tray = x11.XCreateSimpleWindow(dpy, root, 0, 0, 64, 64, 0, 0, 0)
x11.XSelectInput(dpy, tray, SubstructureNotifyMask)
x11.XMapWindow(dpy, tray)
x11.XSetSelectionOwner(dpy, selection, tray, 0)
x11.XSync(dpy, 0)
if x11.XGetSelectionOwner(dpy, selection) != tray:
    sys.exit("another system tray runs")
manager = client_message(root, x11.XInternAtom(dpy, b"MANAGER", 0), [0, selection, tray])
x11.XSendEvent(dpy, root, 0, StructureNotifyMask, ctypes.byref(manager))
x11.XFlush(dpy)
print("ready", flush=True)

event = XEvent()
while True:
    x11.XNextEvent(dpy, ctypes.byref(event))
    m = event.xclient
    if event.type == ClientMessage and m.message_type == opcode and m.data[1] == 0:  # SYSTEM_TRAY_REQUEST_DOCK
        icon = m.data[2]
        x11.XReparentWindow(dpy, icon, tray, 0, 0)
        x11.XResizeWindow(dpy, icon, 64, 64)
        x11.XMapRaised(dpy, icon)
        notify = client_message(icon, xembed, [0, 0, 0, tray, 0])  # XEMBED_EMBEDDED_NOTIFY
        x11.XSendEvent(dpy, icon, 0, 0, ctypes.byref(notify))
        x11.XFlush(dpy)
        print("docked", flush=True)
