#!/usr/bin/python3
"""Times Sendwick against anchors measured in the same run, on the same files
and the same disk, and writes the tables to a Markdown file:

- the send path without a window (staging, then composing the mail into a
  real store) against `cp FILE DEST` made durable with `dd conv=fsync` and the
  sqlite3 shell inserting readfile(FILE) as one value, with the bytes one send
  writes to the disk and the syncs it asks for;
- `sendwick-outbox export` of the large mails against mutt composing the same
  file into a message in batch mode;
- start-up to the dialog mapped, to its first paint and out through the
  caption's OK against a bare Qt dialog (alone, with --startup-only, which
  rewrites just that section of the file).

Each run is a process of its own, timed from its start to its exit; its peak
memory is its maximum resident set. `sync` runs before every timed run so that
no run pays for the writes of an earlier one.
"""

import argparse
import datetime
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB

# (bytes, label, timed runs)
SIZES = [
    (0, "0 B", 5),
    (4 * KIB, "4 KiB", 5),
    (1 * MIB, "1 MiB", 5),
    (64 * MIB, "64 MiB", 3),
    (1 * GIB, "1 GiB", 3),
]
EXPORT_SIZES = {64 * MIB, 1 * GIB}
STARTUP_RUNS = 20
# The sqlite3 shell's default SQLITE_MAX_LENGTH: a longer value is refused.
SQLITE_MAX_LENGTH = 1_000_000_000
# How far a peak may rise with the file size and still count as flat.
FLAT_MARGIN_KIB = 4 * KIB

GAME_FOLDER = Path("My Documents") / "Korvane Zarq Gamefiles"
BEST_RUN_NAME = "Korvane_Zarq_gamepos_best.bin"
PREVIOUS_COPY_NAME = "Korvane_Zarq_gamepos_best_prev.bin"
SUBJECT = "Korvane Zarq score data"
ADDRESS = "scores@korvane-zarq.example"


@dataclass
class Run:
    seconds: float
    peak_kib: int


@dataclass
class DiskCost:
    written: int  # bytes, /proc/PID/io write_bytes
    syncs: int  # fsync and fdatasync calls


@dataclass
class Summary:
    runs: int
    seconds: float  # median
    peak_kib: int  # highest of the runs

    @staticmethod
    def of(runs):
        return Summary(len(runs), statistics.median(r.seconds for r in runs), max(r.peak_kib for r in runs))


def measure(argv, env=None):
    """Runs argv once after a sync; its wall time and peak resident set.

    The peak comes from GNU time, not from this process's wait4: a child
    started by vfork and exec keeps this interpreter's high-water mark as the
    floor of its own, which would hide every peak below it."""
    subprocess.run(["sync"], check=True)
    with tempfile.NamedTemporaryFile(mode="r") as peak, tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name, *map(str, argv)], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            errors.seek(0)
            sys.exit(f"{argv[0]} failed with {done.returncode}: {errors.read().decode(errors='replace')}")
        return Run(seconds, int(peak.read().split()[-1]))


def write_random_file(path, size):
    with open(path, "wb") as out:
        left = size
        while left:
            block = os.urandom(min(left, MIB))
            out.write(block)
            left -= len(block)


def remove(*paths):
    for path in paths:
        if path.is_dir():
            shutil.rmtree(path)
        else:
            path.unlink(missing_ok=True)


def write_section(out, title, section):
    """Puts section, which starts with the heading title, into the Markdown
    file out: in place of the section of that heading, or at its end."""
    text = out.read_text() if out.exists() else "# Performance\n"
    if title in text:
        text = re.sub(re.escape(title) + r"\n.*?(?=\n## |\Z)", lambda _: section.rstrip("\n") + "\n", text, flags=re.S)
    else:
        text = text.rstrip("\n") + "\n\n" + section
    out.write_text(text)


class Device:
    """A device root whose game folder is refilled with the source file
    (a hard link, so no copy is timed) before every send."""

    def __init__(self, root, source, tools):
        self.root = root
        self.source = source
        self.tools = tools
        remove(root)
        self.folder = root / GAME_FOLDER
        self.folder.mkdir(parents=True)
        self.env = dict(os.environ, SENDWICK_DEVICE_ROOT=str(root))

    def send(self):
        remove(self.folder / PREVIOUS_COPY_NAME)
        os.link(self.source, self.folder / BEST_RUN_NAME)
        return measure([self.tools.send_bench, self.root])

    def disk_cost(self, work):
        """One untimed send under strace: what it writes to the disk (its
        write_bytes, read from the shell that waited for it, which adds a
        reaped child's counts to its own) and how many syncs it asks for."""
        remove(self.folder / PREVIOUS_COPY_NAME)
        os.link(self.source, self.folder / BEST_RUN_NAME)
        trace = work / "syncs.trace"
        subprocess.run(["sync"], check=True)
        done = subprocess.run(
            ["strace", "-f", "-qq", "-e", "trace=fsync,fdatasync,write", "-o", trace, "sh", "-c",
             '"$0" "$1" || exit; grep "^write_bytes:" /proc/$$/io', self.tools.send_bench, self.root],
            stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"the traced send failed: {done.stderr}")
        # Up to the line that stands for the program's box; the log's fold
        # comes after it, at exit.
        lines = trace.read_text().splitlines()
        box = next(i for i, line in enumerate(lines) if re.match(r'\d+\s+write\(1, "submitted', line))
        syncs = sum(1 for line in lines[:box] if re.match(r"\d+\s+f(data)?sync\(", line))
        remove(trace)
        return DiskCost(int(done.stdout.split()[-1]), syncs)

    def store_bytes(self):
        return sum(path.stat().st_size for path in (self.root / "Messaging").rglob("*") if path.is_file())


class Tools:
    def __init__(self, build, bench_dir, startup_only=False):
        self.send_bench = build / "bench" / "sendwick-send-bench"
        self.bare_dialog = build / "bench" / "bare-qt-dialog"
        self.window_timer = build / "bench" / "window-timer"
        self.sendwick = build / "app" / "Sendwick"
        self.outbox = build / "tools" / "outbox" / "sendwick-outbox"
        self.capture = bench_dir / "capture_message.sh"
        built = (self.bare_dialog, self.window_timer, self.sendwick)
        programs = ("xdotool", "Xvfb")
        if not startup_only:
            built += (self.send_bench, self.outbox)
            programs += ("sqlite3", "mutt", "strace", "/usr/bin/time")
        for tool in built:
            if not os.access(tool, os.X_OK):
                sys.exit(f"{tool} is missing: build first")
        for program in programs:
            if not shutil.which(program):
                sys.exit(f"{program} is not installed")


def bench_send(tools, work, source, size, runs):
    """Ours, cp+dd and sqlite3, run by turns so that drift hits each alike;
    then the disk cost of one more send into the store that holds them."""
    device = Device(work / "device", source, tools)
    device.send()  # creates the store the timed runs reuse
    # Every anchor's output stays until the size is done, as the mails stay
    # in the store: each run of each contender writes into new page-cache
    # pages, never into ones an earlier run freed, which cost far less here.
    anchors = work / "anchors"
    anchors.mkdir()
    ours, copies, inserts = [], [], []
    for run in range(runs):
        ours.append(device.send())
        copies.append(measure(["sh", "-c", 'cp -- "$1" "$2" && dd if=/dev/null of="$2" conv=notrunc,fsync status=none',
                               "sh", source, anchors / f"copy-{run}.bin"]))
        if size <= SQLITE_MAX_LENGTH:
            inserts.append(measure(["sqlite3", anchors / f"insert-{run}.db",
                                    f"CREATE TABLE t(v BLOB); INSERT INTO t VALUES(readfile('{source}'));"]))
    if device.store_bytes() < (runs + 1) * size:
        sys.exit(f"the store is smaller than the {runs + 1} mails of {size} bytes sent into it")
    cost = device.disk_cost(work)
    remove(device.root, anchors)
    return Summary.of(ours), Summary.of(copies), Summary.of(inserts) if inserts else None, cost


def bench_export(tools, work, source, size, runs):
    """sendwick-outbox export of one mail against mutt composing the same file."""
    device = Device(work / "device", source, tools)
    device.send()
    exported = work / "exported"
    mutt_home = work / "mutt-home"
    mutt_out = work / "mutt.eml"
    remove(mutt_home)
    (mutt_home / "tmp").mkdir(parents=True)
    mutt_env = dict(os.environ, HOME=str(mutt_home), TMPDIR=str(mutt_home / "tmp"), MESSAGE_OUT=str(mutt_out))
    mutt = ["mutt", "-n", "-F", "/dev/null", "-e", f'set sendmail="{tools.capture}"', "-e", 'set record=""',
            "-e", "set charset=utf-8", "-s", SUBJECT, "-a", source, "--", ADDRESS]
    # Base64 makes every 3 bytes 4: anything shorter lost the attachment.
    least = size * 4 // 3
    encoded = work / "base64.out"
    ours, theirs, plain = [], [], []
    for _ in range(runs):
        remove(exported)
        exported.mkdir()
        ours.append(measure([tools.outbox, "export", exported], env=device.env))
        files = list(exported.iterdir())
        if len(files) != 1 or files[0].stat().st_size < least:
            sys.exit(f"export wrote {[f.name for f in files]} for one mail of {size} bytes")
        remove(mutt_out)
        theirs.append(measure(mutt, env=mutt_env))
        if mutt_out.stat().st_size < least:
            sys.exit(f"mutt wrote {mutt_out.stat().st_size} bytes for a file of {size}")
        remove(encoded)
        plain.append(measure(["sh", "-c", 'base64 "$0" > "$1"', source, encoded]))
    remove(device.root, exported, mutt_home, mutt_out, encoded)
    return Summary.of(ours), Summary.of(theirs), Summary.of(plain)


class Display:
    """The current X display, or a virtual one for as long as it is needed."""

    def __init__(self):
        self.server = None
        self.name = os.environ.get("DISPLAY")

    def __enter__(self):
        if not self.name:
            read_end, write_end = os.pipe()
            # -noreset: between two timed programs the server has no client,
            # and one that resets then refuses the next program's connection.
            self.server = subprocess.Popen(["Xvfb", "-noreset", "-displayfd", str(write_end), "-screen", "0",
                                            "1024x768x24", "-nolisten", "tcp"], pass_fds=[write_end],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            with os.fdopen(read_end) as announced:
                number = announced.readline().strip()
            if not number:
                sys.exit("Xvfb did not start")
            self.name = f":{number}"
        return self.name

    def __exit__(self, *_):
        if self.server:
            self.server.terminate()
            self.server.wait()


def bench_startup(tools, work, runs):
    """Start to window mapped, to its first paint and to exit after the
    caption's OK, by turns: each program's medians in that order."""
    device = work / "startup-device"
    runtime = work / "runtime"
    remove(device, runtime)
    device.mkdir()
    runtime.mkdir(mode=0o700)
    programs = {"Sendwick": [tools.sendwick], "bare Qt dialog": [tools.bare_dialog]}
    stages = ("mapped", "painted", "exited")
    results = {name: {stage: [] for stage in stages} for name in programs}
    with Display() as display:
        env = dict(os.environ, DISPLAY=display, SENDWICK_DEVICE_ROOT=str(device))
        env.setdefault("XDG_RUNTIME_DIR", str(runtime))
        env.pop("QT_QPA_PLATFORM", None)
        for attempt in range(runs + 1):
            for name, argv in programs.items():
                timed = subprocess.run([tools.window_timer, *argv], env=env, capture_output=True, text=True)
                if timed.returncode != 0:
                    sys.exit(f"timing {name} failed: {timed.stderr}")
                if attempt == 0:
                    continue  # warms the page cache for both alike
                figures = dict(line.split() for line in timed.stdout.splitlines())
                for stage in stages:
                    results[name][stage].append(float(figures[stage]))
    remove(device, runtime)
    return {name: tuple(statistics.median(times[stage]) for stage in stages) for name, times in results.items()}


def machine(work):
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
                 platform.machine())
    memory_kib = next(int(line.split()[1]) for line in open("/proc/meminfo") if line.startswith("MemTotal"))
    filesystem = subprocess.run(["stat", "-f", "-c", "%T", work], capture_output=True, text=True).stdout.strip()
    return (f"{model}, {os.cpu_count()} cores, {memory_kib / MIB:.0f} GiB memory, Linux {platform.release()}; "
            f"files, stores and copies on {filesystem} under `{work}`")


def seconds(value):
    return f"{value * 1000:.1f} ms" if value < 1 else f"{value:.2f} s"


def mebibytes(kib):
    return f"{kib / KIB:.1f} MiB"


def throughput(size, summary):
    if not size:
        return "—"
    rate = size / MIB / summary.seconds
    return f"{rate:.0f} MiB/s" if rate >= 10 else f"{rate:.2g} MiB/s"


def written(size):
    return f"{size / KIB:.0f} KiB" if size < MIB else f"{size / MIB:.2f} MiB"


def ratio(ours, anchor):
    return f"{ours / anchor:.2f}×"


def verdict(met):
    """met, **missed**, or a dash where the anchor could not run (None)."""
    if met is None:
        return "—"
    return "met" if met else "**missed**"


def startup_section(startup, load=None):
    """The Start-up section's lines, its goals at the end. Given the load
    average it began with, the section was run alone: it says when and how
    busy the machine was, as the file's head does not speak for it."""
    sendwick = startup["Sendwick"]
    bare = startup["bare Qt dialog"]
    when = ""
    if load is not None:
        when = (f" Run alone (`bench/run_bench.py --startup-only`) on {datetime.date.today().isoformat()}, "
                f"load average {load:.1f} on {os.cpu_count()} cores as it began.")
    mapped, painted, exited = (ratio(ours, anchor) for ours, anchor in zip(sendwick, bare))
    return [
        "## Start-up",
        "",
        "`bench/window-timer` starts the program, waits for its top-level window to be mapped and then for the first "
        "drawing into it (the X server's Damage report), clicks the middle of the caption's OK "
        "(`platform/display/window_bands.h`; the bare dialog has its one closing button there) with xdotool, and "
        f"waits for the exit. Medians of {STARTUP_RUNS} runs each, taken by turns after one untimed run of each.{when}",
        "",
        "| program | start → window mapped | start → first paint | start → exit after the OK |",
        "|---|---|---|---|",
        f"| Sendwick | {' | '.join(seconds(value) for value in sendwick)} |",
        f"| bare Qt 6 dialog | {' | '.join(seconds(value) for value in bare)} |",
        f"| Sendwick ÷ bare | {mapped} | {painted} | {exited} |",
        "",
        "The bare dialog places its one button by hand and maps its window before it has loaded a font; it loads "
        "them for its first paint. Sendwick lays its dialog out in units of its font, so it loads them before the "
        "map, and paints at once after it. The map alone therefore says little; the first paint is the moment the "
        "player sees the dialog.",
        "",
        f"Goals: start-up to the first paint within 1.25× of the bare dialog: {painted}, "
        f"{verdict(sendwick[1] <= 1.25 * bare[1])}; to the exit within 1.5×: {exited}, "
        f"{verdict(sendwick[2] <= 1.5 * bare[2])}.",
    ]


def report(machine_line, send, export, startup):
    lines = [
        "# Performance",
        "",
        "Written by `scripts/bench.sh` (`bench/run_bench.py`) from its run of "
        f"{datetime.date.today().isoformat()} on {machine_line}.",
        "",
        "Every figure is one process per run, timed from its start to its exit: the median of the runs, and the "
        "highest peak resident memory (`ru_maxrss`) of them. `sync` runs before each timed run. The file is random "
        "bytes, already in the page cache for every contender alike.",
        "",
        "## Send path",
        "",
        "**Sendwick**: `sendwick-send-bench` stages the game's file and composes and submits the score mail as the "
        "send button does, without a window, reading in 4096-byte chunks. The store on disk is reused: an untimed "
        "first send of each size creates it, the timed sends add their mails to it, and it is deleted after the size. "
        "**written** and **syncs**: one more, untimed send into that store, which holds the earlier mails, run under "
        "`strace -f -e trace=fsync,fdatasync`: the bytes it wrote to the disk (`write_bytes` of `/proc/PID/io`) and "
        "its sync calls, from the start to the submitted mail (the program's box; the log's fold comes after it, at exit). "
        "**cp+dd**: `cp FILE DEST && dd if=/dev/null of=DEST conv=notrunc,fsync`, the copy made durable: what a "
        "durable enqueue of the file must cost on this disk. **sqlite3**: the sqlite3 shell runs "
        "`CREATE TABLE t(v BLOB); INSERT INTO t VALUES(readfile('FILE'))` on a new database. Each run of an anchor "
        "writes a new copy or database, kept until the size is done as the store keeps its mails, so that every "
        "contender writes into page-cache memory no earlier run has freed (reusing freed memory is much cheaper on "
        "this machine). Ratios are Sendwick's "
        "time over the anchor's: below 1 is faster than the anchor.",
        "",
        "| size | runs | Sendwick | throughput | peak memory | written | syncs | cp+dd | throughput | "
        "sqlite3 readfile() | throughput | ÷ cp+dd | ÷ sqlite3 |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for size, label, (ours, copy, insert, cost) in send:
        insert_cells = (f"{seconds(insert.seconds)} | {throughput(size, insert)}" if insert
                        else "n/a (too big for one value) | —")
        lines.append(f"| {label} | {ours.runs} | {seconds(ours.seconds)} | {throughput(size, ours)} | "
                     f"{mebibytes(ours.peak_kib)} | {written(cost.written)} | {cost.syncs} | "
                     f"{seconds(copy.seconds)} | {throughput(size, copy)} | "
                     f"{insert_cells} | {ratio(ours.seconds, copy.seconds)} | "
                     f"{ratio(ours.seconds, insert.seconds) if insert else '—'} |")

    lines += [
        "",
        "## Outbox export",
        "",
        "**Sendwick**: `sendwick-outbox export DIR` writes the store's one Outbox mail as an `.eml` file. **mutt**: "
        f"`mutt -a FILE -s SUBJECT -- ADDRESS` in batch mode (`-n -F /dev/null`, no record), its `sendmail` set to "
        "`bench/capture_message.sh`, which writes the message to a file. **base64**: `base64 FILE > OUT`, the one "
        "encoding an export cannot do without. Only the export syncs its output.",
        "",
        "| size | runs | export | throughput | peak memory | mutt | throughput | peak memory | ÷ mutt "
        "| base64 | peak memory | ÷ base64 |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for size, label, (ours, mutt, plain) in export:
        lines.append(f"| {label} | {ours.runs} | {seconds(ours.seconds)} | {throughput(size, ours)} | "
                     f"{mebibytes(ours.peak_kib)} | {seconds(mutt.seconds)} | {throughput(size, mutt)} | "
                     f"{mebibytes(mutt.peak_kib)} | {ratio(ours.seconds, mutt.seconds)} | {seconds(plain.seconds)} | "
                     f"{mebibytes(plain.peak_kib)} | {ratio(ours.seconds, plain.seconds)} |")

    lines += ["", *startup_section(startup)]

    by_size = {size: result for size, _, result in send}
    exports = {size: result for size, _, result in export}
    send_rise = by_size[GIB][0].peak_kib - by_size[MIB][0].peak_kib
    goals = [
        ("send: peak memory at 1 GiB within 4 MiB of that at 1 MiB",
         f"{mebibytes(by_size[GIB][0].peak_kib)} vs {mebibytes(by_size[MIB][0].peak_kib)}",
         send_rise <= FLAT_MARGIN_KIB),
    ]
    small_cost = by_size[4 * KIB][3]
    goals.append(("send of 4 KiB into a store holding mail: at most 256 KiB written",
                  written(small_cost.written), small_cost.written <= 256 * KIB))
    goals.append(("send of 4 KiB into a store holding mail: at most 3 syncs", str(small_cost.syncs),
                  small_cost.syncs <= 3))
    mib_cost = by_size[MIB][3]
    goals.append(("send of 1 MiB: at most 1.5× the file's size written", f"{mib_cost.written / MIB:.2f}×",
                  mib_cost.written <= 1.5 * MIB))
    for size, label in ((64 * MIB, "64 MiB"), (GIB, "1 GiB")):
        ours, copy, insert, _ = by_size[size]
        goals.append((f"send at {label}: time at most 1.25× cp+dd's",
                      f"{ratio(ours.seconds, copy.seconds)} its time", ours.seconds <= 1.25 * copy.seconds))
        if insert:
            goals.append((f"send at {label}: no slower than sqlite3 readfile()",
                          f"{ratio(ours.seconds, insert.seconds)} its time", ours.seconds <= insert.seconds))
        else:
            goals.append((f"send at {label}: no slower than sqlite3 readfile()", "n/a (too big for one value)", None))
    for size, label in ((64 * MIB, "64 MiB"), (GIB, "1 GiB")):
        ours, mutt, plain = exports[size]
        goals.append((f"export at {label}: time at most 1.2× base64's", f"{ratio(ours.seconds, plain.seconds)} its time",
                      ours.seconds <= 1.2 * plain.seconds))
        goals.append((f"export at {label}: at least twice as fast as mutt", f"{ratio(mutt.seconds, ours.seconds)} as fast",
                      2 * ours.seconds <= mutt.seconds))
        goals.append((f"export at {label}: peak memory no higher than mutt's",
                      f"{mebibytes(ours.peak_kib)} vs {mebibytes(mutt.peak_kib)}", ours.peak_kib <= mutt.peak_kib))
    export_rise = exports[GIB][0].peak_kib - exports[64 * MIB][0].peak_kib
    goals.append(("export: peak memory flat in the file size (1 GiB within 4 MiB of 64 MiB)",
                  f"{mebibytes(exports[GIB][0].peak_kib)} vs {mebibytes(exports[64 * MIB][0].peak_kib)}",
                  export_rise <= FLAT_MARGIN_KIB))

    lines += ["", "## Goals", "", "| goal | measured | |", "|---|---|---|"]
    lines += [f"| {goal} | {measured} | {verdict(met)} |" for goal, measured, met in goals]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, required=True, help="the CMake build folder")
    parser.add_argument("--out", type=Path, required=True, help="the Markdown file to write")
    parser.add_argument("--work", type=Path, help="scratch folder on the disk to measure (default: BUILD/bench-work)")
    parser.add_argument("--startup-only", action="store_true",
                        help="time start-up alone and rewrite only the Start-up section of --out")
    args = parser.parse_args()

    tools = Tools(args.build.resolve(), Path(__file__).resolve().parent, args.startup_only)
    work = (args.work or args.build / "bench-work").resolve()
    remove(work)
    work.mkdir(parents=True)
    if args.startup_only:
        load = os.getloadavg()[0]
        section = "\n".join(startup_section(bench_startup(tools, work, STARTUP_RUNS), load)) + "\n"
        remove(work)
        write_section(args.out, "## Start-up", section)
        print(section)
        return
    # The attachment and mutt's attachment take the name of the game's file.
    source = work / "source" / BEST_RUN_NAME
    source.parent.mkdir()

    send, export = [], []
    for size, label, runs in SIZES:
        print(f"{label}: sending", flush=True)
        write_random_file(source, size)
        send.append((size, label, bench_send(tools, work, source, size, runs)))
        if size in EXPORT_SIZES:
            print(f"{label}: exporting", flush=True)
            export.append((size, label, bench_export(tools, work, source, size, runs)))
        remove(source)
    print("start-up", flush=True)
    startup = bench_startup(tools, work, STARTUP_RUNS)

    text = report(machine(work), send, export, startup)
    remove(work)
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(text)
    print(text)


if __name__ == "__main__":
    main()
