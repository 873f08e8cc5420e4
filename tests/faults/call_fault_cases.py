"""Every file-system call of the send path made to fail in turn inside
the running program, with EIO and, where a call can report it, ENOSPC.

A clean run with the injector logging lists the calls the send makes on
the device's files. Each distinct call (its kind and file) is then failed
at its first and at its last use, and from there on every later call of
that kind fails too, as on a dead or full disk. Two devices: one whose
store already holds an earlier mail (and whose previous copy exists), and
a new one, whose store is created by the send itself."""

import errno
import os
import re
import shutil
import sqlite3

import device as device_files
import store as store_files
import verdict
from sendwick import Sendwick

GROUP = "Failing calls"
DESCRIPTION = ("Each call of the send path on the device's files fails from its n-th use on "
               "(every later use of that kind fails too). \u201cearlier store\u201d: the store holds an "
               "earlier mail and the previous copy exists; \u201cnew device\u201d: the send creates the "
               "store. Game data 300 KiB.")

# Calls that can report a full disk.
CAN_FILL = {"open", "write", "pwrite", "fsync", "fdatasync", "rename", "link"}
STAGED_FILE_CALLS = {"read", "lseek", "close"}
NEW_BEST_SIZE = 300 * 1024


def parse_log(path, root):
    """(failed, kind, path relative to the device root) per logged call."""
    calls = []
    if not os.path.exists(path):
        return calls
    with open(path, encoding="utf-8", errors="replace") as log:
        for line in log:
            failed = line.startswith("FAIL ")
            kind, _, where = line[5 if failed else 0:].rstrip("\n").partition(" ")
            where = os.path.relpath(where, root) if where.startswith(root) else where
            calls.append((failed, kind, re.sub(r"\.new-[0-9a-f]+", ".new-*", where)))
    return calls


class Scenario:
    def __init__(self, name, executable, baseline, scratch):
        self.name = name
        self.scratch = scratch
        self.executable = executable
        self.baseline = baseline  # (store file, earlier previous copy's seed) or None

    def prepare(self, dev):
        """Sets the device up; answers (new data's digest, mails before)."""
        before = None
        if self.baseline:
            store_file, previous_seed = self.baseline
            dev.put_store(store_file)
            device_files.write_pattern(dev.previous_copy, 3000, previous_seed)
            before = store_files.read_mails(dev.store)[1]
        return device_files.write_pattern(dev.best_run, NEW_BEST_SIZE, 7), before

    def run(self, injector, fault=None):
        """One send; answers (outcome, device, digest, mails before, calls)."""
        dev = device_files.Device("calls", parent=self.scratch)
        digest, before = self.prepare(dev)
        log = os.path.join(dev.scratch, "calls.log")
        env = {"LD_PRELOAD": injector, "SENDWICK_FAULT_SCOPE": dev.root, "SENDWICK_FAULT_LOG": log}
        if fault:
            kind, nth, error = fault
            env.update({"SENDWICK_FAULT_KIND": kind, "SENDWICK_FAULT_NTH": str(nth),
                        "SENDWICK_FAULT_ERRNO": str(error)})
        outcome = Sendwick(self.executable, dev, env).send()
        return outcome, dev, digest, before, parse_log(log, dev.root)


def fault_points(calls):
    """(kind, n, file) for the first and the last use of each distinct call,
    n counting uses of that kind."""
    counts, first, last = {}, {}, {}
    for _, kind, where in calls:
        counts[kind] = counts.get(kind, 0) + 1
        first.setdefault((kind, where), counts[kind])
        last[(kind, where)] = counts[kind]
    points = set()
    for key in first:
        points.add((key[0], first[key], key[1]))
        points.add((key[0], last[key], key[1]))
    return sorted(points), counts


def expected_for(failures):
    """The outcomes the program promises once these calls have failed: a
    failure on the staged file, however late, is the framework's report."""
    if not failures:
        return [verdict.SUCCESS]
    if any(os.path.basename(w) == device_files.PREVIOUS_COPY and k in STAGED_FILE_CALLS for k, w in failures):
        return [verdict.REPORT]
    kind, where = failures[0]
    name = os.path.basename(where)
    if name == device_files.BEST_RUN and kind == "stat":
        return [verdict.WARNING]
    if name in (device_files.BEST_RUN, device_files.PREVIOUS_COPY) and kind in ("open", "rename"):
        return [verdict.SILENT]
    return [verdict.SUCCESS, verdict.SILENT]


def make_baseline(executable, scratch):
    """A store holding one mail, sent by the program itself."""
    with device_files.Device("baseline", parent=scratch) as dev:
        device_files.write_pattern(dev.best_run, 3000, 5)
        outcome = Sendwick(executable, dev).send()
        if outcome.boxes != ["Success."]:
            raise RuntimeError("the baseline send showed %s" % outcome.seen())
        # One file to copy: the mail folded in from the write-ahead log.
        db = sqlite3.connect(dev.store)
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        db.close()
        store_copy = os.path.join(scratch, "baseline-store.db")
        shutil.copyfile(dev.store, store_copy)
    return store_copy, 5


def run(executable, injector, scratch, notes):
    rows = []
    scenarios = [Scenario("earlier store", executable, make_baseline(executable, scratch), scratch),
                 Scenario("new device", executable, None, scratch)]
    covered = set()
    for scenario in scenarios:
        outcome, dev, digest, before, calls = scenario.run(injector)
        clean = verdict.judge_send(GROUP, "%s, no fault (%d calls logged)" % (scenario.name, len(calls)),
                                   "Sendwick", outcome, dev, digest, before, [verdict.SUCCESS])
        dev.close()
        rows.append(clean)
        if not clean.passed or not calls:
            notes.append("%s: the clean run failed, its faults were not tried" % scenario.name)
            continue
        points, counts = fault_points(calls)
        for kind, nth, where in points:
            if (kind, where) in covered and scenario.baseline is None:
                continue
            for error in (errno.EIO, errno.ENOSPC):
                if error == errno.ENOSPC and kind not in CAN_FILL:
                    continue
                outcome, dev, digest, before, logged = scenario.run(injector, (kind, nth, error))
                failures = [(k, w) for failed, k, w in logged if failed]
                case = "%s: %s %d of %d (%s), %s" % (scenario.name, kind, nth, counts[kind], where,
                                                    errno.errorcode[error])
                if not failures:
                    case += ", not reached"
                rows.append(verdict.judge_send(GROUP, case, "Sendwick", outcome, dev, digest, before,
                                               expected_for(failures)))
                dev.close()
        covered.update((kind, where) for kind, _, where in points)
    return rows
