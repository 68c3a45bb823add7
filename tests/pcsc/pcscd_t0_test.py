#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The PC/SC driver under a real pcscd with T=0 cards (vurovod-sim --card t0):
answers longer than a frame joined, a long command by chaining, and the
reader entries that turn either off. pcscd runs as in tests/kit/pcscd_rig.py:
a private /run and reader.conf.d, as root; without them the test reports
itself skipped.

    pcscd_t0_test.py --sim PATH --driver PATH
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "kit"))
from pcscd_rig import mount_private_run, run_privately  # noqa: E402
from vurovod_testkit import Emulator, end_with_parent  # noqa: E402

# One emulator, and so one port, for each reader entry: the driver takes a
# port's settings from its first entry.
ENTRIES = {
    "t0": ":log=3",
    "t0-chain": ":chaining=chain:log=3",
    "t0-envelope": ":chaining=envelope:log=3",
    "t0-raw": ":get-response=off:log=3",
}

rig = None


class Rig:
    def __init__(self, sim, driver):
        self.dir = tempfile.mkdtemp(prefix="vurovod-pcsc-t0-")
        self.home = os.path.join(self.dir, "home")
        self.conf = os.path.join(self.dir, "reader.conf.d")
        os.mkdir(self.home)
        os.mkdir(self.conf)
        self.pcscdLog = os.path.join(self.dir, "pcscd.log")
        env = dict(os.environ, HOME=self.home)
        self.sims = []
        for name, settings in ENTRIES.items():
            sim_ = Emulator(sim, ["--slots", "1", "--card", "t0"], env=env,
                            preexec_fn=end_with_parent)
            self.sims.append(sim_)
            with open(os.path.join(self.conf, name), "w") as entry:
                entry.write('FRIENDLYNAME "%s"\nDEVICENAME %s:slots=1%s\nLIBPATH %s\n'
                            'CHANNELID 0\n' % (name, sim_.port, settings, driver))
        self.pcscd = subprocess.Popen([shutil.which("pcscd") or "/usr/sbin/pcscd", "-f", "-d",
                                       "-c", self.conf],
                                      stdout=open(self.pcscdLog, "w"), stderr=subprocess.STDOUT,
                                      env=env, preexec_fn=end_with_parent)
        from smartcard.System import readers
        self.readers = {}
        deadline = time.monotonic() + 15
        while (time.monotonic() < deadline and len(self.readers) < len(ENTRIES)
               and self.pcscd.poll() is None):
            try:
                self.readers = {str(r).rsplit(" ", 2)[0]: r for r in readers()}
            except Exception:
                pass
            time.sleep(0.2)

    def close(self):
        self.pcscd.terminate()
        try:
            self.pcscd.wait(10)
        except subprocess.TimeoutExpired:
            self.pcscd.kill()
            self.pcscd.wait()
        for sim_ in self.sims:
            sim_.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def counting(count):
    return [i % 256 for i in range(count)]


def security_operation(count):
    """PERFORM SECURITY OPERATION with count data bytes, extended, Le 0000:
    the card answers the length in two bytes and the xor of the data."""
    xor = 0
    for byte in counting(count):
        xor ^= byte
    apdu = [0x00, 0x2A, 0x9E, 0x9A, 0x00, count >> 8, count & 0xFF] + counting(count) + [0, 0]
    return apdu, [count >> 8, count & 0xFF, xor]


class PcscdT0(unittest.TestCase):
    def connect(self, name):
        connection = rig.readers[name].createConnection()
        connection.connect()
        self.addCleanup(connection.disconnect)
        return connection

    def test_a_256_byte_answer_comes_whole(self):
        connection = self.connect("t0")
        self.assertEqual(connection.transmit([0x00, 0xA4, 0x00, 0x00, 0x02, 0x10, 0x01]),
                         ([], 0x90, 0x00))
        data, sw1, sw2 = connection.transmit([0x00, 0xB0, 0x00, 0x00, 0x00])
        self.assertEqual((len(data), sw1, sw2), (256, 0x90, 0x00))
        self.assertEqual(bytes(data[:19]), b"vurovod sample file")
        self.assertEqual(connection.transmit([0x00, 0xCA, 0x01, 0x00, 0x00]),
                         (counting(256), 0x90, 0x00))

    def test_a_1024_byte_answer_comes_whole(self):
        connection = self.connect("t0")
        # An extended Le, and an APDU without Le (no bound asked).
        for apdu in ([0x00, 0xCA, 0x04, 0x00, 0x00, 0x04, 0x00], [0x00, 0xCA, 0x04, 0x00]):
            self.assertEqual(connection.transmit(apdu), (counting(1024), 0x90, 0x00))

    def test_a_300_byte_command_goes_by_chaining_or_envelope(self):
        apdu, answer = security_operation(300)
        for name in ("t0-chain", "t0-envelope"):
            self.assertEqual(self.connect(name).transmit(apdu), (answer, 0x90, 0x00), name)

    def test_a_300_byte_command_is_refused_without_chaining(self):
        from smartcard import scard
        apdu, _ = security_operation(300)
        connection = self.connect("t0")
        card = connection.component.hcard
        result, _ = scard.SCardTransmit(card, scard.SCARD_PCI_T0, apdu)
        self.assertEqual(result, scard.SCARD_E_NOT_TRANSACTED)
        # The reader is fine afterwards.
        self.assertEqual(connection.transmit([0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00]),
                         ([], 0x90, 0x00))

    def test_get_response_off_hands_61xx_over(self):
        connection = self.connect("t0-raw")
        self.assertEqual(connection.transmit([0x00, 0xCA, 0x01, 0x00, 0x00]), ([], 0x61, 0x00))
        data, sw1, sw2 = connection.transmit([0x00, 0xC0, 0x00, 0x00, 0xFD])
        self.assertEqual((data, sw1, sw2), (counting(253), 0x61, 0x03))

    def test_the_limits_an_application_reads(self):
        from smartcard import scard
        for name, expected in (("t0", 4 + 3 + 247 + 2), ("t0-chain", 4 + 3 + 65535 + 2)):
            connection = self.connect(name)
            result, value = scard.SCardGetAttrib(connection.component.hcard,
                                                 scard.SCARD_ATTR_MAXINPUT)
            self.assertEqual(result, scard.SCARD_S_SUCCESS)
            self.assertEqual(int.from_bytes(bytes(value[:4]), "little"), expected, name)


def inside(options):
    global rig
    mount_private_run()
    rig = Rig(options.sim, options.driver)
    try:
        if len(rig.readers) < len(ENTRIES):
            print(open(rig.pcscdLog).read()[-3000:])
            print("pcscd did not list the readers: %s" % list(rig.readers))
            return 1
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(PcscdT0)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        if not result.wasSuccessful():
            print(open(rig.pcscdLog).read()[-6000:])
        return 0 if result.wasSuccessful() else 1
    finally:
        rig.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--inside", action="store_true")
    options = parser.parse_args()
    if options.inside:
        return inside(options)
    return run_privately(__file__, ["--sim", os.path.abspath(options.sim),
                                    "--driver", os.path.abspath(options.driver)])


if __name__ == "__main__":
    sys.exit(main())
