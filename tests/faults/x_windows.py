"""The X display as the suite sees it: the shown top-level windows of a
process, their titles and owners, their pixels and clicks into them,
through the standard X tools (xdotool, xprop, ImageMagick's import)."""

import os
import re
import subprocess
import threading
import time

POLL = 0.05


def ensure_display():
    """Uses the display given; without one, starts a private Xvfb. Answers
    the processes to stop at the end."""
    server = None if os.environ.get("DISPLAY") else _start_server()
    # An X server resets itself when its last client leaves, and a program
    # starting during the reset cannot connect: one client stays throughout.
    keeper = subprocess.Popen(["xprop", "-root", "-spy"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return [p for p in (keeper, server) if p]


def _start_server():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-noreset", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as answer:
        number = answer.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not report a display")
    os.environ["DISPLAY"] = ":" + number
    return server


def _run(*command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout


class Window:
    def __init__(self, wid):
        self.id = wid
        props = _run("xprop", "-id", str(wid), "_NET_WM_NAME", "WM_TRANSIENT_FOR")
        name = re.search(r'_NET_WM_NAME\(UTF8_STRING\) = "(.*)"', props)
        self.title = name.group(1) if name else ""
        owner = re.search(r"WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)", props)
        self.owner = int(owner.group(1), 16) if owner else None
        geometry = _run("xdotool", "getwindowgeometry", "--shell", str(wid))
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        self.x, self.y = int(values.get("X", 0)), int(values.get("Y", 0))
        self.width, self.height = int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))


_root = None


def root_window():
    global _root
    if _root is None:
        _root = int(re.search(r"Window id: (0x[0-9a-f]+)", _run("xwininfo", "-root")).group(1), 16)
    return _root


def shown_windows(pid):
    """The viewable top-level windows of one process. xdotool's search
    answers the root window too: it is nobody's."""
    out = _run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "")
    return [Window(int(line)) for line in out.split() if int(line) != root_window()]


def wait_until(predicate, timeout):
    """Polls until the predicate answers something true; answers that, or
    the last false answer when time runs out."""
    deadline = time.monotonic() + timeout
    while True:
        answer = predicate()
        if answer or time.monotonic() > deadline:
            return answer
        time.sleep(POLL)


# One pointer: a move and its click must not interleave with another's.
_pointer = threading.Lock()


def click(window, x, y):
    """Clicks at a point of the window; false when xdotool could not (the
    window may be going away)."""
    with _pointer:
        return subprocess.run(["xdotool", "mousemove", "--window", str(window.id), str(x), str(y), "click", "1"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


# Bounds a wait for the server or a window manager to carry out a request:
# generous, since a busy machine may take seconds, and only a broken run
# takes this long.
SERVER_PATIENCE = 60


def move(window, x, y):
    subprocess.run(["xdotool", "windowmove", "--sync", str(window.id), str(x), str(y)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=SERVER_PATIENCE)


def column(window, x, top, height):
    """One column of the window's pixels, as ImageMagick's colour names."""
    out = _run("import", "-window", str(window.id), "-crop", "1x%d+%d+%d" % (height, x, top), "txt:-")
    return [line.split()[2] for line in out.splitlines()[1:] if len(line.split()) > 2]
