"""What a screen reader learns from the program over AT-SPI, on a private
session bus with its own accessibility bus: the main window is a dialog
named by its title, its title picture has a name, and each box is an alert
named by its caption, described by its text, with a named icon.

Run as: dbus-run-session -- /usr/bin/python3 accessibility_test.py SENDWICK
The button and the boxes' OK are pressed through AT-SPI actions, as a
screen-reader user would press them."""

import os
import subprocess
import sys
import tempfile
import time

import pyatspi

PATIENCE = 20  # seconds for anything the program does at once


def wait_for(what, find):
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        found = find()
        if found is not None:
            return found
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def start_display():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-noreset", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as reader:
        number = reader.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not report a display")
    return server, ":" + number


def descendants(accessible):
    for child in accessible:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def application_of(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def window(app, role, name):
    for child in app:
        if child is not None and child.getRole() == role and child.name == name:
            return child
    return None


def first(accessible, role, name=None):
    for node in descendants(accessible):
        if node.getRole() == role and (name is None or node.name == name):
            return node
    return None


def press(button):
    actions = button.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    actions.doAction(names.index("press") if "press" in names else 0)


def run(executable, display, device, expect):
    """One start: checks the dialog, presses send, checks the box that comes."""
    environment = dict(os.environ, DISPLAY=display, SENDWICK_DEVICE_ROOT=device,
                       XDG_RUNTIME_DIR=device, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                       QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen([executable], env=environment)
    problems = []
    try:
        app = wait_for("the program on the accessibility bus", lambda: application_of(program.pid))
        dialog = wait_for("the dialog", lambda: window(app, pyatspi.ROLE_DIALOG, "Korvane Zarq Sendwick"))
        picture = first(dialog, pyatspi.ROLE_IMAGE)
        if picture is None or not picture.name:
            problems.append("the title picture has no name")
        press(wait_for("the send button", lambda: first(dialog, pyatspi.ROLE_PUSH_BUTTON, "Send my game data")))

        caption, text, icon_name = expect
        box = wait_for("the alert " + caption, lambda: window(app, pyatspi.ROLE_ALERT, caption))
        if box.description != text:
            problems.append("the alert %r says %r" % (caption, box.description))
        icon = first(box, pyatspi.ROLE_IMAGE)
        if icon is None or icon.name != icon_name:
            problems.append("the alert's icon is named %r" % (icon.name if icon else None))
        press(first(box, pyatspi.ROLE_PUSH_BUTTON, "OK"))
        program.wait(timeout=PATIENCE)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    return problems


def main(executable):
    server, display = start_display()
    problems = []
    try:
        with tempfile.TemporaryDirectory() as device:
            os.chmod(device, 0o700)
            problems += run(executable, display, device,
                            ("Warning.", "I can't find the file that needs emailing.\n\nNo mail has been composed.",
                             "Warning"))
            folder = os.path.join(device, "My Documents", "Korvane Zarq Gamefiles")
            os.makedirs(folder)
            with open(os.path.join(folder, "Korvane_Zarq_gamepos_best.bin"), "wb") as best:
                best.write(b"best run")
            problems += run(executable, display, device,
                            ("Success.", "The email has been composed and is in your ActiveSync Outbox.",
                             "Information"))
    finally:
        server.terminate()
        server.wait()
    for problem in problems:
        print("FAILED: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
