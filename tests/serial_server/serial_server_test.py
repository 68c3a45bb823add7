#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A reader behind a network serial server, reached through a local
pseudo-terminal that socat makes, as docs/line.md describes:

    emulator pty  <-  ser2net (the server's side)  <-  TCP 127.0.0.1
                  <-  socat PTY,link=DIR/ttyV0 (the host's side)  <-  the client

The client runs a script through the TCP hop: power-up, SELECTs (one of a file
that is not there), READ BINARY of 253 bytes, power-down; every status word,
result and byte is checked, and the trace holds every reply.

    serial_server_test.py --client PATH --sim PATH --source DIR
Exit 77 (skipped) without socat or ser2net; under CI=true that is a failure.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "kit"))
from vurovod_testkit import free_port  # noqa: E402

# A script of steps through the TCP hop, and the status word and result each
# must give; READ BINARY's 253 bytes are the emulator's file.
SCRIPT = """power-up
00A4000002 3F00
00A4000002 4F00
00A4000002 1000
00A4000002 1001
00B00000FD
power-down
"""
EXPECTED = [("9000", 0), ("9000", 0), ("6A82", 231), ("9000", 0), ("9000", 0), ("9000", 0),
            ("9000", 0)]
FILE_START = b"vurovod sample file\x00"


def ser2net_entry(source, port, device):
    """The ser2net entry that docs/line.md gives, in the raw mode it gives for
    socat, on 127.0.0.1:port for device."""
    text = (Path(source) / "docs" / "line.md").read_text(encoding="utf-8")
    start = text.index("connection: &reader")
    entry = text[start:text.index("```", start)]
    accepter = "telnet(rfc2217),tcp(nodelay),3333"
    if accepter not in entry or "/dev/ttyUSB0" not in entry:
        fail(f"docs/line.md's ser2net entry is not the one this test knows:\n{entry}")
    return (entry.replace(accepter, f"tcp(nodelay),127.0.0.1,{port}")
            .replace("/dev/ttyUSB0", device) + "      mdns: false\n")


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def wait_for(condition, what, seconds=30):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            fail(f"{what} did not happen within {seconds} s")
        time.sleep(0.02)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    socat, ser2net = shutil.which("socat"), shutil.which("ser2net")
    if socat is None or ser2net is None:
        print("skipped: socat or ser2net is missing: apt-get install socat ser2net")
        sys.exit(1 if os.environ.get("CI") == "true" else 77)

    work = Path(tempfile.mkdtemp(prefix="vurovod-serial-server-"))
    home = work / "home"
    home.mkdir()
    env = dict(os.environ, HOME=str(home), LC_ALL="C.UTF-8")
    processes = []
    try:
        # The emulator stays up until both socat processes have gone, so the
        # pseudo-terminal that the server's side has open is never handed to
        # another test while it is still in use.
        sim = subprocess.Popen([args.sim], stdout=subprocess.PIPE, text=True, env=env)
        processes.append(sim)
        ready = sim.stdout.readline()
        if not ready.startswith("reader ready on /dev/"):
            fail(f"the emulator said {ready!r}")
        reader_pty = ready.split(" on ", 1)[1].strip()
        port = free_port()
        # The server's side: ser2net next to the reader, with the entry of docs/line.md.
        config = work / "ser2net.yaml"
        config.write_text(ser2net_entry(args.source, port, reader_pty))
        processes.append(subprocess.Popen(
            [ser2net, "-n", "-d", "-c", str(config), "-P", str(work / "ser2net.pid")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env))
        # The host's side, as docs/line.md gives it: a local pty that the
        # library opens as its port, made once socat has connected (forever:
        # it waits for the server to listen, and the server takes one
        # connection, so nothing else may knock first).
        local = work / "ttyV0"
        processes.append(subprocess.Popen(
            [socat, f"TCP:127.0.0.1:{port},nodelay,forever,interval=0.05",
             f"PTY,link={local},raw,echo=0"], env=env))
        wait_for(local.exists, f"{local} appearing")
        script = work / "steps.apdu"
        script.write_text(SCRIPT)
        result = subprocess.run([args.client, "-p", str(local), "--json", "--keep-going",
                                 "script", str(script)], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=env, timeout=300)
        answers = [json.loads(line) for line in result.stdout.splitlines()]
        got = [(answer["sw"], answer["result"]) for answer in answers]
        if got != EXPECTED or result.returncode != 1:
            fail(f"the client exited {result.returncode} with {got}, wanted {EXPECTED} and 1 "
                 f"(one step gives 6A82)\n{result.stdout}{result.stderr}")
        if answers[0]["response"] != "3B021450":
            fail(f"power-up answered {answers[0]['response']}")
        data = bytes.fromhex(answers[5]["response"])
        if len(data) != 253 or not data.startswith(FILE_START):
            fail(f"READ BINARY gave {len(data)} bytes: {data[:24]!r}")
        for line, answer in zip(SCRIPT.splitlines(), answers):
            print(f"ok: {line}: SW {answer['sw']} result {answer['result']}")
        trace = (home / "VUROVOD.log").read_bytes()
        if trace.count(b"rec over") != len(EXPECTED):
            fail(f"the trace holds {trace.count(b'rec over')} replies, not {len(EXPECTED)}")
        print("all exchanges through the TCP hop were right")
    finally:
        for process in reversed(processes):
            process.terminate()
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
