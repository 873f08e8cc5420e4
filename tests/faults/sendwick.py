"""Running the real Sendwick executable on a device and working it the way
a user does: wait for the dialog, press "Send my game data", answer every
box with its OK button, and note what was shown and how the process ended."""

import atexit
import os
import pwd
import signal
import subprocess
import time

import x_windows

DIALOG_TITLE = "Korvane Zarq Sendwick"
# Left of the picture and the label: only the send button crosses it.
SCAN_X = 10
CLICK_X = 60
BOX_OK_FROM_BOTTOM = 22
PATIENCE = 30

_send_button_y = None
_window_bands = None
# Programs still running when the suite stops, for whatever reason, would
# cover the next run's windows.
_started = set()


@atexit.register
def _kill_leftovers():
    for program in list(_started):
        program.kill()


def window_bands():
    """The device window's band sizes in pixels, by name, as the display
    back end lays them out (the sendwick-window-bands tool prints them)."""
    global _window_bands
    if _window_bands is None:
        printed = subprocess.run([os.environ["SENDWICK_WINDOW_BANDS"]], capture_output=True, text=True, check=True,
                                 timeout=PATIENCE).stdout
        _window_bands = {name: int(pixels) for name, pixels in (line.split() for line in printed.splitlines())}
    return _window_bands


class Outcome:
    def __init__(self):
        self.boxes = []          # titles, in order
        self.unowned = []        # titles of boxes not owned by the dialog
        self.stayed_open = False  # the dialog outlived a framework report
        self.exit_code = None    # None: did not end by itself
        self.hung = False

    def seen(self):
        if not self.boxes:
            text = "no box"
        else:
            text = ", ".join(title if title in ("Warning.", "Success.") else "report \u201c%s\u201d" % title
                             for title in self.boxes)
        if self.stayed_open:
            text += " (dialog stayed open)"
        if self.hung:
            text += "; hung"
        elif self.exit_code is not None and self.exit_code < 0:
            text += "; killed by signal %d" % -self.exit_code
        return text


class Sendwick:
    def __init__(self, executable, device, environment=None, user=None):
        env = dict(os.environ)
        env.pop("LD_PRELOAD", None)
        env.pop("QT_QPA_PLATFORM", None)
        env.update(device.environment())
        env.update(environment or {})
        command = [executable]
        if user:
            entry = pwd.getpwnam(user)
            command = ["setpriv", "--reuid", str(entry.pw_uid), "--regid", str(entry.pw_gid), "--clear-groups",
                       "--"] + command
        self.name = os.path.splitext(os.path.basename(executable))[0]
        self.errors = os.path.join(device.scratch, "stderr.txt")
        with open(self.errors, "ab") as errors:
            self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=errors)
        _started.add(self)

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        if self.process.poll() is None:
            return True
        _started.discard(self)
        return False

    def wait_for_dialog(self):
        def dialog():
            for window in x_windows.shown_windows(self.pid):
                if window.title == DIALOG_TITLE and window.owner is None:
                    return window
            return None if self.running() else "ended"
        found = x_windows.wait_until(dialog, PATIENCE)
        if not found or found == "ended":
            with open(self.errors, errors="replace") as errors:
                said = errors.read().strip()[-3000:]
            raise RuntimeError("the dialog did not appear (exit %s)%s" % (
                self.process.poll(), ": " + said if said else ""))
        return found

    def press_send(self, dialog):
        global _send_button_y
        if _send_button_y is None:
            _send_button_y = _find_send_button(dialog)
        x_windows.click(dialog, CLICK_X, _send_button_y)

    def press_caption_ok(self, dialog):
        bands = window_bands()
        x_windows.click(dialog, dialog.width - bands["caption-ok-from-right"], bands["caption-height"] // 2)

    def answer_boxes(self, dialog, patience=PATIENCE):
        """Answers each box until the program ends; a framework report that
        leaves the dialog open is noted and the dialog closed from its
        caption."""
        outcome = Outcome()
        answered = set()
        while True:
            def next_box():
                # A box may be mapped a moment before its title is set.
                for window in x_windows.shown_windows(self.pid):
                    if window.id != dialog.id and window.id not in answered and window.title not in (
                            "", DIALOG_TITLE):
                        return window
                return None if self.running() else "ended"
            box = x_windows.wait_until(next_box, patience)
            if box == "ended":
                break
            if box is None:
                outcome.hung = True
                self.kill()
                break
            answered.add(box.id)
            outcome.boxes.append(box.title)
            if box.owner != dialog.id:
                outcome.unowned.append(box.title)
            gone = False
            for _ in range(PATIENCE):
                x_windows.click(box, box.width // 2, box.height - BOX_OK_FROM_BOTTOM)
                gone = x_windows.wait_until(
                    lambda: not self.running() or all(w.id != box.id for w in x_windows.shown_windows(self.pid)),
                    1)
                if gone:
                    break
            if not gone:
                outcome.hung = True
                self.kill()
                break
            if box.title == self.name and self.running():
                # The report's OK is the last thing a handler that ends the
                # dialog would wait for; give it the moment to do so.
                time.sleep(0.3)
                if self.running() and any(w.id == dialog.id for w in x_windows.shown_windows(self.pid)):
                    outcome.stayed_open = True
                    self.press_caption_ok(dialog)
        if not outcome.hung:
            try:
                outcome.exit_code = self.process.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                outcome.hung = True
                self.kill()
        return outcome

    def send(self, patience=PATIENCE):
        dialog = self.wait_for_dialog()
        self.press_send(dialog)
        return self.answer_boxes(dialog, patience)

    def kill(self):
        if self.running():
            self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        _started.discard(self)


def _find_send_button(dialog):
    """The middle row of the send button, from the pixels of a column that
    only the button crosses; a dialog just mapped may not be painted yet."""
    bands = window_bands()
    top = bands["caption-height"] + 1
    height = dialog.height - bands["menu-bar-height"] - top

    def rows():
        pixels = x_windows.column(dialog, SCAN_X, top, height)
        marked = [i for i, pixel in enumerate(pixels) if pixel != pixels[0]] if pixels else []
        return marked
    marked = x_windows.wait_until(rows, PATIENCE)
    if not marked:
        raise RuntimeError("the send button is not to be seen")
    return top + (marked[0] + marked[-1]) // 2
