#!/usr/bin/python3
# A small window at (x, y) that offers the given files as a drag source, the way a file manager
# does; the library's app test drags from it onto the application window.
# Usage: library-drag-source.py X Y FILE...
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

x, y = int(sys.argv[1]), int(sys.argv[2])
uris = [GLib.filename_to_uri(p, None) for p in sys.argv[3:]]

win = Gtk.Window(title="drag source")
win.set_decorated(False)
win.set_default_size(160, 160)
win.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="files"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()


def on_get(_widget, _context, data, _info, _time):
    data.set_uris(uris)


def on_end(_widget, _context):
    print("dropped", flush=True)
    GLib.timeout_add(300, Gtk.main_quit)


def on_mapped(*_args):
    GLib.timeout_add(200, lambda: print("ready", flush=True) and False)


box.connect("drag-data-get", on_get)
box.connect("drag-end", on_end)
win.connect("map-event", on_mapped)
win.connect("destroy", Gtk.main_quit)
GLib.timeout_add_seconds(60, Gtk.main_quit)  # never outlive the test
win.show_all()
Gtk.main()
