#!/usr/bin/python3
"""The test's own X screen, as a user's desktop changes it.
Usage:
  screen.py backdrop RRGGBB      shows a window of that colour over the whole screen, under the
                                 windows mapped after it; prints "ready" once it is drawn and
                                 stays until it is ended
  screen.py resize WIDTH HEIGHT  sets the screen and its one monitor to this size (RandR), as
                                 a changed display setting does; Xvfb allows sizes up to the
                                 one it was started with
  screen.py pixels X Y [X Y ...] prints the colour the screen shows at each point, RRGGBB"""
import ctypes
import ctypes.util
import sys

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XSetCloseDownMode.argtypes = [ctypes.c_void_p, ctypes.c_int]
RETAIN_PERMANENT = 1


# Not the root window's background: Xvfb does not paint it.
def backdrop(colour):
    import gi

    gi.require_version("Gdk", "3.0")
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gdk, GLib, Gtk  # noqa: E402

    window = Gtk.Window()
    window.set_decorated(False)
    window.set_accept_focus(False)
    window.set_focus_on_map(False)
    root = Gdk.get_default_root_window()
    window.move(0, 0)
    window.set_default_size(root.get_width(), root.get_height())
    style = Gtk.CssProvider()
    style.load_from_data(f"window {{ background: #{colour}; }}".encode())
    window.get_style_context().add_provider(style, Gtk.STYLE_PROVIDER_PRIORITY_USER)

    def drawn(*_):
        print("ready", flush=True)
        return GLib.SOURCE_REMOVE

    window.connect("map-event", lambda *_: GLib.idle_add(drawn) and False)
    window.show_all()
    Gtk.main()


class ModeInfo(ctypes.Structure):
    _fields_ = [("id", ctypes.c_ulong), ("width", ctypes.c_uint), ("height", ctypes.c_uint),
                ("dotClock", ctypes.c_ulong), ("hSyncStart", ctypes.c_uint), ("hSyncEnd", ctypes.c_uint),
                ("hTotal", ctypes.c_uint), ("hSkew", ctypes.c_uint), ("vSyncStart", ctypes.c_uint),
                ("vSyncEnd", ctypes.c_uint), ("vTotal", ctypes.c_uint), ("name", ctypes.c_char_p),
                ("nameLength", ctypes.c_uint), ("modeFlags", ctypes.c_ulong)]


class ScreenResources(ctypes.Structure):
    _fields_ = [("timestamp", ctypes.c_ulong), ("configTimestamp", ctypes.c_ulong),
                ("ncrtc", ctypes.c_int), ("crtcs", ctypes.POINTER(ctypes.c_ulong)),
                ("noutput", ctypes.c_int), ("outputs", ctypes.POINTER(ctypes.c_ulong)),
                ("nmode", ctypes.c_int), ("modes", ctypes.POINTER(ModeInfo))]


class CrtcInfo(ctypes.Structure):
    _fields_ = [("timestamp", ctypes.c_ulong), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_uint), ("height", ctypes.c_uint)]


def resize(display, root, width, height):
    xrandr = ctypes.CDLL(ctypes.util.find_library("Xrandr"))
    xrandr.XRRGetScreenResources.restype = ctypes.POINTER(ScreenResources)
    xrandr.XRRGetScreenResources.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xrandr.XRRCreateMode.restype = ctypes.c_ulong
    xrandr.XRRCreateMode.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ModeInfo)]
    xrandr.XRRAddOutputMode.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    xrandr.XRRSetCrtcConfig.restype = ctypes.c_int
    xrandr.XRRSetCrtcConfig.argtypes = [ctypes.c_void_p, ctypes.POINTER(ScreenResources), ctypes.c_ulong,
                                        ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_ulong,
                                        ctypes.c_ushort, ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    xrandr.XRRSetScreenSize.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                        ctypes.c_int, ctypes.c_int]
    resources = xrandr.XRRGetScreenResources(display, root)
    if not resources or resources.contents.ncrtc < 1 or resources.contents.noutput < 1:
        sys.exit("the screen has no monitor to resize")
    # The mode lives as long as the server: a mode made by a client goes when it disconnects,
    # and the monitor would fall back to its first size.
    x11.XSetCloseDownMode(display, RETAIN_PERMANENT)
    output = resources.contents.outputs[0]
    known = [resources.contents.modes[i] for i in range(resources.contents.nmode)]
    mode = next((m.id for m in known if (m.width, m.height) == (width, height)), None)
    if mode is None:
        name = f"{width}x{height}".encode()
        info = ModeInfo(0, width, height, width * height * 60, width, width, width, 0, height,
                        height, height, name, len(name), 0)
        mode = xrandr.XRRCreateMode(display, root, ctypes.byref(info))
        xrandr.XRRAddOutputMode(display, output, mode)
    xrandr.XRRGetCrtcInfo.restype = ctypes.POINTER(CrtcInfo)
    xrandr.XRRGetCrtcInfo.argtypes = [ctypes.c_void_p, ctypes.POINTER(ScreenResources), ctypes.c_ulong]
    crtc = resources.contents.crtcs[0]
    now = xrandr.XRRGetCrtcInfo(display, resources, crtc).contents

    def screen_size(w, h):
        xrandr.XRRSetScreenSize(display, root, w, h, w * 254 // 960, h * 254 // 960)

    # The monitor must fit the screen at every step: the screen grows first and shrinks last.
    screen_size(max(width, now.width), max(height, now.height))
    outputs = (ctypes.c_ulong * 1)(output)
    RR_ROTATE_0 = 1
    if xrandr.XRRSetCrtcConfig(display, resources, crtc, 0, 0, 0, mode, RR_ROTATE_0, outputs, 1) != 0:
        sys.exit("the monitor refused the size")
    screen_size(width, height)


def pixels(points):
    import gi

    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk  # noqa: E402

    root = Gdk.get_default_root_window()
    for x, y in points:
        pixbuf = Gdk.pixbuf_get_from_window(root, x, y, 1, 1)
        if pixbuf is None:
            sys.exit(f"nothing on the screen at {x},{y}")
        print(pixbuf.get_pixels()[:3].hex())


command, args = sys.argv[1], sys.argv[2:]
if command == "backdrop":
    backdrop(args[0])
    sys.exit(0)
if command == "pixels":
    values = [int(v) for v in args]
    pixels(list(zip(values[0::2], values[1::2])))
    sys.exit(0)
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
root = x11.XDefaultRootWindow(display)
if command == "resize":
    resize(display, root, int(args[0]), int(args[1]))
else:
    sys.exit(f"unknown command {command}")
x11.XSync(display, 0)
