"""The suite's results: one row per case, with what the user saw, where
the game's data was afterwards and what the store held, written as the
Markdown table of docs/reliability.md."""

import datetime
import os
import platform


class Row:
    def __init__(self, group, case, seen="", data="", store="", problems=()):
        self.group = group
        self.case = case
        self.seen = seen
        self.data = data
        self.store = store
        self.problems = list(problems)

    @property
    def passed(self):
        return not self.problems


def _cell(text):
    return str(text).replace("|", "\\|").replace("\n", " ")


INTRODUCTION = """# Reliability of the send path

The real Sendwick executable, run under X against temporary devices, with
file-system calls failing inside the running process, killed part-way
through a send, fed bad inputs, and sending from two instances at once.
For each case: what the user saw, where the game's data was afterwards
(with its original bytes), and what the message store held (SQLite's
integrity check, and every new mail whole: its one attachment byte for
byte the file it was read from).

This file is written by the suite itself (`tests/faults/run_suite.py`);
regenerate it with `scripts/test.sh -R faults` and copy
`build/tests/faults/reliability.md` here.
"""


def write(path, groups, rows, notes):
    failed = [row for row in rows if not row.passed]
    lines = [INTRODUCTION]
    lines.append("Run of %s on %s, %d cores: %d cases, %d with a fault.\n" % (
        datetime.date.today().isoformat(), platform.machine(), os.cpu_count() or 1, len(rows), len(failed)))
    for title, description in groups:
        group_rows = [row for row in rows if row.group == title]
        if not group_rows:
            continue
        lines.append("## %s\n" % title)
        lines.append(description + "\n")
        lines.append("| case | what the user saw | data kept | store state | result |")
        lines.append("|---|---|---|---|---|")
        for row in group_rows:
            result = "ok" if row.passed else "FAULT: " + "; ".join(row.problems)
            lines.append("| %s | %s | %s | %s | %s |" % tuple(
                _cell(v) for v in (row.case, row.seen, row.data, row.store, result)))
        lines.append("")
    if notes:
        lines.append("## Notes\n")
        lines.extend("- " + note for note in notes)
        lines.append("")
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(lines))
