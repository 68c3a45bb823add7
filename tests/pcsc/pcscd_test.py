#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The PC/SC driver under a real pcscd, against vurovod-sim on a pseudo-terminal.

pcscd gets a private /run (a mount namespace with a tmpfs on it, as root) and
a private reader.conf.d folder, so the machine's own daemon is never touched;
HOME points at a temporary folder, so the library's trace lands there. The
clients are pcsc-tools (pcsc_scan, scriptor) and pyscard. Without root, unshare,
pcscd, pcsc-tools or pyscard the test reports itself skipped (exit 77), and
under CI=true that is a failure.

    pcscd_test.py --sim PATH --driver PATH            the tests
    pcscd_test.py --sim PATH --driver PATH --idle S [--probe MS]
                                       the idle trace growth over S seconds
"""
import argparse
import ctypes
import importlib.util
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SKIPPED = 77
SLOTS = 2
ATR = "3B021450"


def endWithParent():
    """Run in a child before exec: it gets SIGTERM when this process goes, so
    that no pcscd or emulator outlives a killed test."""
    ctypes.CDLL(None, use_errno=True).prctl(1, 15)  # PR_SET_PDEATHSIG, SIGTERM


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(1 if os.environ.get("CI") == "true" else SKIPPED)


def missing():
    if os.geteuid() != 0:
        return "pcscd needs a private /run, which needs root (unshare -m)"
    for program, package in (("unshare", "util-linux"), ("pcscd", "pcscd"),
                             ("pcsc_scan", "pcsc-tools"), ("scriptor", "pcsc-tools")):
        if shutil.which(program) is None and not os.path.exists("/usr/sbin/" + program):
            return "%s is missing: apt-get install %s" % (program, package)
    if importlib.util.find_spec("smartcard") is None:
        return "pyscard is missing: apt-get install python3-pyscard (run with /usr/bin/python3)"
    return None


class Rig:
    """The emulator, its log and control FIFO, and pcscd with the driver."""

    def __init__(self, sim, driver, probe=0):
        self.dir = tempfile.mkdtemp(prefix="vurovod-pcsc-")
        self.home = os.path.join(self.dir, "home")
        self.conf = os.path.join(self.dir, "reader.conf.d")
        os.mkdir(self.home)
        os.mkdir(self.conf)
        self.control = os.path.join(self.dir, "control")
        self.simLog = os.path.join(self.dir, "sim.log")
        self.pcscdLog = os.path.join(self.dir, "pcscd.log")
        env = dict(os.environ, HOME=self.home)
        self.sim = subprocess.Popen([sim, "--slots", str(SLOTS), "--control", self.control, "--log"],
                                    stdout=subprocess.PIPE, stderr=open(self.simLog, "w"),
                                    env=env, text=True, preexec_fn=endWithParent)
        line = self.sim.stdout.readline()
        match = re.match(r"reader ready on (\S+)", line)
        if not match:
            raise RuntimeError("the emulator did not start: %r" % line)
        self.port = match.group(1)
        with open(os.path.join(self.conf, "vurovod"), "w") as entry:
            settings = ":slots=%d" % SLOTS + (":probe=%d" % probe if probe else "")
            entry.write('FRIENDLYNAME "vurovod"\nDEVICENAME %s%s\nLIBPATH %s\nCHANNELID 0\n'
                        % (self.port, settings, driver))
        self.pcscd = subprocess.Popen([shutil.which("pcscd") or "/usr/sbin/pcscd", "-f", "-d",
                                       "-c", self.conf],
                                      stdout=open(self.pcscdLog, "w"), stderr=subprocess.STDOUT,
                                      env=env, preexec_fn=endWithParent)
        self.readers = []
        deadline = time.monotonic() + 15
        from smartcard.System import readers
        while (time.monotonic() < deadline and len(self.readers) < SLOTS
               and self.pcscd.poll() is None):
            try:
                self.readers = [str(r) for r in readers()]
            except Exception:
                pass
            time.sleep(0.2)

    def tell(self, line):
        """Sends a control line and waits until the emulator has taken it, so
        that it holds from the next command frame on."""
        taken = "control: " + line
        before = self.simLines().count(taken)
        with open(self.control, "w") as fifo:
            fifo.write(line + "\n")
        deadline = time.monotonic() + 5
        while self.simLines().count(taken) == before:
            if time.monotonic() > deadline:
                raise RuntimeError("the emulator did not take " + line)
            time.sleep(0.01)

    def simLines(self):
        with open(self.simLog) as log:
            return log.read().splitlines()

    def trace(self):
        path = os.path.join(self.home, "VUROVOD.log")
        return os.path.getsize(path) if os.path.exists(path) else 0

    def close(self):
        for process in (self.pcscd, self.sim):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


rig = None


def hexOf(values):
    return "".join("%02X" % v for v in values)


def waitFor(reader, wanted, timeout):
    """Seconds until the reader's state has the flag wanted, or None."""
    from smartcard import scard
    result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
    start = time.monotonic()
    try:
        states = [(reader, scard.SCARD_STATE_UNAWARE)]
        while time.monotonic() - start < timeout:
            result, states = scard.SCardGetStatusChange(context, 100, states)
            if result == scard.SCARD_S_SUCCESS or result == scard.SCARD_E_TIMEOUT:
                if states[0][1] & wanted:
                    return time.monotonic() - start
                states = [(reader, states[0][1] & ~scard.SCARD_STATE_CHANGED)]
    finally:
        scard.SCardReleaseContext(context)
    return None


def waitIdle(slot):
    """Until pcscd has powered the slot's card down again: the slot is idle."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        lines = rig.simLines()
        ups = [i for i, l in enumerate(lines) if "power up, slot %02X" % slot in l]
        downs = [i for i, l in enumerate(lines) if "power down, slot %02X" % slot in l]
        if not ups or (downs and downs[-1] > ups[-1]):
            return
        time.sleep(0.1)


class Pcscd(unittest.TestCase):
    def connect(self, slot=0):
        from smartcard.System import readers
        connection = [r for r in readers() if str(r) == rig.readers[slot]][0].createConnection()
        connection.connect()
        return connection

    def commandsSince(self, mark):
        return [l for l in rig.simLines()[mark:] if l.startswith("host:")]

    def test_01_pcsc_scan_lists_the_readers_and_the_card(self):
        self.assertEqual(rig.readers, ["vurovod 00 00", "vurovod 00 01"])
        scan = subprocess.run(["pcsc_scan", "-n", "-t", "3"], capture_output=True, text=True,
                              timeout=30)
        self.assertIn("vurovod 00 00", scan.stdout)
        self.assertIn("3B 02 14 50", scan.stdout)

    def test_02_atr(self):
        connection = self.connect()
        self.assertEqual(hexOf(connection.getATR()), ATR)
        connection.disconnect()

    def test_03_each_apdu_case_on_the_wire(self):
        mark = len(rig.simLines())
        script = "00 70 00 00\n00 84 00 00 08\n00 A4 00 00 02 3F 00\n00 A4 04 00 02 10 01 20\n"
        run = subprocess.run(["scriptor", "-r", rig.readers[0]], input=script,
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        commands = [l for l in self.commandsSince(mark) if "card command" in l]
        wire = [re.sub(r".*CLA", "CLA", l) for l in commands if "CLA FF" not in l]
        self.assertEqual(wire, [
            "CLA 00 INS 70 P1 00 P2 00 Lc 00 Le 00",
            "CLA 00 INS 84 P1 00 P2 00 Lc 00 Le 08",
            "CLA 00 INS A4 P1 00 P2 00 Lc 02 data 3F00 Le 00",
            "CLA 00 INS A4 P1 04 P2 00 Lc 02 data 1001 Le 20",
        ])
        self.assertIn("< 6D 00", run.stdout)
        self.assertIn("< 90 00", run.stdout)

    def test_04_status_words_reach_the_application_raw(self):
        connection = self.connect()
        for apdu, sw in (([0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x99], (0x6A, 0x82)),
                         ([0x00, 0xCA, 0x00, 0x00], (0x6D, 0x00)),
                         ([0x00, 0x20, 0x00, 0x00, 0x02, 0x99, 0x99], (0x63, 0xC2)),
                         ([0x00, 0x20, 0x00, 0x00, 0x03, 0x12, 0x34, 0x56], (0x90, 0x00))):
            data, sw1, sw2 = connection.transmit(apdu)
            self.assertEqual((data, sw1, sw2), ([], sw[0], sw[1]))
        connection.disconnect()

    def test_05_a_253_byte_response(self):
        connection = self.connect()
        connection.transmit([0x00, 0xA4, 0x00, 0x00, 0x02, 0x10, 0x00])
        connection.transmit([0x00, 0xA4, 0x00, 0x00, 0x02, 0x10, 0x01])
        data, sw1, sw2 = connection.transmit([0x00, 0xB0, 0x00, 0x00, 0x00])
        self.assertEqual((len(data), sw1, sw2), (253, 0x90, 0x00))
        self.assertEqual(bytes(data[:19]), b"vurovod sample file")
        connection.disconnect()

    def test_06_a_reply_failure_is_reported_and_the_next_apdu_works(self):
        from smartcard.Exceptions import CardConnectionException
        connection = self.connect()
        # With a session on the other slot too, no probe comes between: the
        # spoilt reply is the one to this session's APDU.
        other = self.connect(1)
        for fault in ("bad-check", "eot", "wrong-len"):
            rig.tell("fault " + fault)
            with self.assertRaises(CardConnectionException):
                connection.transmit([0x00, 0x84, 0x00, 0x00, 0x08])
            data, sw1, sw2 = connection.transmit([0x00, 0x84, 0x00, 0x00, 0x08])
            self.assertEqual((len(data), sw1, sw2), (8, 0x90, 0x00))
        other.disconnect()
        connection.disconnect()

    def test_07_disconnect_with_power_down(self):
        from smartcard import scard
        result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        result, card, protocol = scard.SCardConnect(
            context, rig.readers[0], scard.SCARD_SHARE_SHARED,
            scard.SCARD_PROTOCOL_T0 | scard.SCARD_PROTOCOL_T1)
        self.assertEqual(result, scard.SCARD_S_SUCCESS)
        result, response = scard.SCardTransmit(card, protocol, [0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00])
        self.assertEqual(response, [0x90, 0x00])
        mark = len(rig.simLines())
        self.assertEqual(scard.SCardDisconnect(card, scard.SCARD_UNPOWER_CARD), scard.SCARD_S_SUCCESS)
        scard.SCardReleaseContext(context)
        # pcscd's presence probes (CLA FF) of the idle slots may come meanwhile.
        self.assertEqual([l for l in self.commandsSince(mark) if "CLA FF" not in l],
                         ["host:   power down, slot 00"])

    def test_08_removal_and_insertion_are_seen_while_idle(self):
        from smartcard import scard
        waitIdle(1)
        rig.tell("remove 1")
        removal = waitFor(rig.readers[1], scard.SCARD_STATE_EMPTY, 5)
        # At any point between two probes, not just after one.
        time.sleep(random.uniform(0, 1.2))
        rig.tell("insert 1")
        insertion = waitFor(rig.readers[1], scard.SCARD_STATE_PRESENT, 5)
        print("\nremoval seen after %s s, insertion after %s s" % (
            "%.2f" % removal if removal is not None else "-",
            "%.2f" % insertion if insertion is not None else "-"), file=sys.stderr)
        self.assertIsNotNone(removal)
        self.assertIsNotNone(insertion)
        self.assertLess(removal, 2.5)
        self.assertLess(insertion, 2.5)

    def test_09_a_removal_in_a_session_ends_the_session(self):
        from smartcard import scard
        connection = self.connect(1)
        rig.tell("remove 1")
        data, sw1, sw2 = connection.transmit([0x00, 0x84, 0x00, 0x00, 0x08])
        self.assertEqual((data, sw1, sw2), ([], 0x60, 0x00))
        self.assertIsNotNone(waitFor(rig.readers[1], scard.SCARD_STATE_EMPTY, 3))
        rig.tell("insert 1")
        self.assertIsNotNone(waitFor(rig.readers[1], scard.SCARD_STATE_PRESENT, 3))

    def test_10_a_session_never_sees_a_probe_between_its_apdus(self):
        connection = self.connect()
        mark = len(rig.simLines())
        for _ in range(4):
            connection.transmit([0x00, 0x84, 0x00, 0x00, 0x08])
            time.sleep(0.5)
        slot0 = [l for l in self.commandsSince(mark) if "slot 00" in l]
        self.assertEqual(len(slot0), 4)
        self.assertTrue(all("INS 84" in l for l in slot0), slot0)
        connection.disconnect()

    def test_11_idle_probes_are_rate_limited(self):
        waitIdle(0)
        waitIdle(1)
        mark = len(rig.simLines())
        time.sleep(6)
        probes = [l for l in self.commandsSince(mark) if "CLA FF" in l]
        # One probe a slot every 1.2 s at most.
        self.assertLessEqual(len(probes), SLOTS * (6 // 1.2 + 1))
        self.assertGreaterEqual(len(probes), SLOTS * 3)

    def test_99_a_reader_that_stops_answering_is_a_reader_problem(self):
        from smartcard import scard
        waitIdle(0)
        waitIdle(1)
        rig.tell("fault silent")
        unknown = waitFor(rig.readers[0], scard.SCARD_STATE_UNAVAILABLE, 8)
        self.assertIsNotNone(unknown)
        # pcscd itself still answers at once.
        start = time.monotonic()
        result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        result, readers = scard.SCardListReaders(context, [])
        scard.SCardReleaseContext(context)
        self.assertEqual(result, scard.SCARD_S_SUCCESS)
        self.assertEqual(readers, rig.readers)
        self.assertLess(time.monotonic() - start, 1)


def inside(options):
    global rig
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)
    rig = Rig(options.sim, options.driver, options.probe)
    try:
        if len(rig.readers) < SLOTS:
            print(open(rig.pcscdLog).read()[-3000:])
            print("pcscd did not list the readers: %s" % rig.readers)
            return 1
        if options.idle:
            return measureIdle(options.idle)
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Pcscd)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        if not result.wasSuccessful():
            print(open(rig.pcscdLog).read()[-4000:])
            print("\n".join(rig.simLines()[-40:]))
        return 0 if result.wasSuccessful() else 1
    finally:
        rig.close()


def measureIdle(seconds):
    time.sleep(3)  # pcscd's start and its first power-up and power-down settle
    start, size = time.monotonic(), rig.trace()
    mark = len(rig.simLines())
    time.sleep(seconds)
    elapsed, grown = time.monotonic() - start, rig.trace() - size
    exchanges = len([l for l in rig.simLines()[mark:] if l.startswith("host:")])
    print("idle %d slots for %.1f s: %d exchanges, trace +%d bytes = %.0f bytes an hour" % (
        SLOTS, elapsed, exchanges, grown, grown * 3600 / elapsed))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--idle", type=float, default=0)
    parser.add_argument("--probe", type=int, default=0)
    parser.add_argument("--inside", action="store_true")
    options = parser.parse_args()
    if options.inside:
        return inside(options)
    reason = missing()
    if reason:
        skip(reason)
    command = ["unshare", "-m", "--propagation", "private", sys.executable, os.path.abspath(__file__),
               "--inside", "--sim", os.path.abspath(options.sim),
               "--driver", os.path.abspath(options.driver)]
    if options.idle:
        command += ["--idle", str(options.idle), "--probe", str(options.probe)]
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        skip("cannot make a private mount namespace: " + probe.stderr.strip())
    return subprocess.run(command, preexec_fn=endWithParent).returncode


if __name__ == "__main__":
    sys.exit(main())
