#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The library on network port names, in-process through its exports:

    library  --rfc2217:// or socket:// on 127.0.0.1-->  ser2net  ->  emulator's pty

and against a hostile server (hostile_server.py) that speaks bad telnet,
refuses the line settings, floods negotiation or cuts the connection.

    network_test.py --library PATH --sim PATH CASE
Exit 77 (skipped) without ser2net; under CI=true that is a failure.
"""
import argparse
import ctypes
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "kit"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from vurovod_testkit import Emulator, free_port, listening  # noqa: E402
import hostile_server  # noqa: E402

ERR_RECEIVE_TIMEOUT, ERR_CHECKSUM = -2, -11
SENTINEL = 0xDEADBEEF
FILE_START = b"vurovod sample file\x00"
SENT = b"Send Data len"  # the trace's line for a command frame
# Generous bounds for a busy machine.
START_S = 30
# The library's own bound on a connect, and on a server's answers.
CONNECT_BUDGET_S = 5


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


class Library:
    """The shared library's exports, with each call's result and what it delivered."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.vuroVodPowerUp.argtypes = [ctypes.c_int, ctypes.c_char_p,
                                            ctypes.POINTER(ctypes.c_uint32), ctypes.c_char_p]
        self.lib.vuroVodCommunication.argtypes = [
            ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
            ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint8),
            ctypes.c_char_p, ctypes.c_char_p]

    def power_up(self, port):
        atr = ctypes.create_string_buffer(b"\xa5" * 254, 254)
        length = ctypes.c_uint32(SENTINEL)
        result = self.lib.vuroVodPowerUp(0, atr, ctypes.byref(length), port.encode())
        data = atr.raw[:length.value] if length.value != SENTINEL else None
        return result, data

    def apdu(self, port, apdu):
        cla, ins, p1, p2 = apdu[:4]
        body = apdu[4:]
        lc, data, le = (0, b"", body[0]) if len(body) == 1 else (body[0], body[1:], 0)
        resp = ctypes.create_string_buffer(253)
        length = ctypes.c_uint8(0)
        status = ctypes.create_string_buffer(20)
        result = self.lib.vuroVodCommunication(0, cla, ins, p1, p2, lc, data, le, resp,
                                               ctypes.byref(length), status, port.encode())
        return result, status.raw[:2].hex().upper(), resp.raw[:length.value]


def wait_for(condition, what, seconds=START_S):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            fail(f"{what} did not happen within {seconds} s")
        time.sleep(0.02)


class Ser2net:
    """ser2net with a private configuration: one entry per (name, accepter, pty, speed)."""

    def __init__(self, work, entries):
        self.work, self.entries = work, entries
        self.process = None
        self.start()

    def start(self):
        text = ""
        for name, accepter, device, speed in self.entries:
            text += (f"connection: &{name}\n    accepter: {accepter}\n"
                     f"    connector: serialdev,{device},{speed}n81,local\n"
                     "    options:\n      kickolduser: true\n      mdns: false\n")
        config = self.work / "ser2net.yaml"
        config.write_text(text)
        self.process = subprocess.Popen(
            ["ser2net", "-n", "-d", "-c", str(config), "-P", str(self.work / "ser2net.pid")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _, accepter, _, _ in self.entries:
            port = int(accepter.rsplit(",", 1)[1])
            wait_for(lambda: listening(port) or self.process.poll() is not None,
                     f"ser2net listening on {port}")
            if self.process.poll() is not None:
                fail(f"ser2net ended with {self.process.returncode}:\n{text}")

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=START_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


class Rig:
    """Emulators on their pseudo-terminals and ser2net in front of them."""

    def __init__(self, args):
        self.args = args
        self.work = Path(tempfile.mkdtemp(prefix="vurovod-network-"))
        os.environ["HOME"] = str(self.work)
        self.emulators = []
        self.server = None
        self.library = Library(args.library)

    def emulator(self, *options):
        emulator = Emulator(self.args.sim, options)
        self.emulators.append(emulator)
        return emulator

    def serve(self, entries):
        """entries: (mode, emulator, speed); returns the port name of each."""
        config, names = [], []
        for index, (mode, emulator, speed) in enumerate(entries):
            port = free_port()
            accepter = f"telnet(rfc2217),tcp,127.0.0.1,{port}" if mode == "rfc2217" \
                else f"tcp(nodelay),127.0.0.1,{port}"
            config.append((f"entry{index}", accepter, emulator.port, speed))
            names.append(f"{mode}://127.0.0.1:{port}")
        self.server = Ser2net(self.work, config)
        return names

    def trace(self):
        path = self.work / "VUROVOD.log"
        return path.read_bytes() if path.exists() else b""

    def close(self):
        if self.server is not None:
            self.server.stop()
        for emulator in reversed(self.emulators):
            emulator.close()
        shutil.rmtree(self.work, ignore_errors=True)


def expect(got, wanted, what):
    if got != wanted:
        fail(f"{what}: got {got!r}, wanted {wanted!r}")
    print(f"ok: {what}")


def expect_nothing_delivered(outcome, what):
    result, data = outcome[0], outcome[-1]
    expect((result, data), (ERR_RECEIVE_TIMEOUT, None), f"{what}: -2 with nothing delivered")


# The script of the serial-server test, through each mode: SELECTs (one of a
# file that is not there) and a 253-byte READ BINARY.
STEPS = [
    (bytes.fromhex("00A40000023F00"), "9000", 0),
    (bytes.fromhex("00A40000024F00"), "6A82", 231),
    (bytes.fromhex("00A40000021000"), "9000", 0),
    (bytes.fromhex("00A40000021001"), "9000", 0),
    (bytes.fromhex("00B00000FD"), "9000", 0),
]


def power_up_in_flight(rig, name):
    """rig.library.power_up(name) on a thread of its own, started: the thread,
    and the dict whose "got" holds the call's outcome once it has ended."""
    outcome = {}
    call = threading.Thread(target=lambda: outcome.update(got=rig.library.power_up(name)))
    call.start()
    return call, outcome


def case_exchanges(rig):
    # One emulator for each entry, as a server has one entry for each line.
    names = rig.serve([("rfc2217", rig.emulator(), 115200), ("socket", rig.emulator(), 9600)])
    for name in names:
        expect(rig.library.power_up(name), (0, bytes.fromhex("3B021450")), f"{name}: power-up")
        for apdu, sw, result in STEPS:
            got = rig.library.apdu(name, apdu)
            expect(got[:2], (result, sw), f"{name}: {apdu.hex().upper()}")
        if len(got[2]) != 253 or not got[2].startswith(FILE_START):
            fail(f"READ BINARY gave {len(got[2])} bytes: {got[2][:24]!r}")
    replies = rig.trace().count(b"rec over")
    expect(replies, 2 * (1 + len(STEPS)), "the trace holds every reply")


def case_host_names(rig):
    """localhost resolves; ::1 in brackets where the machine has IPv6."""
    reader = rig.emulator()
    port = free_port()
    entries = [("v4", f"telnet(rfc2217),tcp,127.0.0.1,{port}", reader.port, 9600)]
    ipv6 = socket.has_ipv6 and Path("/proc/net/if_inet6").exists()
    if ipv6:
        port6 = free_port()
        entries.append(("v6", f"tcp(nodelay),::1,{port6}", rig.emulator().port, 9600))
    rig.server = Ser2net(rig.work, entries)
    expect(rig.library.power_up(f"rfc2217://localhost:{port}")[0], 0, "rfc2217://localhost")
    if ipv6:
        expect(rig.library.power_up(f"socket://[::1]:{port6}")[0], 0, "socket://[::1]")
    else:
        print("ok: no IPv6 on this machine: ::1 not tried")


def case_line_speed(rig):
    """The server's line starts at 115200; during an rfc2217:// call it is 9600."""
    reader = rig.emulator("--fault", "late=3000")
    name, = rig.serve([("rfc2217", reader, 115200)])
    call, outcome = power_up_in_flight(rig, name)
    # The line is set before the command is traced; the reply comes 3 s later.
    wait_for(lambda: SENT in rig.trace() or not call.is_alive(), "the command being sent")
    speed = subprocess.run(["stty", "-F", reader.port, "speed"], stdout=subprocess.PIPE,
                           text=True).stdout.strip()
    call.join()
    expect(outcome["got"][0], 0, "the late reply")
    expect(speed, "9600", "the server's line speed during the call")


def case_bad_check_byte(rig):
    for name in rig.serve([("rfc2217", rig.emulator("--fault", "bad-check"), 9600),
                           ("socket", rig.emulator("--fault", "bad-check"), 9600)]):
        expect(rig.library.power_up(name), (ERR_CHECKSUM, None), f"{name}: bad check byte")


def case_silent_reader(rig):
    """A silent reader holds the call as on a local line (each byte 150 attempts
    of 2 s): after three attempts' time the call still waits."""
    reader = rig.emulator("--fault", "silent")
    name, = rig.serve([("rfc2217", reader, 9600)])
    call = threading.Thread(target=rig.library.power_up, args=(name,), daemon=True)
    call.start()
    call.join(timeout=6.5)
    expect(call.is_alive(), True, "the call still waits for the silent reader")
    # The process ends with the call in flight; the emulator and ser2net go.


def case_server_down(rig):
    """Nothing listens: -2 at once; the server started later: the next call works."""
    reader = rig.emulator()
    port = free_port()
    name = f"rfc2217://127.0.0.1:{port}"
    started = time.monotonic()
    expect_nothing_delivered(rig.library.power_up(name), "no server")
    if time.monotonic() - started > CONNECT_BUDGET_S:
        fail("a refused connect took longer than the connect's bound")
    rig.server = Ser2net(rig.work, [("e", f"telnet(rfc2217),tcp,127.0.0.1,{port}",
                                     reader.port, 9600)])
    expect(rig.library.power_up(name)[0], 0, "the server up again: the next call connects")


def case_server_stops_mid_call(rig):
    reader = rig.emulator("--fault", "late=3000")
    name, = rig.serve([("rfc2217", reader, 9600)])
    call, outcome = power_up_in_flight(rig, name)
    wait_for(lambda: SENT in rig.trace(), "the command frame in the trace")
    rig.server.stop()
    call.join(timeout=START_S)
    expect_nothing_delivered(outcome["got"], "ser2net stopped while the reply was awaited")
    rig.server.start()
    expect(rig.library.power_up(name)[0], 0, "ser2net again: the next call connects again")


def case_cut_mid_reply(rig):
    for mode in ("rfc2217", "socket"):
        server = hostile_server.HostileServer("cut-mid-reply", telnet=mode == "rfc2217")
        with server:
            expect_nothing_delivered(rig.library.power_up(f"{mode}://127.0.0.1:{server.port}"),
                                     f"{mode}: the connection cut mid-reply")
            expect(rig.library.power_up(f"{mode}://127.0.0.1:{server.port}"),
                   (0, bytes.fromhex("3B021450")), f"{mode}: the next call connects again")


def case_hostile_refusals(rig):
    """A server that refuses the line settings, or COM-PORT-OPTION, or never
    answers them: -2, and not a byte of the exchange reaches it."""
    for behaviour in ("refuse-com-port", "wrong-baud", "wrong-parity", "no-answers"):
        with hostile_server.HostileServer(behaviour) as server:
            started = time.monotonic()
            expect_nothing_delivered(rig.library.power_up(f"rfc2217://127.0.0.1:{server.port}"),
                                     behaviour)
            if time.monotonic() - started > CONNECT_BUDGET_S + START_S:
                fail(f"{behaviour}: the call was not bounded")
            expect(server.data_received(), b"", f"{behaviour}: nothing of the exchange sent")


def case_hostile_telnet(rig):
    """Bad but bounded telnet: options asked again and again, commands and
    subnegotiations inside the reply, IAC doubled; the reply still counts, and
    the client's answers are the ones a client owes."""
    with hostile_server.HostileServer("noisy") as server:
        expect(rig.library.power_up(f"rfc2217://127.0.0.1:{server.port}"),
               (0, bytes.fromhex("3B021450")), "a reply among noisy telnet")
        expect(server.refusals(), hostile_server.NOISY_REFUSALS,
               "every unwanted option refused once")


def case_hostile_flood(rig):
    """Negotiation without end: the call ends with -2, long before a silent
    reader's 300 s would."""
    with hostile_server.HostileServer("flood") as server:
        started = time.monotonic()
        expect_nothing_delivered(rig.library.power_up(f"rfc2217://127.0.0.1:{server.port}"),
                                 "a negotiation flood")
        if time.monotonic() - started > START_S:
            fail("the flood held the call too long")


def case_connect_bound(rig):
    """A connect nobody answers (the listener's queue is full, so its SYNs go
    unanswered) gives up after the library's bound."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    try:
        # Fill the accept queue until a connect no longer completes.
        for _ in range(8):
            filler = socket.socket()
            filler.settimeout(1)
            try:
                filler.connect(("127.0.0.1", port))
            except (socket.timeout, OSError):
                filler.close()
                break
            fillers.append(filler)
        else:
            print("skipped: the kernel completes every connect to a full queue")
            sys.exit(77)
        started = time.monotonic()
        expect_nothing_delivered(rig.library.power_up(f"socket://127.0.0.1:{port}"),
                                 "an unanswered connect")
        took = time.monotonic() - started
        if not CONNECT_BUDGET_S - 0.5 <= took <= CONNECT_BUDGET_S + START_S:
            fail(f"the unanswered connect took {took:.1f} s, not about {CONNECT_BUDGET_S} s")
        print(f"ok: the unanswered connect gave up after {took:.1f} s")
    finally:
        for filler in fillers:
            filler.close()
        listener.close()


def case_one_connection_per_name(rig):
    """While a call holds a name, another call on it in the process gets -2 at
    once and the server sees one connection."""
    with hostile_server.HostileServer("slow-reply") as server:
        name = f"rfc2217://127.0.0.1:{server.port}"
        first, outcome = power_up_in_flight(rig, name)
        wait_for(server.answering, "the first call's command")
        expect_nothing_delivered(rig.library.power_up(name), "a second call on the same name")
        first.join(timeout=START_S)
        expect(outcome["got"][0], 0, "the first call")
        expect(server.connections, 1, "connections the server saw")


CASES = {name[len("case_"):].replace("_", "-"): function
         for name, function in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    if shutil.which("ser2net") is None:
        print("skipped: ser2net is missing: apt-get install ser2net")
        sys.exit(1 if os.environ.get("CI") == "true" else 77)
    rig = Rig(args)
    try:
        CASES[args.case](rig)
    finally:
        rig.close()
    print("all right")
    # A call still in flight (the silent reader) must not hold the exit.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
