"""Judging one send: the three things every case asserts. What the user
saw must be one of the outcomes the program promises, and "Success." must
mean one whole new mail; the game's bytes must still exist under one of
its two names; the store must pass its integrity check and hold no new
mail or whole ones only."""

import device as device_files
import store as store_files
from report import Row

WARNING, SUCCESS, SILENT, REPORT = "Warning.", "Success.", "no box", "report"


def kind_of(outcome, program_name):
    if outcome.boxes == ["Warning."]:
        return WARNING
    if outcome.boxes == ["Success."]:
        return SUCCESS
    if not outcome.boxes:
        return SILENT
    if outcome.boxes == [program_name]:
        return REPORT
    return "boxes " + ", ".join(outcome.boxes)


def judge_send(group, case, program_name, outcome, dev, digest, store_before, expected,
               untouched_store=None, mailed=None):
    """expected: the outcome kinds this case allows. untouched_store: the
    digest the store file must keep. mailed: digests a new mail may hold;
    by default whatever lies at the previous-copy name now."""
    problems = []
    kind = kind_of(outcome, program_name)
    if kind not in expected:
        problems.append("saw %s, expected %s" % (kind, " or ".join(expected)))
    if outcome.hung:
        problems.append("the program hung")
    elif outcome.exit_code is not None and outcome.exit_code < 0:
        problems.append("the program died of signal %d" % -outcome.exit_code)
    elif outcome.exit_code not in (None, 0):
        problems.append("exit status %d" % outcome.exit_code)
    if outcome.unowned:
        problems.append("box not owned by the dialog: %s" % ", ".join(outcome.unowned))
    if kind == REPORT and not outcome.stayed_open:
        problems.append("the dialog closed after the framework's report")

    where = dev.where_is(digest) if digest else "n/a"
    if where is None:
        problems.append("the game's data is lost")
    elif digest and kind == WARNING and where != "best-run name":
        problems.append("the warning's run moved the file")

    if untouched_store is not None:
        kept = device_files.file_digest(dev.store) == untouched_store
        store_state = "left byte for byte" if kept else "changed"
        if not kept:
            problems.append("the store file was changed")
    else:
        if mailed is None:
            at_previous = device_files.file_digest(dev.previous_copy)
            mailed = [at_previous] if at_previous else []
        verdict = store_files.judge(dev.store, store_before, mailed)
        store_state = verdict.state
        problems += verdict.problems
        if kind == SUCCESS and len(verdict.new_mails) != 1:
            problems.append("\u201cSuccess.\u201d with %d new mails" % len(verdict.new_mails))
        if kind != SUCCESS and verdict.new_mails:
            problems.append("a new mail without \u201cSuccess.\u201d")
    return Row(group, case, outcome.seen(), where or "LOST", store_state, problems)
