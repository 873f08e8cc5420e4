#!/usr/bin/python3
"""Delivery benchmark: `sendwick-outbox send` handing one mail of 1 MiB and
of 64 MiB to a local SMTP peer (the tests' aiosmtpd peer, STARTTLS and a
login) against msmtp and `curl --upload-file` sending the same mail as
exported to .eml to the same peer; then the same send to a small C sink
(bench/smtp_sink.c: no TLS, no login, the data discarded), where the Python
peer's own cost no longer hides the sender's, against `curl --upload-file`
of the very bytes `send` hands over. Time and peak memory of the sending
process; the section it writes replaces "## Delivery" in the output file."""

import argparse
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run_bench import ADDRESS, MIB, Device, Summary, measure, mebibytes, seconds, write_random_file, write_section  # noqa: E402

SIZES = [(1 * MIB, "1 MiB"), (64 * MIB, "64 MiB")]
RUNS = 3
PEER = Path(__file__).resolve().parent.parent / "tools" / "outbox" / "tests" / "smtp_peer.py"
SENDER = "player@example.org"


class Tools:
    def __init__(self, build):
        self.send_bench = build / "bench" / "sendwick-send-bench"
        self.outbox = build / "tools" / "outbox" / "sendwick-outbox"
        self.sink = build / "bench" / "smtp-sink"


class Sink:
    def __init__(self, tools):
        self.process = subprocess.Popen([tools.sink], stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())

    def config(self, work):
        """A configuration that sends to the sink."""
        config = work / "sink.conf"
        config.write_text(f"[delivery]\nmethod = smtp\nfrom = {SENDER}\n[smtp]\nurl = smtp://127.0.0.1:{self.port}\n"
                          "tls = none\n")
        return config

    def stop(self):
        self.process.kill()
        self.process.wait()


class Peer:
    def __init__(self, work):
        self.dir = work / "peer"
        self.dir.mkdir()
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", work / "key.pem", "-out", work / "cert.pem"],
                       check=True, capture_output=True)
        self.cert = work / "cert.pem"
        self.process = subprocess.Popen(["/usr/bin/python3", PEER, "--out", self.dir, "--cert", self.cert,
                                         "--key", work / "key.pem", "--password", "secret"], stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())

    def clear(self):
        for received in self.dir.glob("*.eml"):
            received.unlink()

    def stop(self):
        self.process.kill()
        self.process.wait()


def bench_size(tools, work, peer, size):
    source = work / "source.bin"
    write_random_file(source, size)
    config = work / "sendwick.conf"
    config.write_text(f"[delivery]\nmethod = smtp\nfrom = {SENDER}\n[smtp]\nurl = smtp://127.0.0.1:{peer.port}\n"
                      f"user = {SENDER}\npassword-command = printf secret\nca-file = {peer.cert}\n")
    eml_dir = work / "eml"
    ours, msmtp, curl = [], [], []
    for run in range(RUNS):
        device = Device(work / "device", source, tools)
        device.send()
        if run == 0:
            subprocess.run([tools.outbox, "export", eml_dir], env=device.env, check=True, capture_output=True)
        ours.append(measure([tools.outbox, "send", "--config", config], env=device.env))
        peer.clear()
    eml = next(eml_dir.glob("*.eml"))
    for run in range(RUNS):
        msmtp.append(measure(["sh", "-c", 'exec msmtp -C /dev/null "$@" < "$0"', eml, "--host=127.0.0.1",
                              f"--port={peer.port}", "--tls=on", "--tls-starttls=on", f"--tls-trust-file={peer.cert}",
                              "--auth=on", f"--user={SENDER}", "--passwordeval=printf secret", "-f", SENDER, ADDRESS]))
        peer.clear()
        curl.append(measure(["curl", "-sS", "--ssl-reqd", "--cacert", peer.cert, "--url", f"smtp://127.0.0.1:{peer.port}",
                             "--user", f"{SENDER}:secret", "--mail-from", SENDER, "--mail-rcpt", ADDRESS,
                             "--upload-file", eml, "--crlf"]))
        peer.clear()
    for path in (source, eml_dir, work / "device"):
        subprocess.run(["rm", "-rf", path], check=True)
    return Summary.of(ours), Summary.of(msmtp), Summary.of(curl)


def bench_sink(tools, work, sink, size):
    """send to the C sink against curl uploading the same bytes, by turns."""
    source = work / "source.bin"
    write_random_file(source, size)
    config = sink.config(work)
    eml_dir = work / "eml"
    wire = work / "wire.eml"
    ours, curl = [], []
    for run in range(RUNS):
        device = Device(work / "device", source, tools)
        device.send()
        if run == 0:
            subprocess.run([tools.outbox, "export", eml_dir], env=device.env, check=True, capture_output=True)
            # The exported mail with CRLF line ends is byte for byte what send hands over.
            wire.write_bytes(next(eml_dir.glob("*.eml")).read_bytes().replace(b"\n", b"\r\n"))
        ours.append(measure([tools.outbox, "send", "--config", config], env=device.env))
        curl.append(measure(["curl", "-sS", "--url", f"smtp://127.0.0.1:{sink.port}", "--mail-from", SENDER,
                             "--mail-rcpt", ADDRESS, "--upload-file", wire]))
    for path in (source, eml_dir, wire, work / "device"):
        subprocess.run(["rm", "-rf", path], check=True)
    return Summary.of(ours), Summary.of(curl)


def report(rows, sink_rows):
    lines = ["## Delivery", "",
             f"One mail handed to a local SMTP peer (aiosmtpd on 127.0.0.1, STARTTLS, a login) by `sendwick-outbox send`,",
             "and the same mail as exported to .eml by `msmtp` and `curl --upload-file --crlf`; median of "
             f"{RUNS} runs, peak memory the highest.", "",
             "| size | sendwick-outbox send | msmtp | curl | send / faster | peak: send | peak: msmtp | peak: curl |",
             "|---|---|---|---|---|---|---|---|"]
    for label, ours, msmtp, curl in rows:
        faster = min(msmtp.seconds, curl.seconds)
        lines.append(f"| {label} | {seconds(ours.seconds)} | {seconds(msmtp.seconds)} | {seconds(curl.seconds)} | "
                     f"{ours.seconds / faster:.2f}x | {mebibytes(ours.peak_kib)} | {mebibytes(msmtp.peak_kib)} | "
                     f"{mebibytes(curl.peak_kib)} |")
    growth = rows[-1][1].peak_kib - rows[0][1].peak_kib
    lines += ["", f"Peak memory of `send` from {rows[0][0]} to {rows[-1][0]}: {growth:+d} KiB.", ""]
    lines += ["### Against a C sink", "",
              "The same mail handed by `sendwick-outbox send` (rendering included) to `bench/smtp_sink.c` on 127.0.0.1 "
              "(no TLS, no login, the data discarded), and by `curl --upload-file` of the bytes `send` hands over "
              f"(the exported mail with CRLF line ends); median of {RUNS} runs taken by turns, peak memory the highest.", "",
              "| size | sendwick-outbox send | curl | send ÷ curl | peak: send | peak: curl |", "|---|---|---|---|---|---|"]
    for label, ours, curl in sink_rows:
        lines.append(f"| {label} | {seconds(ours.seconds)} | {seconds(curl.seconds)} | {ours.seconds / curl.seconds:.2f}× | "
                     f"{mebibytes(ours.peak_kib)} | {mebibytes(curl.peak_kib)} |")
    label, ours, curl = sink_rows[-1]
    met = ours.seconds <= 1.2 * curl.seconds
    lines += ["", f"Goal: send at {label} at most 1.2× curl's time, rendering included: "
              f"{ours.seconds / curl.seconds:.2f}×, {'met' if met else '**missed**'}.", ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--out", type=Path, required=True)
    args = parser.parse_args()
    tools = Tools(args.build.resolve())
    work = args.build.resolve() / "bench-delivery"
    subprocess.run(["rm", "-rf", work], check=True)
    work.mkdir()
    peer = Peer(work)
    sink = Sink(tools)
    try:
        rows = [(label, *bench_size(tools, work, peer, size)) for size, label in SIZES]
        sink_rows = [(label, *bench_sink(tools, work, sink, size)) for size, label in SIZES]
    finally:
        peer.stop()
        sink.stop()
        subprocess.run(["rm", "-rf", work], check=True)
    section = report(rows, sink_rows)
    write_section(args.out, "## Delivery", section)
    print(section)


if __name__ == "__main__":
    main()
