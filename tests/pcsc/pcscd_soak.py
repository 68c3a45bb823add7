#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A fault soak of the PC/SC driver under a real, private pcscd.

Two slots of one emulated reader at 9600 baud are kept busy by pyscard
clients, one process each, reading the card's transparent EF at offsets and
lengths that make every answer identifiable by its command and its slot,
while the emulator's control FIFO spoils replies (a flood, endless restarts,
a cut-off or garbled reply, a reply later than the command's wait or later
than the driver waits at all), takes cards out and puts them back, and swaps
them. Counted: answers delivered that are not the command's own (another
command's, the other slot's, a probe's, an answer to power-up, or one from a
swapped card the session was not told of), slots that stop answering, and
every removal and swap the open session was told of.

    pcscd_soak.py --sim PATH --driver PATH [--seconds S] [--keep-dir DIR]

The default is the short form for CI (about two minutes); --seconds 900 is a
long run. A failed run says what it saw around each failure (the sessions'
calls, the driver's and pcscd's lines, the emulator's, on the soak's clock)
and keeps pcscd's log, the emulator's, the library's trace and the soak's own
record in a folder of their own under DIR (the temporary directory by
default). The rig (private /run, reader.conf.d and HOME) is
tests/kit/pcscd_rig.py's. Exits 77 (skipped) where pcscd_test.py would, and 1
under CI=true then, but for lack of root.
"""
import argparse
import json
import multiprocessing
import os
import shutil
import sys
import tempfile
import time
import traceback
from collections import Counter
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "kit"))
from pcscd_rig import Rig, mount_private_run, run_privately  # noqa: E402

# The card's command wait: shorter than the late fault's delay, so that the
# application gives up on that reply and the line must be brought back.
WAIT_MS = 2000
SETTINGS = ":wait=%d:log=3" % WAIT_MS
# A reply later than the command's wait, but while the driver still lets the
# library settle; and one later than the driver waits at all (the line is
# hung up before it comes).
LATE_MS = 2500
VERY_LATE_MS = 13000

# The EF 1001 of the emulator's cards (tools/sim/card.cpp): a text, then bytes
# counting from 00. Slot 0 reads below offset 140, slot 1 from 140 to 255: no
# read of one slot can be answered with the bytes of a read of the other, and
# no two reads in a row on one slot ask for the same bytes.
FILE_TEXT = b"vurovod sample file"
FILE_SIZE = 300
READ_RANGES = ((0, 140), (140, 116))
# The text repeats single letters and pairs ("le"): three bytes at least.
SHORTEST_READ = 3
LONGEST_READ = 24

SELECT_MF = [0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00]
SELECT_DF_BY_ID = [0x00, 0xA4, 0x00, 0x00, 0x02, 0x10, 0x00]
SELECT_DF_BY_NAME = [0x00, 0xA4, 0x04, 0x00, 0x08, 0xF0, 0x56, 0x55, 0x52, 0x4F, 0x56, 0x4F, 0x44]
SELECT_EF = [0x00, 0xA4, 0x00, 0x00, 0x02, 0x10, 0x01]

# A slot with no answer for this long while its card is in is stuck; after
# the last fault every slot must answer again within it.
STUCK_S = 60
# Between two faults: both slots answer again, and at least this long passes.
STEP_GAP_S = 3


def file_content():
    content = bytearray(FILE_TEXT)
    counter = 0
    while len(content) < FILE_SIZE:
        content.append(counter & 0xFF)
        counter += 1
    return bytes(content)


def next_read(slot, i):
    start, span = READ_RANGES[slot]
    length = SHORTEST_READ + (i * 5) % (LONGEST_READ - SHORTEST_READ + 1)
    offset = start + (i * 7) % (span - length)
    return offset, length


class Client:
    """One session on one slot, in its own process."""

    def __init__(self, slot, reader, stop_at, last_good, stopping):
        from smartcard import scard
        self.scard = scard
        self.slot = slot
        self.reader = reader
        self.stop_at = stop_at
        self.last_good = last_good
        self.stopping = stopping
        self.content = file_content()
        self.counts = {"exchanges": 0, "good": 0, "wrong": 0, "told": 0, "failed": {}}
        self.wrong = []
        self.told = []
        self.errors = []  # (time, code) of every failed call
        # Every call of the session, for the report of a failure: (when it
        # was made, when it returned, call, command, result, response).
        self.journal = []
        self.sent = 0.0  # when the last command was sent
        self.card = None
        self.protocol = None
        self.selected = False
        self.connects = 0
        result, self.context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)

    def note(self, made, call, apdu, result, response=()):
        self.journal.append((made, time.monotonic(), call, bytes(apdu).hex(),
                             result & 0xFFFFFFFF, bytes(response).hex()))

    def transmit(self, apdu):
        self.counts["exchanges"] += 1
        self.sent = time.monotonic()
        result, response = self.scard.SCardTransmit(self.card, self.protocol, apdu)
        self.note(self.sent, "transmit", apdu, result, response)
        return result, response

    def failed(self, result):
        name = "%08X" % (result & 0xFFFFFFFF)
        self.counts["failed"][name] = self.counts["failed"].get(name, 0) + 1
        self.errors.append((time.monotonic(), result & 0xFFFFFFFF))

    def note_wrong(self, what, apdu, response):
        self.counts["wrong"] += 1
        if len(self.wrong) < 20:
            self.wrong.append({"t": time.monotonic(), "what": what,
                               "apdu": bytes(apdu).hex(), "response": bytes(response).hex()})

    def handle(self, result):
        """After a failed transmit: a removal or reset the session is told of
        ends it; the session reconnects leaving the card as it is."""
        scard = self.scard
        self.failed(result)
        if result in (scard.SCARD_W_REMOVED_CARD, scard.SCARD_W_RESET_CARD):
            self.counts["told"] += 1
            self.told.append(time.monotonic())
            self.reconnect()
        elif result in (scard.SCARD_E_INVALID_HANDLE, scard.SCARD_E_READER_UNAVAILABLE):
            self.drop()
        else:
            time.sleep(0.05)

    def drop(self):
        if self.card is not None:
            self.scard.SCardDisconnect(self.card, self.scard.SCARD_LEAVE_CARD)
        self.card = None
        time.sleep(0.2)

    def reconnect(self):
        scard = self.scard
        while time.monotonic() < self.stop_at:
            made = time.monotonic()
            result, self.protocol = scard.SCardReconnect(
                self.card, scard.SCARD_SHARE_SHARED, scard.SCARD_PROTOCOL_T0, scard.SCARD_LEAVE_CARD)
            self.note(made, "reconnect", b"", result)
            if result == scard.SCARD_S_SUCCESS:
                self.selected = False
                return
            if result in (scard.SCARD_E_INVALID_HANDLE, scard.SCARD_E_READER_UNAVAILABLE):
                self.drop()
                return
            time.sleep(0.2)

    def connect(self):
        scard = self.scard
        made = time.monotonic()
        result, self.card, self.protocol = scard.SCardConnect(
            self.context, self.reader, scard.SCARD_SHARE_SHARED, scard.SCARD_PROTOCOL_T0)
        self.note(made, "connect", b"", result)
        if result != scard.SCARD_S_SUCCESS:
            self.card = None
            time.sleep(0.2)
            return
        self.selected = False
        self.connects += 1

    def select(self):
        """MF, the DF by its identifier or by its name, and the EF: each
        answered 90 00 alone."""
        dedicated = SELECT_DF_BY_ID if self.connects % 2 else SELECT_DF_BY_NAME
        for apdu in (SELECT_MF, dedicated, SELECT_EF):
            result, response = self.transmit(apdu)
            if result != self.scard.SCARD_S_SUCCESS:
                self.handle(result)
                return
            if response != [0x90, 0x00]:
                self.note_wrong("select", apdu, response)
                return
        self.selected = True

    def read(self, i):
        offset, length = next_read(self.slot, i)
        apdu = [0x00, 0xB0, offset >> 8, offset & 0xFF, length]
        result, response = self.transmit(apdu)
        if result != self.scard.SCARD_S_SUCCESS:
            self.handle(result)
            return
        expected = list(self.content[offset:offset + length]) + [0x90, 0x00]
        if response != expected:
            # 69 86 is a card with no EF selected: one powered afresh (a swap,
            # a reset) reached by a session that was not told.
            self.note_wrong("stale card" if response[-2:] == [0x69, 0x86] else "read", apdu,
                           response)
            self.selected = False
            return
        self.counts["good"] += 1
        # When the command was sent, not when it was answered: a command sent
        # before a fault was set may be answered after it, by a line the
        # fault has not yet spoilt, and that answer says nothing of how the
        # slot came through the fault.
        self.last_good[self.slot] = self.sent

    def run(self):
        i = 0
        while time.monotonic() < self.stop_at and not self.stopping.is_set():
            if self.card is None:
                self.connect()
            elif not self.selected:
                self.select()
            else:
                self.read(i)
                i += 1
        if self.card is not None:
            self.scard.SCardDisconnect(self.card, self.scard.SCARD_LEAVE_CARD)
        self.scard.SCardReleaseContext(self.context)
        return {"slot": self.slot, "counts": self.counts, "wrong": self.wrong, "told": self.told,
                "errors": self.errors, "journal": self.journal}


def run_client(slot, reader, stop_at, last_good, stopping, results):
    results.put(Client(slot, reader, stop_at, last_good, stopping).run())


class Soak:
    def __init__(self, rig, seconds):
        self.rig = rig
        self.seconds = seconds
        self.faults = []        # (time, line)
        self.disruptions = {0: [], 1: []}  # slot: times a card was taken out
        self.stuck = []
        self.kinds = Counter()
        self.start = time.monotonic()
        # (time, size of the emulator's log then), to find its lines of a moment.
        self.sim_marks = []

    def wait_for_answers(self, since, slots=(0, 1), limit=STUCK_S):
        """Until every slot in slots has answered a command sent after since;
        records the ones that did not within limit."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if all(self.last_good[s] > since for s in slots):
                return True
            self.pause(0.05)
        for s in slots:
            if self.last_good[s] <= since:
                self.stuck.append({"slot": s, "since": since, "after": self.faults[-1][1]
                                   if self.faults else None})
        return False

    def pause(self, seconds):
        """Sleeps, noting the size of the emulator's log every 50 ms."""
        end = time.monotonic() + seconds
        while True:
            now = time.monotonic()
            self.sim_marks.append((now, os.path.getsize(self.rig.sim_log)))
            if now >= end:
                return
            time.sleep(min(0.05, end - now))

    def inject(self, line):
        self.faults.append((time.monotonic(), line))
        self.rig.tell(line)

    def step(self, what, slot):
        start = time.monotonic()
        self.kinds[what] += 1
        if what == "remove":
            self.disruptions[slot].append(start)
            self.inject("remove %d" % slot)
            self.pause(2)
            self.rig.tell("insert %d" % slot)
        elif what == "swap":
            self.disruptions[slot].append(start)
            self.inject("remove %d" % slot)
            self.rig.tell("insert %d" % slot)
        else:
            self.inject("fault " + what)
        self.wait_for_answers(time.monotonic())
        rest = start + STEP_GAP_S - time.monotonic()
        if rest > 0:
            self.pause(rest)

    def run(self):
        ctx = multiprocessing.get_context("fork")
        self.last_good = ctx.Array("d", [0.0, 0.0], lock=False)
        stopping = ctx.Event()
        results = ctx.Queue()
        start = self.start = time.monotonic()
        faults_end = start + self.seconds
        stop_at = faults_end + STUCK_S + 30
        clients = [ctx.Process(target=run_client,
                               args=(slot, self.rig.readers[slot], stop_at, self.last_good,
                                     stopping, results)) for slot in (0, 1)]
        for client in clients:
            client.start()
        sim_mark = len(self.rig.sim_lines())
        self.wait_for_answers(start)
        cycle = [("flood", 0), ("bad-check", 0), ("restarts", 0), ("swap", 1), ("eot", 0),
                 ("late=%d" % LATE_MS, 0), ("remove", 0), ("noise", 0), ("nul", 0),
                 ("wrong-len", 0), ("len1", 0), ("overlong", 0), ("swap", 0),
                 ("second-stx", 0), ("odd-length", 0), ("late=%d" % VERY_LATE_MS, 0),
                 ("remove", 1), ("len0", 0), ("lower-case", 0)]
        n = 0
        while time.monotonic() < faults_end:
            what, slot = cycle[n % len(cycle)]
            self.step(what, slot)
            n += 1
        # The faults are over: every slot answers again, and keeps answering.
        settled = time.monotonic()
        self.wait_for_answers(settled)
        self.pause(5)
        self.wait_for_answers(settled + 5)
        stopping.set()
        reports = [results.get(timeout=120) for _ in clients]
        for client in clients:
            client.join(30)
        commands = [l for l in self.rig.sim_lines()[sim_mark:] if l.startswith("host:")]
        return self.verdict(sorted(reports, key=lambda r: r["slot"]), commands,
                            time.monotonic() - start)

    def verdict(self, reports, commands, elapsed):
        unreported = []
        for report in reports:
            slot = report["slot"]
            times = self.disruptions[slot] + [float("inf")]
            for taken, following in zip(times, times[1:]):
                if not any(taken <= t < following for t in report["told"]):
                    unreported.append({"slot": slot, "at": taken})
        # After a card was taken out, the session's first error is the removal
        # (no card, or the removal itself), never a failed exchange.
        not_transacted = []
        for report in reports:
            for taken in self.disruptions[report["slot"]]:
                after = [(t, code) for t, code in report["errors"] if t >= taken]
                if after and after[0][1] == 0x80100016:  # SCARD_E_NOT_TRANSACTED
                    not_transacted.append({"slot": report["slot"], "at": taken,
                                           "error at": after[0][0]})
        total = {key: sum(r["counts"][key] for r in reports)
                 for key in ("exchanges", "good", "wrong", "told")}
        return {
            "seconds": round(elapsed, 1),
            "faults": len(self.faults),
            "faults by kind": dict(sorted(self.kinds.items())),
            "removals and swaps": sum(len(v) for v in self.disruptions.values()),
            "application exchanges": total["exchanges"],
            "answers delivered and checked": total["good"] + total["wrong"],
            "commands on the line": len(commands),
            "wrong answers": total["wrong"],
            "stuck slots": len(self.stuck),
            "removals and swaps told to the session": total["told"],
            "removals and swaps not told": len(unreported),
            "not transacted before the removal": len(not_transacted),
            "slots": reports,
            "stuck": self.stuck,
            "unreported": unreported,
            "not transacted": not_transacted,
        }


# What a failure's report shows of the logs around the moment it was seen:
# the driver's lines and the sessions' calls for a while before, every line
# of pcscd's for a moment before, and the emulator's from the fault before.
DRIVER_BEFORE_S = 25
PCSCD_BEFORE_S = 4
AFTER_S = 2
SHOWN_LINES = 100
SHOWN_AFTER = 30
SHOWN_FAILURES = 3
LONGEST_SHOWN = 300


def shorten(line):
    if len(line) <= LONGEST_SHOWN:
        return line
    return line[:LONGEST_SHOWN] + "... (%d characters)" % len(line)


class Failure:
    """Says what the soak saw of a failure, and keeps the logs of the run
    (pcscd's, the emulator's, the library's trace and the soak's own record)
    in a folder of their own under keep_dir, so that it can be understood."""

    def __init__(self, rig, soak, keep_dir):
        self.rig = rig
        self.soak = soak
        self.keep_dir = keep_dir

    def at(self, t):
        return "%8.3f" % (t - self.soak.start)

    def moments(self, verdict):
        """(time, what, from, to) of each failure the verdict holds, earliest
        first: when it was seen, and the time the sessions' calls and the
        driver's lines are shown for."""
        found = []

        def add(t, what, before=DRIVER_BEFORE_S, after=AFTER_S):
            found.append((t, what, t - before, t + after))

        for report in verdict["slots"]:
            for wrong in report["wrong"]:
                add(wrong["t"], "slot %d: a wrong answer (%s) to %s: %s" % (
                    report["slot"], wrong["what"], wrong["apdu"], wrong["response"]))
        for stuck in verdict["stuck"]:
            # From the fault on, for as long as the slot gave no answer.
            add(stuck["since"], "slot %d: no answer for %d s after %s" % (
                stuck["slot"], STUCK_S, stuck["after"]), 5, STUCK_S)
        for entry in verdict["unreported"]:
            add(entry["at"], "slot %d: the card taken out then was not told to the session"
                % entry["slot"], 5, DRIVER_BEFORE_S)
        for entry in verdict["not transacted"]:
            add(entry["error at"], "slot %d: SCARD_E_NOT_TRANSACTED before the removal at %s "
                "was told" % (entry["slot"], self.at(entry["at"]).strip()))
        return sorted(found)

    def pcscd_lines(self):
        """pcscd's log as (time, line): its stamps count microseconds since
        the line before."""
        t = self.rig.pcscd_started
        timed = []
        for line in self.rig.pcscd_lines():
            stamp = line.split(" ", 1)[0]
            if stamp.isdigit():
                t += int(stamp) / 1e6
            timed.append((t, line))
        return timed

    def sim_lines_near(self, moment):
        """The emulator's lines before and after moment (its log has no times:
        the soak noted its size as it went)."""
        with open(self.rig.sim_log, "rb") as log:
            text = log.read()
        marks = [size for t, size in self.soak.sim_marks if t <= moment]
        cut = marks[-1] if marks else len(text)
        before = text[:cut].decode(errors="replace").splitlines()
        after = text[cut:].decode(errors="replace").splitlines()
        return before[-SHOWN_LINES:], after[:SHOWN_AFTER]

    def show(self, verdict):
        print("faults (seconds since the start, as the soak set them):")
        for t, line in self.soak.faults:
            print("  %s %s" % (self.at(t), line))
        timed = self.pcscd_lines()
        for moment, what, shown_from, shown_to in self.moments(verdict)[:SHOWN_FAILURES]:
            print("\n=== %s %s" % (self.at(moment), what))
            for report in verdict["slots"]:
                print("--- slot %d's calls (made, returned, call, command, result, response):"
                      % report["slot"])
                for made, t, call, apdu, result, response in report["journal"]:
                    if shown_from <= t <= shown_to:
                        print("  %s %s %s %s %08X %s" % (self.at(made), self.at(t), call, apdu,
                                                          result, response))
            print("--- the driver's lines in pcscd's log:")
            for t, line in timed:
                if shown_from <= t <= shown_to and "ifdvurovod:" in line:
                    print("  %s %s" % (self.at(t), shorten(line)))
            print("--- pcscd's log:")
            before = [(t, line) for t, line in timed if moment - PCSCD_BEFORE_S <= t <= moment]
            after = [(t, line) for t, line in timed if moment < t <= moment + AFTER_S]
            for t, line in before[-SHOWN_LINES:] + after[:SHOWN_AFTER]:
                print("  %s %s" % (self.at(t), shorten(line)))
            print("--- the emulator's log (>>> where the moment falls):")
            before, after = self.sim_lines_near(moment)
            for line in before:
                print("  " + shorten(line))
            print(">>>")
            for line in after:
                print("  " + shorten(line))

    def keep(self, verdict):
        """Copies the run's logs and the soak's record to a folder of their
        own; returns its path."""
        os.makedirs(self.keep_dir, exist_ok=True)
        kept = tempfile.mkdtemp(prefix="pcscd-soak-failure-", dir=self.keep_dir)
        for source, name in ((self.rig.pcscd_log, "pcscd.log"), (self.rig.sim_log, "sim.log"),
                             (os.path.join(self.rig.home, "VUROVOD.log"), "VUROVOD.log")):
            if os.path.exists(source):
                shutil.copyfile(source, os.path.join(kept, name))
        record = {"start": self.soak.start, "pcscd started": self.rig.pcscd_started,
                  "faults": self.soak.faults, "disruptions": self.soak.disruptions,
                  "emulator's log sizes": self.soak.sim_marks}
        if verdict is not None:
            record["verdict"] = verdict
        with open(os.path.join(kept, "soak.json"), "w") as out:
            json.dump(record, out, indent=1)
        return kept


def inside(options):
    mount_private_run()
    rig = Rig(options.sim, options.driver, SETTINGS, ["--baud", "9600"])
    soak = Soak(rig, options.seconds)
    failure = Failure(rig, soak, options.keep_dir)
    verdict = None
    try:
        if not rig.all_listed():
            print("the logs are kept in " + failure.keep(None))
            return 1
        try:
            verdict = soak.run()
        except Exception:
            traceback.print_exc()
            for line in rig.pcscd_lines()[-SHOWN_LINES:] + rig.sim_lines()[-SHOWN_LINES:]:
                print(shorten(line))
            print("the logs are kept in " + failure.keep(None))
            return 1
        figures = {k: v for k, v in verdict.items()
                   if k not in ("slots", "stuck", "unreported", "not transacted")}
        print(json.dumps(figures, indent=1))
        for report in verdict["slots"]:
            print("slot %d: %s" % (report["slot"], json.dumps(report["counts"])))
        ok = (verdict["wrong answers"] == 0 and verdict["stuck slots"] == 0
              and verdict["removals and swaps not told"] == 0
              and verdict["not transacted before the removal"] == 0
              and verdict["answers delivered and checked"] > 0)
        if not ok:
            print(json.dumps({k: verdict[k] for k in ("stuck", "unreported", "not transacted")},
                             indent=1))
            for report in verdict["slots"]:
                print(json.dumps(report["wrong"], indent=1))
            failure.show(verdict)
            print("\nthe logs are kept in " + failure.keep(verdict))
        return 0 if ok else 1
    finally:
        rig.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--seconds", type=float, default=100)
    parser.add_argument("--keep-dir", default=tempfile.gettempdir(),
                        help="where a failed run's logs are kept, in a folder of their own")
    parser.add_argument("--inside", action="store_true")
    options = parser.parse_args()
    if options.inside:
        return inside(options)
    return run_privately(__file__, ["--sim", os.path.abspath(options.sim),
                                    "--driver", os.path.abspath(options.driver),
                                    "--seconds", str(options.seconds),
                                    "--keep-dir", os.path.abspath(options.keep_dir)])

if __name__ == "__main__":
    sys.exit(main())
