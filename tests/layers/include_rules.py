#!/usr/bin/env python3
"""Checks every #include of the tree against the layer table of the design:
a folder includes only its own files and those of the folders it may use,
reaches the display back end only through its public headers, and names a
library's headers (Qt, SQLite, xcb, Fontconfig, GMime, GLib, libcurl, libsecret) only where that
library belongs, includes a placed header only where it is decided, and a withheld header
nowhere it is withheld from. Prints one line per offending include; exit status 1 if any.

Usage: include_rules.py <project root>
"""
import pathlib
import re
import sys

# The program's folders and the platform layers, with the folders each may
# include from besides itself. The shared headers may be included by all of
# them; platform/testing holds test support, for tests only. Every other
# file under platform/ belongs to a layer, and an include of a file in the
# tree that none of these name is refused.
MESSAGING_BASE = "platform/messaging/base"
MAY_USE = {
    "app": {"ui", "res", "platform/afx"},
    "ui": {"dispatch", "res", "platform/afx"},
    # The program sees the store through its MAPI face, the tool through its
    # Outbox face; neither sees how a mail is kept on disk.
    "dispatch": {"platform/afx", "platform/core", MESSAGING_BASE, "platform/messaging/mapi"},
    "tools/outbox": {MESSAGING_BASE, "platform/messaging/outbox"},
    # The script includes the framework's own resources, as every framework
    # program's script does.
    "res": {"platform/afx/res"},
    "platform/afx": {"platform/core", "platform/shell"},
    "platform/shell": {"platform/core"},
    "platform/core": {"platform/display", "platform/digest"},
    MESSAGING_BASE: set(),
    "platform/messaging/engine": {MESSAGING_BASE, "platform/digest"},
    "platform/messaging/mapi": {MESSAGING_BASE, "platform/messaging/engine"},
    "platform/messaging/outbox": {MESSAGING_BASE, "platform/messaging/engine", "platform/digest"},
    # The store's tests, which use every room.
    "platform/messaging": set(),
    "platform/display": set(),
    "platform/digest": set(),
}
SHARED_HEADERS = {"platform/types.h", "platform/xdg_dirs.h"}
# Headers outside the layers that only the named files may include, besides
# tests: where the device lies on the machine is decided once for device
# paths and once for the store file.
PLACED_HEADERS = {
    "platform/device_root.h": {"platform/core/device_path.cpp", "platform/messaging/base/store_location.cpp"},
}
# Headers of a layer a folder may use that it still must not include: the
# tool speaks of its failures through the Outbox face (outbox_failure.h),
# never in the store's status codes.
WITHHELD_HEADERS = {
    "platform/messaging/base/mapi_status.h": {"tools/outbox"},
}
TEST_SUPPORT = "platform/testing"

# What the rest of the tree may see of the display back end: its interface,
# never the Qt or X11 side of it.
DISPLAY_INTERFACE = {"platform/display/display.h", "platform/display/image.h"}

LIBRARIES = {
    "Qt": re.compile(r"Q[A-Z]\w*(\.h)?$|Qt\w*/"),
    "SQLite": re.compile(r"sqlite3(ext)?\.h$"),
    "xcb": re.compile(r"xcb/|X11/"),
    "Fontconfig": re.compile(r"fontconfig/"),
    "GMime": re.compile(r"gmime/"),
    "GLib": re.compile(r"glib[\w-]*\.h$|glib/|gio/|gobject/"),
    "libcurl": re.compile(r"curl/"),
    "libsecret": re.compile(r"libsecret/"),
    "Nettle": re.compile(r"nettle/"),
}
# Where each library may be included. Tests and benchmarks of a folder are
# held to its library rule, not to its layer rule: they set up and observe
# from outside.
LIBRARY_HOMES = {
    "Qt": ("platform/display/", "bench/bare_qt_dialog.cpp"),  # the bare-Qt start-up baseline
    "SQLite": ("platform/messaging/engine/", "platform/messaging/tests/"),
    "xcb": ("platform/display/", "tests/e2e/harness/", "bench/window_timer.cpp"),
    "Fontconfig": ("platform/display/",),
    "GMime": ("tools/outbox/",),
    "GLib": ("tools/outbox/",),
    "libcurl": ("tools/outbox/",),
    "libsecret": ("tools/outbox/",),
    "Nettle": ("platform/digest/",),
}

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".rc"}
SKIPPED_TOP = re.compile(r"build.*|\..*")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    """The layer a root-relative path belongs to, or None outside the table."""
    for layer in sorted(MAY_USE, key=len, reverse=True):
        if path == layer or path.startswith(layer + "/"):
            return layer
    return None


def is_test_or_tool_code(path):
    parts = path.split("/")
    return "tests" in parts or parts[0] in ("tests", "bench") or path.startswith(TEST_SUPPORT + "/")


def unlisted(path):
    """Why a root-relative path the table should name is not in it, or None."""
    if path in SHARED_HEADERS or path in PLACED_HEADERS or path.startswith(TEST_SUPPORT + "/") or layer_of(path) is not None:
        return None
    return f"{path} belongs to no layer of the table"


def sources(root):
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root)
        if SKIPPED_TOP.fullmatch(relative.parts[0]) or not path.is_file():
            continue
        if path.suffix in SOURCE_SUFFIXES:
            yield relative.as_posix(), path


def quoted_target(root, including, name):
    """A quoted include as a root-relative path: from the root, as the tree
    writes them, or else next to the including file."""
    if (root / name).is_file():
        return name
    beside = (root / including).parent / name
    if beside.is_file():
        return beside.resolve().relative_to(root.resolve()).as_posix()
    return name


def check_quoted(root, path, target):
    if target in SHARED_HEADERS:
        return None
    if is_test_or_tool_code(path):
        return None
    if target in PLACED_HEADERS:
        return None if path in PLACED_HEADERS[target] else f"{target} is for {', '.join(sorted(PLACED_HEADERS[target]))} only"
    if layer_of(path) in WITHHELD_HEADERS.get(target, ()):
        return f"{layer_of(path)} may not use {target}"
    if target.startswith(TEST_SUPPORT + "/"):
        return f"{TEST_SUPPORT} is for tests only"
    if (root / target).is_file() and unlisted(target):
        return unlisted(target)
    layer, used = layer_of(path), layer_of(target)
    if layer is None or used is None or used == layer:
        return None
    if not any(target.startswith(allowed + "/") for allowed in MAY_USE[layer]):
        return f"{layer} may not use {used}"
    if used == "platform/display" and target not in DISPLAY_INTERFACE:
        return "only display.h and image.h of the display back end may be used outside it"
    return None


def check_library(path, name):
    for library, pattern in LIBRARIES.items():
        if pattern.match(name):
            if not path.startswith(LIBRARY_HOMES[library]):
                return f"{library} belongs in {', '.join(LIBRARY_HOMES[library])}"
            return None
    return None


def violations(root):
    root = pathlib.Path(root)
    found = []
    for path, file in sources(root):
        if path.startswith("platform/") and unlisted(path):
            found.append(f"{path}: {unlisted(path)}")
        with open(file, encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quote, name = match.groups()
                problem = check_library(path, name)
                if problem is None and quote == '"':
                    problem = check_quoted(root, path, quoted_target(root, path, name))
                if problem:
                    found.append(f"{path}:{number}: #include {quote}{name}{'>' if quote == '<' else quote}: {problem}")
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    found = violations(sys.argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
