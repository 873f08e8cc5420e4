#!/usr/bin/python3
"""The fault and bad-input suite of the real Sendwick executable. Runs
every case group, writes the results table to the path given, and fails
when any case shows a fault.

usage: run_suite.py SENDWICK INJECTOR REPORT [GROUP...]
GROUP: calls, crash, inputs, twins (all when none is given)."""

import os
import sys
import shutil
import tempfile

# The source folder stays clean: no compiled modules beside the suite.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bad_input_cases  # noqa: E402
import call_fault_cases  # noqa: E402
import concurrent_cases  # noqa: E402
import crash_cases  # noqa: E402
import report  # noqa: E402
import x_windows  # noqa: E402

GROUPS = [
    ("calls", call_fault_cases.GROUP, call_fault_cases.DESCRIPTION,
     lambda exe, inj, base, scratch, notes: call_fault_cases.run(exe, inj, scratch, notes)),
    ("crash", crash_cases.GROUP, "SIGKILL at moments spread over the send of a 64 MiB file.",
     lambda exe, inj, base, scratch, notes: crash_cases.run(exe, base, scratch, notes)),
    ("inputs", bad_input_cases.GROUP, "The store, where one is used, holds an earlier mail.",
     lambda exe, inj, base, scratch, notes: bad_input_cases.run(exe, base, scratch, notes)),
    ("twins", concurrent_cases.GROUP, "Two executables at different paths, one store, pressed together.",
     lambda exe, inj, base, scratch, notes: concurrent_cases.run(exe, base, scratch, notes)),
]


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    executable, injector, report_path = (os.path.abspath(a) for a in argv[1:4])
    chosen = set(argv[4:]) or {key for key, *_ in GROUPS}
    helpers = x_windows.ensure_display()
    scratch = tempfile.mkdtemp(prefix="sendwick-faults-")
    os.chmod(scratch, 0o755)
    rows, notes = [], []
    try:
        baseline, _ = call_fault_cases.make_baseline(executable, scratch)
        for key, title, _, run in GROUPS:
            if key in chosen:
                print("== %s" % title, flush=True)
                group_rows = run(executable, injector, baseline, scratch, notes)
                for row in group_rows:
                    print("%s %s | %s | %s | %s%s" % ("ok  " if row.passed else "FAIL", row.case, row.seen,
                                                     row.data, row.store,
                                                     "" if row.passed else " | " + "; ".join(row.problems)),
                          flush=True)
                rows += group_rows
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        for helper in helpers:
            helper.terminate()
            helper.wait()
    report.write(report_path, [(title, description) for _, title, description, _ in GROUPS], rows, notes)
    failed = [row for row in rows if not row.passed]
    print("%d cases, %d with a fault; table in %s" % (len(rows), len(failed), report_path))
    return 1 if failed or not rows else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
