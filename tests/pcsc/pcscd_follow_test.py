#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The PC/SC reader follows its port, under a real pcscd.

pcscd starts with two entries whose ports are not there yet: the emulator's
--link path, and a socket:// name on 127.0.0.1 where no ser2net listens. Both
readers are listed with no card. The emulator started on the link gives its
reader a card; the port pulled (the link gone, the emulator killed) is a
removal that a pyscard client sees, and the emulator started again on the
same link an insertion. ser2net started in front of a second emulator gives
the network reader a card, and its stop and start again are a removal and an
insertion. pcscd's log holds one line when a port goes and one when it is
back, not one for every try.

The rig (a private /run, reader.conf.d and HOME) is tests/kit/pcscd_rig.py's.
Without root, unshare, pcscd, pcsc-tools, pyscard or ser2net the test reports
itself skipped (exit 77), and under CI=true that is a failure, but for lack
of root.

    pcscd_follow_test.py --sim PATH --driver PATH
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "kit"))
from pcscd_rig import all_listed, script_main, skip, start_pcscd, stop_pcscd, wait_for  # noqa: E402
from vurovod_testkit import Emulator, end_with_parent, free_port, listening  # noqa: E402

# Generous bounds for a busy machine; the driver's own figures are printed.
START_S = 30
FOLLOW_S = 30

rig = None


def until(condition, what, seconds=START_S):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("%s did not happen within %d s" % (what, seconds))
        time.sleep(0.05)


class Rig:
    """pcscd with the two entries whose ports come later, the emulators and ser2net."""

    def __init__(self, sim, driver):
        self.sim = sim
        self.dir = tempfile.mkdtemp(prefix="vurovod-follow-")
        self.home = os.path.join(self.dir, "home")
        self.conf = os.path.join(self.dir, "reader.conf.d")
        os.mkdir(self.home)
        os.mkdir(self.conf)
        self.env = dict(os.environ, HOME=self.home)
        self.link = os.path.join(self.dir, "ttyReader")
        self.tcp = free_port()
        self.network = "socket://127.0.0.1:%d" % self.tcp
        for name, device in (("linked", self.link), ("network", self.network)):
            with open(os.path.join(self.conf, name), "w") as entry:
                entry.write('FRIENDLYNAME "%s"\nDEVICENAME %s:slots=1:log=3\nLIBPATH %s\n'
                            'CHANNELID 0\n' % (name, device, driver))
        self.linked = None
        self.served = None
        self.ser2net = None
        self.pcscd_log = os.path.join(self.dir, "pcscd.log")
        self.pcscd = start_pcscd(self.conf, self.pcscd_log, self.env)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def emulator(self, *options, stderr=subprocess.DEVNULL):
        return Emulator(self.sim, list(options), env=self.env, stderr=stderr,
                        preexec_fn=end_with_parent)

    def start_linked(self):
        self.linked = self.emulator("--link", self.link)

    def pull_linked(self):
        """The port goes first, as an adapter pulled: the path names nothing
        while the emulator's pseudo-terminal is still open, so no later pair
        that reuses its number is ever reached through the path."""
        os.unlink(self.link)
        self.linked.process.send_signal(signal.SIGKILL)
        self.linked.close()
        self.linked = None

    def start_ser2net(self):
        if self.served is None:
            self.control = os.path.join(self.dir, "control")
            self.served_log = os.path.join(self.dir, "served.log")
            with open(self.served_log, "w") as log:
                self.served = self.emulator("--control", self.control, "--log", stderr=log)
        config = os.path.join(self.dir, "ser2net.yaml")
        with open(config, "w") as text:
            text.write("connection: &reader\n    accepter: tcp(nodelay),127.0.0.1,%d\n"
                       "    connector: serialdev,%s,9600n81,local\n"
                       "    options:\n      kickolduser: true\n      mdns: false\n"
                       % (self.tcp, self.served.port))
        self.ser2net = subprocess.Popen(
            ["ser2net", "-n", "-d", "-c", config, "-P", os.path.join(self.dir, "ser2net.pid")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=end_with_parent)
        until(lambda: listening(self.tcp) or self.ser2net.poll() is not None,
              "ser2net listening on %d" % self.tcp)
        if self.ser2net.poll() is not None:
            raise AssertionError("ser2net ended with %d" % self.ser2net.returncode)

    def stop_ser2net(self):
        self.ser2net.terminate()
        self.ser2net.wait(START_S)
        self.ser2net = None

    def tell(self, line):
        """Sends the served emulator a control line and waits until it has taken it."""
        taken = "control: " + line
        with open(self.control, "w") as fifo:
            fifo.write(line + "\n")
        until(lambda: taken in open(self.served_log).read().splitlines(), "the emulator taking " + line)

    def lines(self, text):
        """The driver's lines in pcscd's log that hold text."""
        with open(self.pcscd_log, errors="replace") as log:
            return [line for line in log.read().splitlines()
                    if re.match(r"\d{8} ifdvurovod: .*" + re.escape(text), line)]

    def close(self):
        stop_pcscd(self.pcscd)
        if self.ser2net is not None:
            self.stop_ser2net()
        for emulator in (self.linked, self.served):
            if emulator is not None:
                emulator.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def listed():
    from smartcard.System import readers
    try:
        return sorted(str(r) for r in readers())
    except Exception:
        return []


def named(friendly):
    """The reader of an entry: pcscd numbers readers in the order it opens
    its entries ("linked 01 00")."""
    return [name for name in listed() if name.startswith(friendly + " ")][0]


def select_mf(reader):
    from smartcard.System import readers
    connection = [r for r in readers() if str(r) == reader][0].createConnection()
    connection.connect()
    try:
        return connection.transmit([0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00])
    finally:
        connection.disconnect()


def seen(reader, state, what):
    waited = wait_for(reader, state, FOLLOW_S)
    print("\n%s: %s s" % (what, "%.2f" % waited if waited is not None else "not seen"),
          file=sys.stderr)
    return waited


class Follow(unittest.TestCase):
    def test_1_the_linked_reader_comes_when_its_port_appears_and_follows_it(self):
        from smartcard import scard
        reader = named("linked")
        self.assertIsNotNone(wait_for(reader, scard.SCARD_STATE_EMPTY, 1))
        rig.start_linked()
        self.assertIsNotNone(seen(reader, scard.SCARD_STATE_PRESENT, "card after the link came"))
        self.assertEqual(select_mf(reader), ([], 0x90, 0x00))

        rig.pull_linked()
        self.assertIsNotNone(seen(reader, scard.SCARD_STATE_EMPTY, "removal after the kill"))
        rig.start_linked()
        self.assertIsNotNone(seen(reader, scard.SCARD_STATE_PRESENT, "insertion after restart"))
        self.assertEqual(select_mf(reader), ([], 0x90, 0x00))
        self.assertEqual(len(rig.lines("no such serial port: " + rig.link)), 1)
        self.assertEqual(len(rig.lines(rig.link + ": the port is away")), 1)
        self.assertEqual(len(rig.lines(rig.link + ": the port is back")), 2)

    def test_2_the_network_reader_follows_its_server(self):
        from smartcard import scard
        reader = named("network")
        self.assertIsNotNone(wait_for(reader, scard.SCARD_STATE_EMPTY, 1))
        rig.start_ser2net()
        self.assertIsNotNone(seen(reader, scard.SCARD_STATE_PRESENT, "card after ser2net came"))
        self.assertEqual(select_mf(reader), ([], 0x90, 0x00))

        rig.stop_ser2net()
        self.assertIsNotNone(seen(reader, scard.SCARD_STATE_EMPTY, "removal after ser2net stopped"))
        rig.start_ser2net()
        self.assertIsNotNone(seen(reader, scard.SCARD_STATE_PRESENT, "insertion after ser2net"))
        self.assertEqual(select_mf(reader), ([], 0x90, 0x00))
        # A reader behind the server that stops answering is a reader in
        # trouble, not a port away: its call is ended by shutting the
        # connection down, and the reader answers again at the next probe.
        rig.tell("fault silent")
        self.assertIsNotNone(seen(reader, scard.SCARD_STATE_UNAVAILABLE, "silent reader"))
        self.assertEqual(len(rig.lines(rig.network + ": no reply within 2000 ms")), 1)
        self.assertEqual(len(rig.lines("the reply is abandoned and the line hung up")), 1)
        self.assertIsNotNone(seen(reader, scard.SCARD_STATE_PRESENT, "answering again"))
        self.assertEqual(select_mf(reader), ([], 0x90, 0x00))
        # Down when pcscd started, and stopped once: two departures, two returns.
        self.assertEqual(len(rig.lines(rig.network + ": the port is away")), 2)
        self.assertEqual(len(rig.lines(rig.network + ": the port is back")), 2)


def inside(options):
    global rig
    # ser2net's lock files, in the private /run.
    os.makedirs("/run/lock", mode=0o1777, exist_ok=True)
    with Rig(options.sim, options.driver) as rig:
        deadline = time.monotonic() + START_S
        while len(listed()) < 2 and rig.pcscd.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
        if not all_listed(listed(), 2, rig.pcscd_log):
            return 1
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Follow)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        if not result.wasSuccessful():
            print(open(rig.pcscd_log).read()[-6000:])
        return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    if shutil.which("ser2net") is None:
        skip("ser2net is missing: apt-get install ser2net")
    sys.exit(script_main(__file__, inside))
