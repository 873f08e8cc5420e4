"""Bad inputs, as a table: what lies where the game's file or the store
should be, and a device root whose path is unusual."""

import os
import pwd
import shutil
import sqlite3

import device as device_files
import store as store_files
import verdict
from report import Row
from sendwick import Sendwick

GROUP = "Bad inputs"
HUGE = 1 << 30


class Case:
    """prepare(dev) answers the digest of the data that must survive (or
    None); expected lists the outcomes the program promises."""

    def __init__(self, name, prepare, expected, garbage_store=False, lock_store=False, user=None,
                 root_name="device", needs_space=0, patience=None):
        self.name = name
        self.prepare = prepare
        self.expected = expected
        self.garbage_store = garbage_store
        self.lock_store = lock_store
        self.user = user
        self.root_name = root_name
        self.needs_space = needs_space
        self.patience = patience


def _write(size, seed):
    return lambda dev: device_files.write_pattern(dev.best_run, size, seed)


def _missing_folder(dev):
    shutil.rmtree(dev.game_folder)
    return None


def _directory(dev):
    os.makedirs(os.path.join(dev.best_run, "inside"))
    return None


def _unreadable(dev):
    digest = device_files.write_pattern(dev.best_run, 4000, 21)
    os.chmod(dev.best_run, 0)
    return digest


def _symbolic_link(dev):
    target = os.path.join(dev.scratch, "elsewhere.bin")
    digest = device_files.write_pattern(target, 7000, 22)
    os.symlink(target, dev.best_run)
    return digest


def _dangling_link(dev):
    os.symlink(os.path.join(dev.scratch, "nowhere.bin"), dev.best_run)
    return None


def _garbage_store(dev):
    os.makedirs(os.path.dirname(dev.store))
    device_files.write_pattern(dev.store, 20000, 23)
    return device_files.write_pattern(dev.best_run, 2000, 24)


class StoreLock:
    """Another writer holding the store's write lock for the whole send."""

    def __init__(self, path):
        self.db = sqlite3.connect(path, isolation_level=None, check_same_thread=False)
        self.db.execute("BEGIN EXCLUSIVE")

    def release(self):
        self.db.execute("ROLLBACK")
        self.db.close()


def cases(unprivileged_user):
    return [
        Case("game folder missing", _missing_folder, [verdict.WARNING]),
        Case("best-run name is a directory", _directory, [verdict.REPORT, verdict.SILENT]),
        Case("best-run file without read permission", _unreadable, [verdict.SILENT], user=unprivileged_user),
        Case("zero-length file", _write(0, 0), [verdict.SUCCESS]),
        Case("1 GiB file", _write(HUGE, 25), [verdict.SUCCESS], needs_space=3 * HUGE, patience=600),
        Case("best-run name is a symbolic link to a file", _symbolic_link, [verdict.SUCCESS]),
        Case("best-run name is a dangling symbolic link", _dangling_link, [verdict.WARNING]),
        Case("store replaced by garbage", _garbage_store, [verdict.SILENT], garbage_store=True),
        Case("store locked by another writer", _write(2000, 26), [verdict.SILENT], lock_store=True),
        Case("device root with spaces and non-ASCII letters", _write(9000, 27), [verdict.SUCCESS],
             root_name="Gerät mit Leerzeichen \u2713 ünd Ω"),
    ]


def _give_to(dev, user):
    entry = pwd.getpwnam(user)
    for folder, names, files in os.walk(dev.scratch):
        for name in [folder] + [os.path.join(folder, n) for n in names + files]:
            os.lchown(name, entry.pw_uid, entry.pw_gid)
    os.chmod(dev.scratch, 0o755)


def run(executable, baseline_store, scratch, notes):
    unprivileged = "nobody" if os.geteuid() == 0 else None
    rows = []
    for case in cases(unprivileged):
        dev = device_files.Device("input", case.root_name, parent=scratch)
        try:
            if case.needs_space and shutil.disk_usage(dev.scratch).free < case.needs_space:
                notes.append("%s: skipped, less than %d GiB free" % (case.name, case.needs_space >> 30))
                continue
            if not case.garbage_store:
                dev.put_store(baseline_store)
            digest = case.prepare(dev)
            before = None if case.garbage_store else store_files.read_mails(dev.store)[1]
            untouched = device_files.file_digest(dev.store) if case.garbage_store else None
            if case.user:
                _give_to(dev, case.user)
                # The executable must be reachable for that user.
                os.chmod(dev.scratch, 0o755)
            lock = StoreLock(dev.store) if case.lock_store else None
            program = Sendwick(executable, dev, user=case.user)
            try:
                outcome = program.send(case.patience or 30)
            except RuntimeError as error:
                program.kill()
                rows.append(Row(GROUP, case.name, "", "", "", [str(error)]))
                continue
            finally:
                if lock:
                    lock.release()
            row = verdict.judge_send(GROUP, case.name, "Sendwick", outcome, dev, digest, before, case.expected,
                                     untouched_store=untouched)
            if digest is None:
                row.data = "no file to keep"
            rows.append(row)
        finally:
            dev.close()
    if unprivileged:
        notes.append("Run as root: the unreadable file's case runs the program as \u201cnobody\u201d.")
    return rows
