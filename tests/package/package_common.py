"""What the package checks share: reading the .deb and comparing icon pixels."""
import subprocess

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

ID = "com.murvik.murvik"


def control_field(deb, field):
    r = subprocess.run(["dpkg-deb", "--field", deb, field], capture_output=True, text=True, check=True)
    return r.stdout.rstrip("\n")


def unpack(deb, folder):
    subprocess.run(["dpkg-deb", "--extract", deb, folder], check=True)


def load_rgba(path):
    """(width, height, bytes of straight-alpha RGBA rows)"""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    if not pixbuf.get_has_alpha():
        pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    rows = b"".join(data[y * stride:y * stride + width * 4] for y in range(height))
    return width, height, rows


def compare_icons(got, want, size):
    """None when the two RGBA images show the same picture at SIZE within anti-aliasing's
    differences, else what differs. Colours are compared premultiplied, so the colour of a
    transparent pixel does not count."""
    (gw, gh, g), (ww, wh, w) = got, want
    if (gw, gh) != (size, size) or (ww, wh) != (size, size):
        return f"sizes {gw}x{gh} and {ww}x{wh}, expected {size}x{size}"
    total, far = 0, 0
    for i in range(0, len(g), 4):
        ga, wa = g[i + 3], w[i + 3]
        diffs = [abs(g[i + c] * ga - w[i + c] * wa) // 255 for c in range(3)] + [abs(ga - wa)]
        total += sum(diffs)
        if max(diffs) > 64:
            far += 1
    mean = total / (size * size * 4)
    # An edge pixel may differ a lot; a different picture differs in many pixels.
    if mean > 3 or far > size * size // 50:
        return f"mean difference {mean:.2f} of 255, {far} of {size * size} pixels far apart"
    return None
