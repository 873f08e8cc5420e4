"""Two instances from different executable paths (so both may run) sending
into the same store at the same moment. Each has its own device root with
its own game file; the first device's Messaging folder is bind-mounted
onto the second's (the store refuses a path through a symbolic link), so
this needs root."""

import os
import shutil
import subprocess
import threading

import device as device_files
import store as store_files
import x_windows
from report import Row
from sendwick import Sendwick

GROUP = "Two instances at once"
SIZE = 16 << 20
ROUNDS = 3


def run(executable, baseline_store, scratch, notes):
    rows = []
    copies = []
    for name in ("SendwickA", "SendwickB"):
        path = os.path.join(scratch, name, "Sendwick")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy2(executable, path)
        copies.append(path)
    for round_number in range(1, ROUNDS + 1):
        first = device_files.Device("twin-a", parent=scratch)
        second = device_files.Device("twin-b", parent=scratch)
        try:
            first.put_store(baseline_store)
            shared = os.path.dirname(second.store)
            os.makedirs(shared)
            if subprocess.run(["mount", "--bind", os.path.dirname(first.store), shared],
                              stderr=subprocess.DEVNULL).returncode != 0:
                notes.append("Two instances at once: skipped, a bind mount needs root.")
                return rows
            digests = [device_files.write_pattern(d.best_run, SIZE, 40 + 2 * round_number + i)
                       for i, d in enumerate((first, second))]
            before = store_files.read_mails(first.store)[1]
            programs = [Sendwick(copies[0], first), Sendwick(copies[1], second)]
            dialogs = [p.wait_for_dialog() for p in programs]
            # Both open centred, one over the other: side by side instead.
            x_windows.move(dialogs[0], 100, 100)
            x_windows.move(dialogs[1], 600, 100)
            for program, dialog in zip(programs, dialogs):
                program.press_send(dialog)
            outcomes = [None, None]

            def answer(i):
                outcomes[i] = programs[i].answer_boxes(dialogs[i])
            threads = [threading.Thread(target=answer, args=(i,)) for i in range(2)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            problems = []
            for outcome, dev, digest in zip(outcomes, (first, second), digests):
                if outcome.boxes != ["Success."] or outcome.exit_code != 0:
                    problems.append("an instance saw %s, exit %s" % (outcome.seen(), outcome.exit_code))
                if dev.where_is(digest) != "previous-copy name":
                    problems.append("a game file is not under the previous-copy name")
            state = store_files.judge(first.store, before, digests)
            problems += state.problems
            mailed = sorted(next((i for i, d in enumerate(digests) if m.whole_problem(d) is None), -1)
                            for m in state.new_mails)
            if mailed != [0, 1]:
                problems.append("the store does not hold both mails whole")
            rows.append(Row(GROUP, "round %d: two 16 MiB sends" % round_number,
                            " / ".join(o.seen() for o in outcomes), "both under the previous-copy name"
                            if not problems else "see result", state.state, problems))
        finally:
            subprocess.run(["umount", "-l", os.path.dirname(second.store)], stderr=subprocess.DEVNULL)
            first.close()
            second.close()
    return rows
