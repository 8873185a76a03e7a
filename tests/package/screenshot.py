"""Writes the rectangle X Y WIDTH HEIGHT of $DISPLAY's screen to a PNG: check-clean-install's picture of
Corvex in the clean root. Usage: screenshot.py PNG X Y WIDTH HEIGHT"""

import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402  (after the version is chosen)

path = sys.argv[1]
x, y, width, height = (int(value) for value in sys.argv[2:6])
# GDK reads the root window: this process holds no window of its own.
pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
if pixbuf is None:
    sys.exit("screenshot: the screen could not be read")
pixbuf.savev(path, "png", [], [])
