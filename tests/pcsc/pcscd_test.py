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
    pcscd_test.py --sim PATH --driver PATH --measure [--settings :probe=MS...]
                                       what an administrator sees, in figures: the
                                       idle trace growth and CPU, removal detection
                                       in an idle session, the outage after a lost reply
"""
import argparse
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
from pathlib import Path

# The Python tests' kit: the emulator as a process, and children that end
# with this process, so that no pcscd or emulator outlives a killed test.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "kit"))
from vurovod_testkit import Emulator, end_with_parent  # noqa: E402

SKIPPED = 77
SLOTS = 2
ATR = "3B021450"
# A powered card idle for 3 s is probed; a card command waits 5 s; presence
# changes are logged.
SETTINGS = ":probe-powered=3000:wait=5000:log=3"
WAIT = 5
# A call still inside the library after its wait is given this long (the
# library's settling time and a quiet second) before the line is hung up.
SETTLE_GRACE = 9


def skip(reason, needs_root=False):
    """Skips the test; in CI, where every package is there, that fails it.
    Not when it needs root: lacking root is the runner's, not the machine's,
    and CI runs the suite as root as well."""
    print("SKIPPED: " + reason)
    sys.exit(1 if os.environ.get("CI") == "true" and not needs_root else SKIPPED)


def need_root():
    """pcscd gets a private /run (unshare -m), which only root can make."""
    if os.geteuid() != 0:
        skip("pcscd needs a private /run, which needs root (unshare -m)", needs_root=True)


def missing():
    for program, package in (("unshare", "util-linux"), ("pcscd", "pcscd"),
                             ("pcsc_scan", "pcsc-tools"), ("scriptor", "pcsc-tools")):
        if shutil.which(program) is None and not os.path.exists("/usr/sbin/" + program):
            return "%s is missing: apt-get install %s" % (program, package)
    if importlib.util.find_spec("smartcard") is None:
        return "pyscard is missing: apt-get install python3-pyscard (run with /usr/bin/python3)"
    return None


class Rig:
    """The emulator, its log and control FIFO, and pcscd with the driver."""

    def __init__(self, sim, driver, settings=SETTINGS, simOptions=()):
        self.dir = tempfile.mkdtemp(prefix="vurovod-pcsc-")
        self.home = os.path.join(self.dir, "home")
        self.conf = os.path.join(self.dir, "reader.conf.d")
        os.mkdir(self.home)
        os.mkdir(self.conf)
        self.control = os.path.join(self.dir, "control")
        self.simLog = os.path.join(self.dir, "sim.log")
        self.pcscdLog = os.path.join(self.dir, "pcscd.log")
        env = dict(os.environ, HOME=self.home)
        with open(self.simLog, "w") as simLog:
            self.sim = Emulator(sim, ["--slots", str(SLOTS), "--control", self.control, "--log",
                                      *simOptions],
                                env=env, stderr=simLog, preexec_fn=end_with_parent)
        self.port = self.sim.port
        with open(os.path.join(self.conf, "vurovod"), "w") as entry:
            entry.write('FRIENDLYNAME "vurovod"\nDEVICENAME %s:slots=%d%s\nLIBPATH %s\n'
                        'CHANNELID 0\n' % (self.port, SLOTS, settings, driver))
        # A reader whose port is missing: pcscd goes on without it.
        self.missingPort = os.path.join(self.dir, "no-such-port")
        with open(os.path.join(self.conf, "vurovod-missing"), "w") as entry:
            entry.write('FRIENDLYNAME "missing"\nDEVICENAME %s:slots=1\nLIBPATH %s\n'
                        'CHANNELID 0\n' % (self.missingPort, driver))
        self.pcscd = subprocess.Popen([shutil.which("pcscd") or "/usr/sbin/pcscd", "-f", "-d",
                                       "-c", self.conf],
                                      stdout=open(self.pcscdLog, "w"), stderr=subprocess.STDOUT,
                                      env=env, preexec_fn=end_with_parent)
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

    def pcscdLines(self):
        with open(self.pcscdLog, errors="replace") as log:
            return log.read().splitlines()

    def logged(self, text):
        """Whether the driver said text through pcscd's own log (its lines
        begin with pcscd's time stamp)."""
        return any(re.match(r"\d{8} ifdvurovod: .*" + re.escape(text), line)
                   for line in self.pcscdLines())

    def cpuSeconds(self):
        """pcscd's user and system time so far."""
        with open("/proc/%d/stat" % self.pcscd.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def trace(self):
        path = os.path.join(self.home, "VUROVOD.log")
        return os.path.getsize(path) if os.path.exists(path) else 0

    def close(self):
        self.pcscd.terminate()
        try:
            self.pcscd.wait(10)
        except subprocess.TimeoutExpired:
            self.pcscd.kill()
            self.pcscd.wait()
        self.sim.close()
        shutil.rmtree(self.dir, ignore_errors=True)


rig = None


def hexOf(values):
    return "".join("%02X" % v for v in values)


def waitFor(reader, wanted, timeout):
    """Seconds until the reader's state (or, given a list, any of the
    readers' states) has the flag wanted, or None."""
    from smartcard import scard
    names = reader if isinstance(reader, list) else [reader]
    result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
    start = time.monotonic()
    try:
        states = [(name, scard.SCARD_STATE_UNAWARE) for name in names]
        while time.monotonic() - start < timeout:
            result, states = scard.SCardGetStatusChange(context, 100, states)
            if result == scard.SCARD_S_SUCCESS or result == scard.SCARD_E_TIMEOUT:
                if any(state[1] & wanted for state in states):
                    return time.monotonic() - start
                states = [(state[0], state[1] & ~scard.SCARD_STATE_CHANGED) for state in states]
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

    def test_09_a_removal_in_a_session_is_an_error_never_the_readers_words(self):
        from smartcard import scard
        from smartcard.Exceptions import CardConnectionException
        connection = self.connect(1)
        rig.tell("remove 1")
        for _ in range(3):
            with self.assertRaises(CardConnectionException):
                connection.transmit([0x00, 0x84, 0x00, 0x00, 0x08])
        self.assertIsNotNone(waitFor(rig.readers[1], scard.SCARD_STATE_EMPTY, 3))
        rig.tell("insert 1")
        self.assertIsNotNone(waitFor(rig.readers[1], scard.SCARD_STATE_PRESENT, 3))
        self.assertTrue(rig.logged("slot 1: no card"))

    def test_09a_a_swap_in_a_session_is_seen_and_a_reconnect_works(self):
        """Taken out and put back between two APDUs: the application hears of
        a removal, and once it reconnects leaving the card as it is, the card
        answers again."""
        from smartcard import scard
        result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        result, card, protocol = scard.SCardConnect(
            context, rig.readers[1], scard.SCARD_SHARE_SHARED, scard.SCARD_PROTOCOL_T0)
        self.assertEqual(result, scard.SCARD_S_SUCCESS)
        rig.tell("remove 1")
        rig.tell("insert 1")
        answers = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            result, response = scard.SCardTransmit(card, protocol, [0x00, 0x84, 0x00, 0x00, 0x08])
            if result == scard.SCARD_S_SUCCESS:
                answers.append(response[-2:])
                if response[-2:] == [0x90, 0x00]:
                    break
            elif result in (scard.SCARD_W_REMOVED_CARD, scard.SCARD_W_RESET_CARD):
                result, protocol = scard.SCardReconnect(
                    card, scard.SCARD_SHARE_SHARED, scard.SCARD_PROTOCOL_T0, scard.SCARD_LEAVE_CARD)
            else:
                time.sleep(0.2)
        scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
        scard.SCardReleaseContext(context)
        self.assertTrue(all(sw[0] != 0x60 for sw in answers), answers)
        self.assertEqual(answers[-1:], [[0x90, 0x00]])

    def test_09b_a_removal_in_an_idle_session_is_seen_with_probe_powered(self):
        from smartcard import scard
        connection = self.connect(1)
        connection.transmit([0x00, 0x84, 0x00, 0x00, 0x08])
        rig.tell("remove 1")
        # 3 s of silence, then a probe, then pcscd's next poll.
        removal = waitFor(rig.readers[1], scard.SCARD_STATE_EMPTY, 3 + 5)
        print("\nremoval in an idle session seen after %s s" % (
            "%.2f" % removal if removal is not None else "-"), file=sys.stderr)
        self.assertIsNotNone(removal)
        rig.tell("insert 1")
        self.assertIsNotNone(waitFor(rig.readers[1], scard.SCARD_STATE_PRESENT, 3))

    def test_09c_one_lost_reply_costs_the_port_only_the_command_wait(self):
        from smartcard.Exceptions import CardConnectionException
        connection = self.connect()
        other = self.connect(1)
        rig.tell("fault silent")
        start = time.monotonic()
        with self.assertRaises(CardConnectionException):
            connection.transmit([0x00, 0x84, 0x00, 0x00, 0x08])
        data, sw1, sw2 = other.transmit([0x00, 0x84, 0x00, 0x00, 0x08])
        outage = time.monotonic() - start
        print("\nport out for %.2f s after a lost reply" % outage, file=sys.stderr)
        self.assertEqual((len(data), sw1, sw2), (8, 0x90, 0x00))
        # The command's wait, the time the library may still spend settling
        # the line, then the other slot's probe and command on a settling line.
        self.assertLess(outage, WAIT + SETTLE_GRACE + 10)
        other.disconnect()
        connection.disconnect()
        self.assertTrue(rig.logged("no reply within %d ms" % (WAIT * 1000)))

    def test_09d_a_missing_port_is_in_pcscds_log(self):
        self.assertTrue(rig.logged("no such serial port: " + rig.missingPort))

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

    def test_12_attributes_and_features(self):
        from smartcard import scard
        result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        result, card, protocol = scard.SCardConnect(
            context, rig.readers[0], scard.SCARD_SHARE_SHARED, scard.SCARD_PROTOCOL_T0)
        self.assertEqual(result, scard.SCARD_S_SUCCESS)
        try:
            self.attributesAndFeatures(card)
        finally:
            scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
            scard.SCardReleaseContext(context)

    def attributesAndFeatures(self, card):
        from smartcard import scard
        result, name = scard.SCardGetAttrib(card, scard.SCARD_ATTR_VENDOR_NAME)
        self.assertEqual((result, bytes(name).rstrip(b"\0")), (scard.SCARD_S_SUCCESS, b"vurovod"))
        result, version = scard.SCardGetAttrib(card, scard.SCARD_ATTR_VENDOR_IFD_VERSION)
        self.assertEqual((result, len(version)), (scard.SCARD_S_SUCCESS, 4))
        # Unknown and read-only attributes alike: not a failed exchange.
        for attribute in (0x7FFF0001, scard.SCARD_ATTR_VENDOR_NAME):
            result = scard.SCardSetAttrib(card, attribute, [1, 0, 0, 0])
            self.assertEqual(result, scard.SCARD_E_UNSUPPORTED_FEATURE)
        result, features = scard.SCardControl(card, scard.SCARD_CTL_CODE(3400), [])
        self.assertEqual(result, scard.SCARD_S_SUCCESS)
        self.assertEqual((len(features), features[0]), (6, 0x12))  # FEATURE_GET_TLV_PROPERTIES
        code = int.from_bytes(bytes(features[2:6]), "big")
        result, properties = scard.SCardControl(card, code, [])
        self.assertEqual(result, scard.SCARD_S_SUCCESS)
        self.assertIn(b"0.", bytes(properties))
        result, _ = scard.SCardControl(card, scard.SCARD_CTL_CODE(1), [])
        self.assertEqual(result, scard.SCARD_E_UNSUPPORTED_FEATURE)

    def test_99_a_reader_that_stops_answering_is_a_reader_problem(self):
        from smartcard import scard
        waitIdle(0)
        waitIdle(1)
        rig.tell("fault silent")
        # The next probe, of either slot, gets no reply: 2 s, then the
        # settling grace, then the hang-up.
        unknown = waitFor(rig.readers, scard.SCARD_STATE_UNAVAILABLE, 2 + SETTLE_GRACE + 10)
        self.assertIsNotNone(unknown)
        self.assertTrue(rig.logged("no reply within 2000 ms"))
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
    rig = Rig(options.sim, options.driver,
              SETTINGS if options.settings is None else options.settings)
    try:
        if len(rig.readers) < SLOTS:
            print(open(rig.pcscdLog).read()[-3000:])
            print("pcscd did not list the readers: %s" % rig.readers)
            return 1
        if options.idle:
            return measureIdle(options.idle)
        if options.measure:
            return measureSession()
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Pcscd)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        if not result.wasSuccessful():
            print(open(rig.pcscdLog).read()[-4000:])
            print("\n".join(rig.simLines()[-40:]))
        return 0 if result.wasSuccessful() else 1
    finally:
        rig.close()


def measureIdle(seconds):
    # pcscd's start, its first power-up and power-down, and a quiet minute.
    time.sleep(65)
    start, size, cpu = time.monotonic(), rig.trace(), rig.cpuSeconds()
    mark = len(rig.simLines())
    time.sleep(seconds)
    elapsed, grown = time.monotonic() - start, rig.trace() - size
    used = rig.cpuSeconds() - cpu
    exchanges = len([l for l in rig.simLines()[mark:] if l.startswith("host:")])
    print("idle %d slots for %.1f s: %d exchanges, trace +%d bytes = %.0f bytes an hour; "
          "pcscd used %.2f s of CPU = %.2f %%" % (
              SLOTS, elapsed, exchanges, grown, grown * 3600 / elapsed, used,
              100 * used / elapsed))
    return 0


def measureSession():
    """Removal in an open, idle session, and the port's outage after one lost reply."""
    from smartcard import scard
    from smartcard.System import readers
    from smartcard.Exceptions import CardConnectionException
    time.sleep(3)
    found = [r for r in readers() if str(r) == rig.readers[1]][0]
    connection = found.createConnection()
    connection.connect()
    connection.transmit([0x00, 0x84, 0x00, 0x00, 0x08])
    rig.tell("remove 1")
    removal = waitFor(rig.readers[1], scard.SCARD_STATE_EMPTY, 15)
    print("removal in an idle session: %s" % (
        "seen after %.2f s" % removal if removal is not None else "not seen within 15 s"))
    rig.tell("insert 1")
    waitFor(rig.readers[1], scard.SCARD_STATE_PRESENT, 5)
    try:
        connection.disconnect()
    except Exception:
        pass
    first = [r for r in readers() if str(r) == rig.readers[0]][0].createConnection()
    second = [r for r in readers() if str(r) == rig.readers[1]][0].createConnection()
    first.connect()
    second.connect()
    rig.tell("fault silent")
    start = time.monotonic()
    try:
        first.transmit([0x00, 0x84, 0x00, 0x00, 0x08])
    except CardConnectionException:
        pass
    failed = time.monotonic() - start
    while time.monotonic() - start < 400:
        try:
            second.transmit([0x00, 0x84, 0x00, 0x00, 0x08])
            break
        except CardConnectionException:
            time.sleep(1)
    print("lost reply: the command failed after %.1f s, the port took commands again after "
          "%.1f s" % (failed, time.monotonic() - start))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--idle", type=float, default=0)
    parser.add_argument("--settings", default=None)
    parser.add_argument("--measure", action="store_true")
    parser.add_argument("--inside", action="store_true")
    options = parser.parse_args()
    if options.inside:
        return inside(options)
    need_root()
    reason = missing()
    if reason:
        skip(reason)
    command = ["unshare", "-m", "--propagation", "private", sys.executable, os.path.abspath(__file__),
               "--inside", "--sim", os.path.abspath(options.sim),
               "--driver", os.path.abspath(options.driver)]
    if options.idle:
        command += ["--idle", str(options.idle)]
    if options.measure:
        command += ["--measure"]
    if options.settings is not None:
        command += ["--settings=" + options.settings]
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        skip("cannot make a private mount namespace: " + probe.stderr.strip())
    return subprocess.run(command, preexec_fn=end_with_parent).returncode


if __name__ == "__main__":
    sys.exit(main())
