"""The program killed (SIGKILL) at a moment spread over the send of a
large file, many times; then the game's data must be under one of its two
names with all its bytes and the store whole, holding the mail completely
or not at all, and `sendwick-outbox list` must read the store at once.
Every tenth store is then handed back to the program itself, which must
send a new mail into it."""

import os
import random
import shutil
import sqlite3
import subprocess
import threading
import time

import device as device_files
import store as store_files
from report import Row
from sendwick import Sendwick

GROUP = "Killed during the send"
LARGE = 64 << 20
TRIALS = 50
HANDED_BACK_EVERY = 10
PATIENCE = 60


class _Press:
    """Clicks the send button from a thread of its own and notes the
    moment the send began: when the program moved the game's file aside,
    its first step. xdotool returns only some 0.1 s after its click, by
    when most of a send is done, so its return cannot mark the start."""

    def __init__(self, program, dialog, dev):
        self.thread = threading.Thread(target=program.press_send, args=(dialog,))
        self.thread.start()
        started = time.monotonic()
        while not os.path.exists(dev.previous_copy) and time.monotonic() - started < PATIENCE:
            time.sleep(0.0005)
        self.moved = time.monotonic()

    def join(self):
        self.thread.join()


def _mail_count(store):
    """The store's messages as a reader sees them; a reader never holds up
    the send it watches."""
    db = sqlite3.connect("file:%s?mode=ro" % store, uri=True)
    try:
        return db.execute("SELECT count(*) FROM messages").fetchone()[0]
    finally:
        db.close()


def _timed_send(executable, dev):
    """A clean send: answers its outcome and the time from the move of the
    file to the commit, when its mail shows to a reader of the store; the
    box comes later than that by the display's round trips."""
    program = Sendwick(executable, dev)
    dialog = program.wait_for_dialog()
    before = _mail_count(dev.store)
    press = _Press(program, dialog, dev)
    while time.monotonic() - press.moved < PATIENCE and program.running():
        if _mail_count(dev.store) > before:
            break
        time.sleep(0.0005)
    duration = time.monotonic() - press.moved
    press.join()
    return program.answer_boxes(dialog), duration


def _list_problems(dev):
    """The store the kill left, listed at once by sendwick-outbox (named by
    the test command), before anything else opens it."""
    tool = os.environ.get("SENDWICK_OUTBOX")
    if not tool:
        return []
    listed = subprocess.run([tool, "list"], env=dict(os.environ, **dev.environment()), stdin=subprocess.DEVNULL,
                            capture_output=True, text=True)
    return [] if listed.returncode == 0 else ["sendwick-outbox list failed: %s" % listed.stderr.strip()]


def run(executable, baseline_store, scratch, notes):
    rows = []
    dev = device_files.Device("crash", parent=scratch)
    try:
        digest = device_files.write_pattern(dev.best_run, LARGE, 11)
        dev.put_store(baseline_store)
        outcome, duration = _timed_send(executable, dev)
        if outcome.boxes != ["Success."]:
            return [Row(GROUP, "clean send of 64 MiB", outcome.seen(), "", "", ["the clean send failed"])]
        # Spread the kills from the move to a little past the commit.
        span = duration * 1.2
        randomness = random.Random(20240601)
        delays = sorted(span * (i + randomness.random()) / TRIALS for i in range(TRIALS))
        before = store_files.read_mails(baseline_store)[1]
        for trial, delay in enumerate(delays, 1):
            if not os.path.exists(dev.best_run):
                os.replace(dev.previous_copy, dev.best_run)
            shutil.rmtree(os.path.dirname(dev.store))
            dev.put_store(baseline_store)
            program = Sendwick(executable, dev)
            dialog = program.wait_for_dialog()
            press = _Press(program, dialog, dev)
            time.sleep(max(0.0, press.moved + delay - time.monotonic()))
            program.kill()
            press.join()
            where = dev.where_is(digest)
            problems = [] if where else ["the game's data is lost"]
            problems += _list_problems(dev)
            mailed = [digest]
            case = "kill %d at %.0f%% of the send" % (trial, 100 * delay / duration)
            if trial % HANDED_BACK_EVERY == 0:
                case += ", then a send into that store"
                aside = os.path.join(dev.scratch, "large-aside")
                os.replace(dev.best_run if where == "best-run name" else dev.previous_copy, aside)
                small = device_files.write_pattern(dev.best_run, 5000, 100 + trial)
                mailed.append(small)
                after = Sendwick(executable, dev).send()
                if after.boxes != ["Success."]:
                    problems.append("the next send saw %s" % after.seen())
                os.replace(aside, dev.best_run)
                if os.path.exists(dev.previous_copy):
                    os.remove(dev.previous_copy)
                where = dev.where_is(digest) or where
            state = store_files.judge(dev.store, before, mailed)
            problems += state.problems
            if trial % HANDED_BACK_EVERY == 0 and not any(
                    mail.whole_problem(mailed[1]) is None for mail in state.new_mails):
                problems.append("the next send's mail is missing")
            rows.append(Row(GROUP, case, "killed", where or "LOST", state.state, problems))
        before_commit = sum(1 for row in rows if row.store == "ok, no new mail")
        notes.append("Kills: %d spread over 1.2 times the span from the move of the file to the commit (the "
                     "moment its mail shows to a reader) of a clean 64 MiB send, %.2f s here; %d landed before the commit."
                     % (TRIALS, duration, before_commit))
    finally:
        dev.close()
    return rows
