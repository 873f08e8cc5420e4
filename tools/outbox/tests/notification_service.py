"""A stand-in for the desktop's notification service, run with
/usr/bin/python3 (the interpreter that sees Debian's python3-gi) on the
session bus that DBUS_SESSION_BUS_ADDRESS names. It owns
org.freedesktop.Notifications, appends each Notify call it receives to
RECORD as one JSON object a line, and prints "ready" once the name is its.
With --hang it records a call and never answers it."""

import argparse
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("record")
    parser.add_argument("--hang", action="store_true")
    args = parser.parse_args()
    unanswered = []
    shown = [0]

    def call(connection, sender, path, interface, method, parameters, invocation):
        if method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = parameters.unpack()
            with open(args.record, "a") as record:
                record.write(json.dumps({"app": app, "replaces": replaces, "summary": summary, "body": body,
                                         "actions": actions, "hints": hints, "timeout": timeout}) + "\n")
            if args.hang:
                unanswered.append(invocation)
                return
            shown[0] += 1
            invocation.return_value(GLib.Variant("(u)", (shown[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "sendwick tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], call, None, None)

    def acquired(connection, name):
        print("ready", flush=True)

    def lost(connection, name):
        sys.exit(1)

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE, acquired, lost)
    GLib.MainLoop().run()


main()
