#!/usr/bin/python3
"""The store's mutation fuzzer.

A real three-mail store, made by the program's own send, is copied per case
and mutated at its bytes, its pages, its rows (NULLs, wrong types, extreme
integers, dangling and shared references, file names that lead elsewhere)
and its content folder and neighbours (truncated, extended, links, FIFOs,
folders, unreadable). Then the real tool runs `list`, `status`, `export DIR`
and `send` (through the sendmail method, to a sink that records each
message), each under strace with a time limit.

Verdict per case, one finding per class:
  sanitizer  an AddressSanitizer or UBSan report on stderr
  hang       a command past its time limit
  crash      a command ended by a signal
  published  an exported or sent attachment that is not one of the bytes the
             store was given (what the store holds; damage must refuse a
             mail, not change it)
  wrote      a read-only command changed the device folder (checksums of
             every file but the log's index, which SQLite's readers share,
             and an empty log, which they make as the index when missing)
  outside    a command touched the folder of planted files beside the device
             folder, through a link or a crafted name, or changed it

Usage: store_fuzz.py --seed-tool EXE --outbox EXE --cases N --seed S [--report FILE]
Exit status 1 when any case has a finding.
"""

import argparse
import collections
import concurrent.futures
import datetime
import email
import email.policy
import hashlib
import os
import platform
import random
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time

TIMEOUT = 20
READERS = ("list", "status", "export")
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer")
FINDING_CLASSES = ("sanitizer", "hang", "crash", "published", "wrote", "outside")
SINK = """#!/bin/sh
# Records the message it is given, as sendmail would take it.
exec cat > "$(mktemp "{folder}/sent-XXXXXX")"
"""


def device_files(device):
    """Every entry of the device folder: its kind and, for a regular file
    other than the log's index or an empty log, its digest."""
    state = {}
    for folder, dirs, files in os.walk(device):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            shared = name.endswith("-shm") or (name.endswith("-wal") and info.st_size == 0)
            if stat.S_ISREG(info.st_mode) and shared:
                continue
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    state[path] = hashlib.sha256(f.read()).hexdigest()
            else:
                state[path] = stat.S_IFMT(info.st_mode)
    return state


def outside_files(folder):
    state = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            state[name] = hashlib.sha256(f.read()).hexdigest()
    return state


def stored_attachments(messaging):
    """The bytes of each attachment the seed store holds, by attachment id."""
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(messaging, "store.db"), uri=True)
    data = {}
    for attachment, length, file in db.execute("SELECT attachment, length, file FROM attachment_content"):
        if file:
            with open(os.path.join(messaging, "store.db.content", file), "rb") as f:
                data[attachment] = f.read()
        else:
            chunks = db.execute("SELECT bytes FROM attachment_data WHERE attachment = ? ORDER BY seq", (attachment,))
            data[attachment] = b"".join(bytes(row[0]) for row in chunks)
        assert len(data[attachment]) == length
    db.close()
    return data


class Mutator:
    """One random mutation of a copied device; each answers a short name."""

    def __init__(self, rng, messaging, outside, content_names):
        self.rng = rng
        self.messaging = messaging
        self.store = os.path.join(messaging, "store.db")
        self.content_folder = os.path.join(messaging, "store.db.content")
        self.outside = outside
        self.content_names = content_names

    def apply(self):
        kind = self.rng.choice(["bytes", "pages", "rows", "rows", "content", "content", "neighbours"])
        # Opening a FIFO an earlier mutation left would block the fuzzer itself.
        files = [self.store] + ([self.store + s for s in ("-wal", "-shm", "-journal")] if kind == "rows" else [])
        if kind in ("bytes", "pages", "rows") and not all(
                os.path.lexists(path) and stat.S_ISREG(os.lstat(path).st_mode) or path != self.store and not os.path.lexists(path)
                for path in files):
            return kind, "store.db or a neighbour no longer a file"
        return kind, getattr(self, kind)()

    # --- bytes and pages of the store file
    def bytes(self):
        size = os.path.getsize(self.store)
        count = self.rng.choice([1, 1, 2, 4, 16])
        header = self.rng.random() < 0.2
        with open(self.store, "r+b") as f:
            for _ in range(count):
                offset = self.rng.randrange(100) if header else self.rng.randrange(size)
                f.seek(offset)
                f.write(bytes([self.rng.randrange(256)]))
        return "%d byte(s) overwritten%s" % (count, " in the header" if header else "")

    def pages(self):
        page_size = 4096
        size = os.path.getsize(self.store)
        pages = size // page_size
        page = self.rng.randrange(1, pages) if pages > 1 else 0
        how = self.rng.choice(["zero", "zero half", "copy", "swap", "truncate", "extend", "empty"])
        with open(self.store, "r+b") as f:
            if how == "zero":
                f.seek(page * page_size)
                f.write(bytes(page_size))
            elif how == "zero half":
                f.seek(page * page_size + page_size // 2)
                f.write(bytes(page_size // 2))
            elif how in ("copy", "swap"):
                other = self.rng.randrange(pages)
                f.seek(page * page_size)
                a = f.read(page_size)
                f.seek(other * page_size)
                b = f.read(page_size)
                f.seek(page * page_size)
                f.write(b)
                if how == "swap":
                    f.seek(other * page_size)
                    f.write(a)
            elif how == "truncate":
                f.truncate(page * page_size)
            elif how == "extend":
                f.seek(0, 2)
                f.write(bytes(self.rng.choice([1, 100, page_size])))
            else:
                f.truncate(0)
        return "page %d: %s" % (page + 1, how)

    # --- rows, changed as any SQLite user could
    EXTREMES = [None, -1, 0, 1, 2, 3, 255, 2**31 - 1, 2**31, 2**63 - 1, -(2**63), 1.5, "text", b"\x00\xff", ""]

    def rows(self):
        db = sqlite3.connect(self.store, isolation_level=None)
        tables = ["messages", "message_props", "recipients", "recipient_props", "attachments",
                  "attachment_props", "attachment_data", "attachment_content", "deliveries", "folders", "store_props"]
        table = self.rng.choice(tables)
        columns = [row[1] for row in db.execute("PRAGMA table_info(%s)" % table)]
        rowids = self._keys(db, table)
        how = self.rng.choice(["value", "value", "delete", "duplicate", "reference", "file"])
        try:
            if how == "file" or (table == "attachment_content" and self.rng.random() < 0.3):
                table, how = "attachment_content", "file"
                value = self.rng.choice([
                    "../" * self.rng.randrange(1, 4) + "outside/" + self.rng.choice(self.content_names),
                    os.path.join(self.outside, self.rng.choice(self.content_names)),
                    self.rng.choice(self.content_names).upper(),
                    self.rng.choice(self.content_names),
                    "0" * 32, None, 7, b"\x00" * 32])
                db.execute("UPDATE attachment_content SET file = ? WHERE attachment = ?", (value, self.rng.randrange(1, 4)))
                return "attachment_content.file = %r" % (value,)
            if not rowids:
                return "%s: no rows" % table
            key = self.rng.choice(rowids)
            where, args = key
            if how == "delete":
                db.execute("DELETE FROM %s WHERE %s" % (table, where), args)
                return "%s: row deleted" % table
            if how == "duplicate":
                db.execute("INSERT OR IGNORE INTO %s SELECT * FROM %s WHERE %s" % (table, table, where), args)
                column = self.rng.choice(columns)
                db.execute("UPDATE OR IGNORE %s SET %s = %s + 1000 WHERE %s" % (table, column, column, where), args)
                return "%s: row copied under a new %s" % (table, column)
            column = self.rng.choice(columns)
            if how == "reference":
                value = self.rng.choice([1, 2, 3, 4, 9999])
                db.execute("UPDATE OR IGNORE %s SET %s = ? WHERE %s" % (table, column, where), (value,) + args)
                return "%s.%s = %d (shared or dangling)" % (table, column, value)
            value = self.rng.choice(self.EXTREMES)
            db.execute("UPDATE OR IGNORE %s SET %s = ? WHERE %s" % (table, column, where), (value,) + args)
            return "%s.%s = %r" % (table, column, value)
        except sqlite3.DatabaseError as error:
            return "%s: refused by SQLite (%s)" % (table, error)
        finally:
            db.close()

    def _keys(self, db, table):
        try:
            if table in ("message_props", "recipient_props", "attachment_props"):
                owner = {"message_props": "message", "recipient_props": "recipient", "attachment_props": "attachment"}[table]
                return [("%s = ? AND tag = ?" % owner, (o, t)) for o, t in db.execute("SELECT %s, tag FROM %s" % (owner, table))]
            if table == "deliveries":
                return [("message = ?", (m,)) for (m,) in db.execute("SELECT message FROM deliveries")]
            if table == "attachment_content":
                return [("attachment = ?", (a,)) for (a,) in db.execute("SELECT attachment FROM attachment_content")]
            return [("rowid = ?", (r,)) for (r,) in db.execute("SELECT rowid FROM %s" % table)]
        except sqlite3.DatabaseError:
            return []

    # --- the content folder and the store's neighbours
    def content(self):
        if not os.path.isdir(self.content_folder) or os.path.islink(self.content_folder):
            return "content folder already gone"
        # Only regular files: opening a FIFO an earlier mutation left would
        # block the fuzzer itself.
        names = sorted(name for name in os.listdir(self.content_folder)
                       if stat.S_ISREG(os.lstat(os.path.join(self.content_folder, name)).st_mode))
        if not names:
            return "no regular content file left"
        name = self.rng.choice(names)
        path = os.path.join(self.content_folder, name)
        how = self.rng.choice(["truncate", "extend", "flip", "link", "fifo", "folder", "unreadable", "remove",
                               "folder link", "planted fifo", "planted link", "planted folder"])
        if how == "truncate":
            os.truncate(path, self.rng.randrange(os.path.getsize(path)))
        elif how == "extend":
            with open(path, "ab") as f:
                f.write(b"x")
        elif how == "flip":
            with open(path, "r+b") as f:
                offset = self.rng.randrange(os.path.getsize(path))
                f.seek(offset)
                byte = f.read(1)
                f.seek(offset)
                f.write(bytes([byte[0] ^ 0x40]))
        elif how == "link":
            os.remove(path)
            os.symlink(os.path.join(self.outside, name), path)
        elif how == "fifo":
            os.remove(path)
            os.mkfifo(path)
        elif how == "folder":
            os.remove(path)
            os.mkdir(path)
        elif how == "unreadable":
            os.chmod(path, 0)
        elif how == "remove":
            os.remove(path)
        elif how == "folder link":
            shutil.rmtree(self.content_folder)
            os.symlink(self.outside, self.content_folder)
        elif how == "planted fifo":
            os.mkfifo(os.path.join(self.content_folder, "f" * 32))
        elif how == "planted link":
            os.symlink(os.path.join(self.outside, "e" * 32), os.path.join(self.content_folder, "e" * 32))
        else:
            os.mkdir(os.path.join(self.content_folder, "d" * 32))
        return "content file: %s" % how

    def neighbours(self):
        target = self.rng.choice(["-wal", "-shm", "-journal", "", ".new-" + "a" * 32])
        path = self.store + target
        how = self.rng.choice(["fifo", "link", "folder"] if target else ["link", "fifo"])
        if os.path.lexists(path):
            os.remove(path)
        if how == "fifo":
            os.mkfifo(path)
        elif how == "link":
            os.symlink(os.path.join(self.outside, "store.db" + target), path)
        else:
            os.mkdir(path)
        return "store.db%s: %s" % (target, how)


class Case:
    def __init__(self, number, work, base, outside, expected, args, rng):
        self.number = number
        self.folder = os.path.join(work, "case-%d" % number)
        self.device = os.path.join(self.folder, "device")
        self.base = base
        self.outside = outside
        self.expected = expected
        self.args = args
        self.rng = rng
        self.findings = collections.OrderedDict()
        self.mutations = []

    def note(self, kind, what):
        self.findings.setdefault(kind, what)

    def run(self):
        shutil.copytree(self.base, self.device, symlinks=True)
        messaging = os.path.join(self.device, "Messaging")
        names = sorted(os.listdir(os.path.join(messaging, "store.db.content")))
        mutator = Mutator(self.rng, messaging, self.outside, names)
        for _ in range(self.rng.choice([1, 1, 1, 2, 3])):
            try:
                self.mutations.append("%s: %s" % mutator.apply())
            except (OSError, ValueError, IndexError, sqlite3.Error) as error:
                self.mutations.append("mutation not made (%s)" % error)
        outside_before = outside_files(self.outside)
        self.env = dict(os.environ, SENDWICK_DEVICE_ROOT=self.device, HOME=self.folder, XDG_CONFIG_HOME=self.folder,
                        XDG_RUNTIME_DIR=self.folder, ASAN_OPTIONS="detect_leaks=0:abort_on_error=0",
                        UBSAN_OPTIONS="print_stacktrace=1")
        export = os.path.join(self.folder, "export")
        for command in READERS:
            before = device_files(self.device)
            self.tool([command] + ([export] if command == "export" else []))
            if device_files(self.device) != before:
                self.note("wrote", "%s changed the device folder" % command)
        self.check_published(export, "export")
        sink = os.path.join(self.folder, "sink")
        os.mkdir(sink)
        config = self.write_config(sink)
        self.tool(["send", "--config", config])
        self.check_published(sink, "send")
        if outside_files(self.outside) != outside_before:
            self.note("outside", "the planted files beside the device folder changed")
        if not self.findings and not self.args.keep:
            shutil.rmtree(self.folder, ignore_errors=True)
        return self

    def write_config(self, sink):
        script = os.path.join(self.folder, "sink.sh")
        with open(script, "w") as f:
            f.write(SINK.format(folder=sink))
        os.chmod(script, 0o700)
        config = os.path.join(self.folder, "sendwick.conf")
        with open(config, "w") as f:
            f.write("[delivery]\nmethod = sendmail\nfrom = Fuzz <fuzz@example.org>\n\n[sendmail]\nprogram = %s\n" % script)
        return config

    def tool(self, args):
        trace = os.path.join(self.folder, "trace-%s" % args[0])
        command = ["strace", "-f", "-y", "-qq", "-e", "trace=%file,%desc", "-o", trace, self.args.outbox] + args
        # A session of its own, so that a hung run ends with everything it started.
        run = subprocess.Popen(command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            _, err = run.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.note("hang", "%s ran past %d s" % (args[0], TIMEOUT))
            os.killpg(run.pid, signal.SIGKILL)
            run.communicate()
            return
        err = err.decode("utf-8", "replace")
        if any(mark in err for mark in SANITIZER_MARKS):
            self.note("sanitizer", "%s: %s" % (args[0], err.strip().splitlines()[-1][:200]))
        # strace answers the tool's own status, 128 + n for a signal.
        if run.returncode < 0 or run.returncode >= 128:
            self.note("crash", "%s ended with %d" % (args[0], run.returncode))
        with open(trace, errors="replace") as f:
            for line in f:
                if self.outside in line:
                    self.note("outside", "%s: %s" % (args[0], line.strip()[:200]))
                    break

    def check_published(self, folder, command):
        if not os.path.isdir(folder):
            return
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                mail = email.message_from_binary_file(f, policy=email.policy.compat32)
            for part in mail.walk():
                if part.get_content_disposition() == "attachment":
                    data = part.get_payload(decode=True) or b""
                    if hashlib.sha256(data).hexdigest() not in self.expected:
                        self.note("published", "%s published %d attachment bytes the store was never given" % (command, len(data)))


def make_base(args, work):
    base = os.path.join(work, "base")
    os.makedirs(base)
    env = dict(os.environ, SENDWICK_DEVICE_ROOT=base, HOME=work)
    subprocess.run([args.seed_tool], env=env, check=True, timeout=120)
    shutil.rmtree(os.path.join(base, "My Documents"), ignore_errors=True)
    messaging = os.path.join(base, "Messaging")
    data = stored_attachments(messaging)
    # Planted beside the device: files named and sized as the content
    # files, with other bytes, and a store of the same name.
    outside = os.path.join(work, "outside")
    os.makedirs(outside)
    for name in os.listdir(os.path.join(messaging, "store.db.content")):
        size = os.path.getsize(os.path.join(messaging, "store.db.content", name))
        with open(os.path.join(outside, name), "wb") as f:
            f.write(b"planted " * (size // 8) + b"p" * (size % 8))
    for name in ["e" * 32, "store.db", "store.db-wal", "store.db-shm", "store.db-journal", "store.db.new-" + "a" * 32]:
        shutil.copyfile(os.path.join(messaging, "store.db"), os.path.join(outside, name))
    return base, outside, {hashlib.sha256(d).hexdigest() for d in data.values()}


def write_report(path, args, cases, seconds):
    counts = collections.Counter(kind for case in cases for kind in case.findings)
    classes = collections.Counter("not made" if m.startswith("mutation not made") else m.split(":")[0]
                                  for case in cases for m in case.mutations)
    lines = [
        "## Mutation fuzzing of the store",
        "",
        "`tests/store_fuzz/store_fuzz.py`: a real three-mail store (one mail's data in the store, two in content files),",
        "mutated at its bytes, pages, rows and content folder and neighbours, then `list`, `status`, `export` and `send`",
        "(sendmail method, to a sink) each under strace with a %d s limit. Regenerate with" % TIMEOUT,
        "`cmake -DSENDWICK_STORE_FUZZ_LONG=ON` and `ctest -R store_fuzz_long`, then copy",
        "`tests/store_fuzz/store_fuzz.md` from the build folder here.",
        "",
        "Run of %s on %s, seed %d: %d cases with %d mutations (%s), %d commands, %.0f s, %d with a finding." % (
            datetime.date.today().isoformat(), platform.machine(), args.seed, len(cases), sum(classes.values()),
            ", ".join("%s %d" % (k, v) for k, v in sorted(classes.items())), 4 * len(cases), seconds,
            sum(1 for case in cases if case.findings)),
        "",
        "| finding | cases |",
        "|---|---|",
    ]
    lines += ["| %s | %d |" % (kind, counts.get(kind, 0)) for kind in FINDING_CLASSES]
    found = [case for case in cases if case.findings]
    if found:
        lines += ["", "| case | mutations | findings |", "|---|---|---|"]
        for case in found[:50]:
            lines.append("| %d | %s | %s |" % (case.number, "; ".join(case.mutations).replace("|", "/"),
                                              "; ".join("%s: %s" % kv for kv in case.findings.items()).replace("|", "/")))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed-tool", required=True)
    parser.add_argument("--outbox", required=True)
    parser.add_argument("--cases", type=int, default=120)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--report")
    parser.add_argument("--keep", action="store_true", help="keep every case's folder, and the work folder")
    args = parser.parse_args()
    if shutil.which("strace") is None:
        print("store_fuzz: strace is needed")
        return 1
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="sendwick-store-fuzz-")
    cases = []
    try:
        base, outside, expected = make_base(args, work)
        cases = [Case(n, work, base, outside, expected, args, random.Random("%d-%d" % (args.seed, n))) for n in range(args.cases)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            done = list(pool.map(lambda case: case.run(), cases))
    finally:
        if not args.keep and not any(case.findings for case in cases):
            shutil.rmtree(work, ignore_errors=True)
    seconds = time.monotonic() - started
    found = [case for case in done if case.findings]
    if found:
        print("store_fuzz: the cases with a finding are kept in %s" % work)
    for case in found:
        print("case %d: %s" % (case.number, "; ".join(case.mutations)))
        for kind, what in case.findings.items():
            print("  %s: %s" % (kind, what))
    counts = collections.Counter(kind for case in done for kind in case.findings)
    print("store_fuzz: %d cases in %.0f s; %d with a finding (%s)" % (
        len(done), seconds, len(found), ", ".join("%s %d" % (k, counts.get(k, 0)) for k in FINDING_CLASSES)))
    if args.report:
        write_report(args.report, args, done, seconds)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
