"""Reading the device's message store after a case: its integrity, its
messages and whether each one is whole. Opening it read-write lets SQLite
play back a journal that a killed or failing writer left behind, as the
next user of the store would."""

import hashlib
import os
import sqlite3

PR_MESSAGE_FLAGS = 0x0E070003
PR_SUBJECT_W = 0x0037001F
PR_ATTACH_FILENAME_W = 0x3704001F
PR_ATTACH_SIZE = 0x0E200003
SUBMITTED = 2
SUBJECT = "Korvane Zarq score data"
ATTACHMENT_NAME = "Korvane_Zarq_gamepos_best.bin"


def _text(value):
    return bytes(value).decode("utf-16-le") if value is not None else None


class Mail:
    def __init__(self, message_id, folder, state, flags, subject, attachments):
        self.id = message_id
        self.folder = folder
        self.state = state
        self.flags = flags
        self.subject = subject
        self.attachments = attachments  # (file name, size property, sha256, length)

    def whole_problem(self, digest):
        """Why this mail is not the whole score mail of the bytes with this
        digest, or None when it is."""
        if self.folder != "Outbox" or self.state != SUBMITTED:
            return "mail %d in %s, state %s" % (self.id, self.folder, self.state)
        if self.flags != 0x28 or self.subject != SUBJECT:
            return "mail %d has flags %s, subject %r" % (self.id, self.flags, self.subject)
        if len(self.attachments) != 1:
            return "mail %d has %d attachments" % (self.id, len(self.attachments))
        name, size, data_digest, length = self.attachments[0]
        if name != ATTACHMENT_NAME:
            return "attachment named %r" % name
        if data_digest != digest:
            return "attachment holds %d bytes that are not the file's" % length
        if size != length + 16:
            return "attachment size %s for %d bytes" % (size, length)
        return None


def _attachment_data(db, path, attachment):
    """The attachment's bytes: its content file beside the store when the
    store names one, else its chunk rows. A named file that is missing
    reads as no bytes, which no whole mail has."""
    row = db.execute("SELECT file FROM attachment_content WHERE attachment = ?", (attachment,)).fetchone()
    if row and row[0]:
        try:
            with open(os.path.join(path + ".content", row[0]), "rb") as content:
                while True:
                    block = content.read(1 << 20)
                    if not block:
                        return
                    yield block
        except FileNotFoundError:
            return
    for (chunk,) in db.execute("SELECT bytes FROM attachment_data WHERE attachment = ? ORDER BY seq", (attachment,)):
        yield chunk


def read_mails(path):
    """Answers (integrity result, {id: Mail}) or raises sqlite3.Error."""
    db = sqlite3.connect(path, timeout=30)
    try:
        integrity = db.execute("PRAGMA integrity_check").fetchone()[0]
        mails = {}
        rows = db.execute(
            "SELECT m.id, f.name, m.state FROM messages m JOIN folders f ON f.id = m.folder ORDER BY m.id").fetchall()
        for message_id, folder, state in rows:
            props = dict(db.execute("SELECT tag, value FROM message_props WHERE message = ?", (message_id,)))
            attachments = []
            for (attachment,) in db.execute("SELECT id FROM attachments WHERE message = ? ORDER BY num", (message_id,)).fetchall():
                aprops = dict(db.execute("SELECT tag, value FROM attachment_props WHERE attachment = ?", (attachment,)))
                digest = hashlib.sha256()
                length = 0
                for chunk in _attachment_data(db, path, attachment):
                    digest.update(chunk)
                    length += len(chunk)
                attachments.append((_text(aprops.get(PR_ATTACH_FILENAME_W)), aprops.get(PR_ATTACH_SIZE),
                                    digest.hexdigest(), length))
            mails[message_id] = Mail(message_id, folder, state, props.get(PR_MESSAGE_FLAGS),
                                     _text(props.get(PR_SUBJECT_W)), attachments)
        return integrity, mails
    finally:
        db.close()


class StoreVerdict:
    """What a case did to the store: the state for the table, the new
    mails, and what is wrong, if anything."""

    def __init__(self, state, new_mails=(), problems=()):
        self.state = state
        self.new_mails = list(new_mails)
        self.problems = list(problems)


def judge(path, before, mailed_digests):
    """Compares the store with the mails it held before the case (a dict
    of id to Mail, or None when there was no store). mailed_digests: the
    digests a new mail may rightly hold."""
    if not os.path.exists(path):
        if before:
            return StoreVerdict("store gone", problems=["the store disappeared"])
        return StoreVerdict("no store (none before)")
    try:
        integrity, mails = read_mails(path)
    except sqlite3.Error as error:
        return StoreVerdict("unreadable: %s" % error, problems=["store unreadable: %s" % error])
    problems = []
    if integrity != "ok":
        problems.append("integrity_check: %s" % integrity)
    before = before or {}
    for message_id, old in before.items():
        now = mails.get(message_id)
        if now is None or now.attachments != old.attachments or now.folder != old.folder:
            problems.append("earlier mail %d changed" % message_id)
    new = [mail for message_id, mail in mails.items() if message_id not in before]
    for mail in new:
        reasons = [mail.whole_problem(d) for d in mailed_digests]
        if all(reasons):
            problems.append("half mail: %s" % (reasons[0] if reasons else "unexpected mail %d" % mail.id))
    if len(new) > 1 and len(mailed_digests) < 2:
        problems.append("%d new mails" % len(new))
    if not new:
        state = "ok, no new mail"
    elif len(new) == 1:
        state = "ok, one whole new mail" if not problems else "one new mail"
    else:
        state = "ok, %d whole new mails" % len(new) if not problems else "%d new mails" % len(new)
    if integrity != "ok":
        state = "damaged"
    return StoreVerdict(state, new, problems)
