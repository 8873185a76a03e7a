#!/usr/bin/python3
"""A stand-in for logind on a private system bus: the Manager's Inhibit and PrepareForSleep, and a test
interface that lists the locks taken (open or closed), forgets them, and emits PrepareForSleep on demand.

Inhibit returns the write end of a pipe, as logind returns one of a FIFO; the lock counts as closed once
every copy of that end is closed, which the read end sees as its end of file."""

import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.login1.Manager"
TEST = "org.corvex.test.FakeLogind"


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")
        self.locks = []  # [what, who, why, mode, open]

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read_end, write_end = os.pipe()
        lock = [str(what), str(who), str(why), str(mode), True]
        self.locks.append(lock)

        def closed(fd, condition):
            lock[4] = False
            os.close(fd)
            return False

        GLib.io_add_watch(read_end, GLib.IO_IN | GLib.IO_HUP, closed)
        handed = dbus.types.UnixFd(write_end)
        os.close(write_end)  # the reply carries its own copy
        return handed

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, start):
        pass

    @dbus.service.method(TEST, in_signature="", out_signature="a(ssssb)")
    def Locks(self):
        return [tuple(lock) for lock in self.locks]

    @dbus.service.method(TEST, in_signature="", out_signature="")
    def Forget(self):
        self.locks = []

    @dbus.service.method(TEST, in_signature="b", out_signature="")
    def EmitPrepareForSleep(self, start):
        self.PrepareForSleep(start)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    manager = Manager(bus)
    name = dbus.service.BusName("org.freedesktop.login1", bus)
    print("fakelogind: ready", flush=True)
    GLib.MainLoop().run()
    del manager, name


if __name__ == "__main__":
    sys.exit(main())
