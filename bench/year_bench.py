#!/usr/bin/python3
"""A year of waiting mail: a store holding 10,000 Outbox mails, half with
4 KiB of data inline and half with 70 KB in a content file, against the same
commands on a store of one mail. A press (the send path without a window),
`sendwick-outbox list` and `status`, and `send` of every mail to the C sink
(bench/smtp_sink.c) in one connection; time and peak memory of each. `send`
also runs on 1,000 mails, so that its peak shows whether memory grows with
the number of mails. The section it writes replaces "## A year of waiting
mail" in the output file.

The store is filled through SQLite, not by 10,000 presses: two pressed mails
are copied row for row, each copy with a Message-ID of its own and, for the
large one, a content file of its own name (a hard link to the pressed one's)."""

import argparse
import sqlite3
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from delivery_bench import Sink, Tools  # noqa: E402
from run_bench import KIB, Device, Summary, measure, mebibytes, remove, seconds, write_random_file, write_section  # noqa: E402

MAILS = 10_000
SMALLER = 1_000
RUNS = 5
PR_INTERNET_MESSAGE_ID_W = 0x1035001F
TITLE = "## A year of waiting mail"


def fill(store, mails):
    """Copies the store's two mails until its Outbox holds mails of them."""
    db = sqlite3.connect(store, isolation_level=None)
    db.execute("BEGIN IMMEDIATE")
    templates = [row[0] for row in db.execute("SELECT id FROM messages ORDER BY id")]
    content = store.parent / "store.db.content"
    have = len(templates)
    for n in range(have, mails):
        template = templates[n % len(templates)]
        folder, state = db.execute("SELECT folder, state FROM messages WHERE id = ?", (template,)).fetchone()
        message = db.execute("INSERT INTO messages(folder, state) VALUES(?, ?)", (folder, state)).lastrowid
        db.execute("INSERT INTO message_props(message, tag, value) SELECT ?, tag, value FROM message_props "
                   "WHERE message = ? AND tag != ?", (message, template, PR_INTERNET_MESSAGE_ID_W))
        db.execute("INSERT INTO message_props(message, tag, value) VALUES(?, ?, ?)",
                   (message, PR_INTERNET_MESSAGE_ID_W, f"<year{n:08d}@sendwick.invalid>".encode("utf-16-le")))
        for recipient, row in db.execute("SELECT id, row FROM recipients WHERE message = ?", (template,)).fetchall():
            new = db.execute("INSERT INTO recipients(message, row) VALUES(?, ?)", (message, row)).lastrowid
            db.execute("INSERT INTO recipient_props SELECT ?, tag, value FROM recipient_props WHERE recipient = ?",
                       (new, recipient))
        for attachment, num in db.execute("SELECT id, num FROM attachments WHERE message = ?", (template,)).fetchall():
            new = db.execute("INSERT INTO attachments(message, num) VALUES(?, ?)", (message, num)).lastrowid
            db.execute("INSERT INTO attachment_props SELECT ?, tag, value FROM attachment_props WHERE attachment = ?",
                       (new, attachment))
            length, file, digest = db.execute("SELECT length, file, sha256 FROM attachment_content WHERE attachment = ?",
                                              (attachment,)).fetchone()
            if file:
                copy = f"{n:032x}"
                (content / copy).hardlink_to(content / file)
                file = copy
            else:
                db.execute("INSERT INTO attachment_data(attachment, seq, bytes) SELECT ?, seq, bytes FROM attachment_data "
                           "WHERE attachment = ?", (new, attachment))
            db.execute("INSERT INTO attachment_content(attachment, length, file, sha256) VALUES(?, ?, ?, ?)",
                       (new, length, file, digest))
    db.execute("COMMIT")
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()


def device_with(tools, work, name, small, large, mails):
    """A device whose store holds mails, half like small, half like large."""
    device = Device(work / name, small, tools)
    device.send()
    if mails > 1:
        device.source = large
        device.send()
        fill(device.root / "Messaging" / "store.db", mails)
    return device


def by_turns(devices, run):
    """run(device) RUNS times on each device, by turns so that drift hits
    each alike, after one untimed run of each."""
    for device in devices:
        run(device)
    timed = [[] for _ in devices]
    for _ in range(RUNS):
        for runs, device in zip(timed, devices):
            runs.append(run(device))
    return [Summary.of(runs) for runs in timed]


def send_all(tools, device, config, mails):
    """One send of every mail; the Outbox must be empty after it."""
    run = measure([tools.outbox, "send", "--config", config], env=device.env)
    left = subprocess.run([tools.outbox, "list"], env=device.env, capture_output=True, text=True, check=True).stdout
    if "<year" in left:
        sys.exit(f"send left mail in the Outbox of {mails}")
    return run


def report(rows, sends):
    one, year = rows
    lines = [TITLE, "",
             f"A store of {MAILS:,} Outbox mails (half with 4 KiB inline, half with 70 KB in a content file, copied "
             "through SQLite from two pressed mails) against one of a single mail. **press**: `sendwick-send-bench` "
             f"of a 4 KiB file; **list**, **status**: `sendwick-outbox list` and `status`; each the median of {RUNS} runs "
             "taken by turns on the two stores after one untimed run on each (the first press into the filled store "
             "runs SQLite's check of it); **send**: one `sendwick-outbox send` of every mail to `bench/smtp_sink.c` over one connection "
             "(no TLS, no login). Peak memory is the highest of the runs.", "",
             "| store | press | peak | list | peak | status | peak |", "|---|---|---|---|---|---|---|"]
    for label, (pressed, listed, status) in rows:
        lines.append(f"| {label} | {seconds(pressed.seconds)} | {mebibytes(pressed.peak_kib)} | "
                     f"{seconds(listed.seconds)} | {mebibytes(listed.peak_kib)} | {seconds(status.seconds)} | "
                     f"{mebibytes(status.peak_kib)} |")
    lines += ["", "| send of | time | per mail | peak memory |", "|---|---|---|---|"]
    for mails, run in sends:
        lines.append(f"| {mails:,} mails | {seconds(run.seconds)} | {run.seconds / mails * 1000:.2f} ms | "
                     f"{mebibytes(run.peak_kib)} |")
    (_, (one_press, _, _)), (_, (year_press, year_list, year_status)) = one, year
    (_, smaller), (_, larger) = sends
    goals = [
        (f"press into {MAILS:,} mails within 1.5× of into one", f"{year_press.seconds / one_press.seconds:.2f}×",
         year_press.seconds <= 1.5 * one_press.seconds),
        (f"list of {MAILS:,} mails under a second", seconds(year_list.seconds), year_list.seconds < 1),
        (f"status of {MAILS:,} mails under a second", seconds(year_status.seconds), year_status.seconds < 1),
        (f"send: peak memory at {MAILS:,} mails within 4 MiB of that at {SMALLER:,}",
         f"{mebibytes(larger.peak_kib)} vs {mebibytes(smaller.peak_kib)}",
         larger.peak_kib - smaller.peak_kib <= 4 * KIB),
    ]
    lines += ["", "| goal | measured | |", "|---|---|---|"]
    lines += [f"| {goal} | {measured} | {'met' if met else '**missed**'} |" for goal, measured, met in goals]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--out", type=Path, required=True)
    args = parser.parse_args()
    tools = Tools(args.build.resolve())
    work = args.build.resolve() / "bench-year"
    remove(work)
    work.mkdir()
    small, large = work / "small.bin", work / "large.bin"
    write_random_file(small, 4 * KIB)
    write_random_file(large, 70_000)
    sink = Sink(tools)
    try:
        config = sink.config(work)
        print("press, list, status", flush=True)
        devices = [device_with(tools, work, f"device-{mails}", small, large, mails) for mails in (1, MAILS)]
        for device in devices:
            device.source = small
        presses = by_turns(devices, lambda device: device.send())
        lists = by_turns(devices, lambda device: measure([tools.outbox, "list"], env=device.env))
        statuses = by_turns(devices, lambda device: measure([tools.outbox, "status"], env=device.env))
        rows = [(label, (presses[i], lists[i], statuses[i])) for i, label in enumerate(("1 mail", f"{MAILS:,} mails"))]
        for device in devices:
            remove(device.root)
        sends = []
        for mails in (SMALLER, MAILS):
            print(f"{mails} mails: send", flush=True)
            device = device_with(tools, work, "device", small, large, mails)
            sends.append((mails, send_all(tools, device, config, mails)))
            remove(device.root)
    finally:
        sink.stop()
        remove(work)
    section = report(rows, sends)
    write_section(args.out, TITLE, section)
    print(section)


if __name__ == "__main__":
    main()
