#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The PC/SC driver under a real pcscd, against vurovod-sim on a pseudo-terminal.

The rig (a private /run, reader.conf.d and HOME) is tests/kit/pcscd_rig.py's.
The clients are pcsc-tools (pcsc_scan, scriptor) and pyscard. Without root,
unshare, pcscd, pcsc-tools or pyscard the test reports itself skipped (exit
77), and under CI=true that is a failure, but for lack of root. What an
administrator sees in figures is bench/pcscd_figures.py's.

    pcscd_test.py --sim PATH --driver PATH
"""
import random
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "kit"))
from pcscd_rig import SETTINGS, SLOTS, Rig, script_main, wait_for  # noqa: E402

ATR = "3B021450"
# The card command's wait of the rig's settings, in seconds.
WAIT = int(re.search(r":wait=(\d+)", SETTINGS).group(1)) // 1000
# A call still inside the library after its wait is given this long (the
# library's settling time and a quiet second) before the line is hung up.
SETTLE_GRACE = 9

rig = None


def hex_of(values):
    return "".join("%02X" % v for v in values)


def wait_idle(slot):
    """Until pcscd has powered the slot's card down again: the slot is idle."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        lines = rig.sim_lines()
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

    def commands_since(self, mark):
        return [l for l in rig.sim_lines()[mark:] if l.startswith("host:")]

    def test_01_pcsc_scan_lists_the_readers_and_the_card(self):
        self.assertEqual(rig.readers, ["vurovod 00 00", "vurovod 00 01"])
        scan = subprocess.run(["pcsc_scan", "-n", "-t", "3"], capture_output=True, text=True,
                              timeout=30)
        self.assertIn("vurovod 00 00", scan.stdout)
        self.assertIn("3B 02 14 50", scan.stdout)

    def test_02_atr(self):
        connection = self.connect()
        self.assertEqual(hex_of(connection.getATR()), ATR)
        connection.disconnect()

    def test_03_each_apdu_case_on_the_wire(self):
        mark = len(rig.sim_lines())
        script = "00 70 00 00\n00 84 00 00 08\n00 A4 00 00 02 3F 00\n00 A4 04 00 02 10 01 20\n"
        run = subprocess.run(["scriptor", "-r", rig.readers[0]], input=script,
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        commands = [l for l in self.commands_since(mark) if "card command" in l]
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
        # With a session on the other slot too, and that session busy just
        # before each fault (the driver probes a powered card that has been
        # idle for a while), no probe comes between: the spoilt reply is the
        # one to this session's APDU.
        other = self.connect(1)
        for fault in ("bad-check", "eot", "wrong-len"):
            other.transmit([0x00, 0x84, 0x00, 0x00, 0x08])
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
        mark = len(rig.sim_lines())
        self.assertEqual(scard.SCardDisconnect(card, scard.SCARD_UNPOWER_CARD), scard.SCARD_S_SUCCESS)
        scard.SCardReleaseContext(context)
        # pcscd's presence probes (CLA FF) of the idle slots may come meanwhile.
        self.assertEqual([l for l in self.commands_since(mark) if "CLA FF" not in l],
                         ["host:   power down, slot 00"])

    def test_08_removal_and_insertion_are_seen_while_idle(self):
        from smartcard import scard
        wait_idle(1)
        rig.tell("remove 1")
        removal = wait_for(rig.readers[1], scard.SCARD_STATE_EMPTY, 5)
        # At any point between two probes, not just after one.
        time.sleep(random.uniform(0, 1.2))
        rig.tell("insert 1")
        insertion = wait_for(rig.readers[1], scard.SCARD_STATE_PRESENT, 5)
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
        self.assertIsNotNone(wait_for(rig.readers[1], scard.SCARD_STATE_EMPTY, 3))
        rig.tell("insert 1")
        self.assertIsNotNone(wait_for(rig.readers[1], scard.SCARD_STATE_PRESENT, 3))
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
        removal = wait_for(rig.readers[1], scard.SCARD_STATE_EMPTY, 3 + 5)
        print("\nremoval in an idle session seen after %s s" % (
            "%.2f" % removal if removal is not None else "-"), file=sys.stderr)
        self.assertIsNotNone(removal)
        rig.tell("insert 1")
        self.assertIsNotNone(wait_for(rig.readers[1], scard.SCARD_STATE_PRESENT, 3))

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

    def test_09d_a_missing_port_is_in_pcscds_log_and_its_reader_has_no_card(self):
        from smartcard import scard
        from smartcard.System import readers
        self.assertTrue(rig.logged("no such serial port: " + rig.missing_port))
        missing = [str(r) for r in readers() if str(r).startswith("missing ")]
        self.assertEqual(len(missing), 1, missing)
        self.assertIsNotNone(wait_for(missing[0], scard.SCARD_STATE_EMPTY, 1))

    def test_10_a_session_never_sees_a_probe_between_its_apdus(self):
        connection = self.connect()
        mark = len(rig.sim_lines())
        for _ in range(4):
            connection.transmit([0x00, 0x84, 0x00, 0x00, 0x08])
            time.sleep(0.5)
        slot0 = [l for l in self.commands_since(mark) if "slot 00" in l]
        self.assertEqual(len(slot0), 4)
        self.assertTrue(all("INS 84" in l for l in slot0), slot0)
        connection.disconnect()

    def test_11_idle_probes_are_rate_limited(self):
        wait_idle(0)
        wait_idle(1)
        mark = len(rig.sim_lines())
        time.sleep(6)
        probes = [l for l in self.commands_since(mark) if "CLA FF" in l]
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
            self.attributes_and_features(card)
        finally:
            scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
            scard.SCardReleaseContext(context)

    def attributes_and_features(self, card):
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
        wait_idle(0)
        wait_idle(1)
        rig.tell("fault silent")
        # The next probe, of either slot, gets no reply: 2 s, then the
        # settling grace, then the hang-up.
        unknown = wait_for(rig.readers, scard.SCARD_STATE_UNAVAILABLE, 2 + SETTLE_GRACE + 10)
        self.assertIsNotNone(unknown)
        self.assertTrue(rig.logged("no reply within 2000 ms"))
        # pcscd itself still answers at once.
        start = time.monotonic()
        result, context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        result, readers = scard.SCardListReaders(context, [])
        scard.SCardReleaseContext(context)
        self.assertEqual(result, scard.SCARD_S_SUCCESS)
        self.assertEqual([r for r in readers if r.startswith("vurovod ")], rig.readers)
        self.assertLess(time.monotonic() - start, 1)


def inside(options):
    global rig
    with Rig(options.sim, options.driver) as rig:
        if not rig.all_listed():
            return 1
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Pcscd)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        if not result.wasSuccessful():
            print(open(rig.pcscd_log).read()[-4000:])
            print("\n".join(rig.sim_lines()[-40:]))
        return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(script_main(__file__, inside))
