#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""What pcscd spends with many readers at the line's pace: the PC/SC driver
under a private pcscd (the rig of tests/pcsc/pcscd_test.py: a private /run,
reader.conf.d and HOME, as root), READERS emulated readers paced at 9600 baud,
each its own emulator, which pcscd polls for their cards, and one application
reading 253 bytes at a time from one of them for SECONDS. Prints pcscd's CPU
(all its threads, user and system) and its wake-ups (voluntary context
switches) over that time.

    pcscd_readers.py --sim PATH --driver PATH [--library DIR] [--readers N] [--seconds S]

--library DIR runs pcscd with LD_LIBRARY_PATH=DIR, so that the driver loads
the libvurovod.so.0 found there (another build, for a before and after).
Exits 77 (skipped) without root, unshare, pcscd or pyscard.
"""
import glob
import os
import shutil
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "kit"))
from pcscd_rig import listed_readers, script_main, start_pcscd, stop_pcscd  # noqa: E402
from vurovod_testkit import Emulator, end_with_parent  # noqa: E402

ATR = "3B021450"
SELECT = [[0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00], [0x00, 0xA4, 0x00, 0x00, 0x02, 0x10, 0x00],
          [0x00, 0xA4, 0x00, 0x00, 0x02, 0x10, 0x01]]
READ_BINARY = [0x00, 0xB0, 0x00, 0x00, 0xFD]


def processFigures(pid):
    """pcscd's CPU seconds (user and system, every thread) and its wake-ups
    (voluntary context switches, summed over its threads)."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    wakeups = 0
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            with open(status) as task:
                for line in task:
                    if line.startswith("voluntary_ctxt_switches:"):
                        wakeups += int(line.split()[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return cpu, wakeups


def exchange(reader, seconds, counts, failures):
    """Reads 253 bytes at a time from the reader's card until seconds have passed."""
    connection = reader.createConnection()
    connection.connect()
    for apdu in SELECT:
        connection.transmit(apdu)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        data, sw1, sw2 = connection.transmit(READ_BINARY)
        if (sw1, sw2) != (0x90, 0x00) or len(data) != 253:
            failures.append("READ BINARY answered %02X%02X with %d bytes" % (sw1, sw2, len(data)))
            return
        counts[0] += 1
    connection.disconnect()


def inside(options):
    folder = tempfile.mkdtemp(prefix="vurovod-pcscd-readers-")
    home = os.path.join(folder, "home")
    conf = os.path.join(folder, "reader.conf.d")
    os.mkdir(home)
    os.mkdir(conf)
    env = dict(os.environ, HOME=home)
    emulators = []
    pcscd = None
    try:
        for k in range(options.readers):
            emulator = Emulator(options.sim, ["--slots", "1", "--atr", ATR, "--baud", "9600"],
                                env=env, preexec_fn=end_with_parent)
            emulators.append(emulator)
            with open(os.path.join(conf, "vurovod-%02d" % k), "w") as entry:
                entry.write('FRIENDLYNAME "vurovod %02d"\nDEVICENAME %s:slots=1\nLIBPATH %s\n'
                            'CHANNELID 0\n' % (k, emulator.port, options.driver))
        pcscdEnv = dict(env)
        if options.library:
            pcscdEnv["LD_LIBRARY_PATH"] = options.library
        # Without its debug output, which would be part of what it spends.
        pcscd = start_pcscd(conf, os.devnull, pcscdEnv, debug=False)
        listed = listed_readers(pcscd, options.readers, seconds=30)
        if len(listed) < options.readers:
            print("pcscd listed %d of the %d readers" % (len(listed), options.readers))
            return 1
        # pcscd's first power-up and power-down of every card, then polling only.
        time.sleep(5)
        counts = [0]
        failures = []
        client = threading.Thread(target=exchange,
                                  args=(listed[0], options.seconds, counts, failures))
        cpuStart, wakeupsStart = processFigures(pcscd.pid)
        start = time.monotonic()
        client.start()
        client.join()
        elapsed = time.monotonic() - start
        cpu, wakeups = processFigures(pcscd.pid)
        cpu -= cpuStart
        wakeups -= wakeupsStart
        if failures:
            print("the application failed: " + failures[0])
            return 1
        print("pcscd, %d readers at 9600 baud polled, one of them read 253 bytes at a time: "
              "%.1f s, %d READ BINARY, pcscd CPU %.2f s = %.2f %% of a core, %.0f wake-ups a "
              "second" % (options.readers, elapsed, counts[0], cpu, 100 * cpu / elapsed,
                          wakeups / elapsed))
        return 0
    finally:
        if pcscd is not None:
            stop_pcscd(pcscd)
        for emulator in emulators:
            emulator.close()
        shutil.rmtree(folder, ignore_errors=True)


def add_arguments(parser):
    parser.add_argument("--library", default="")
    parser.add_argument("--readers", type=int, default=16)
    parser.add_argument("--seconds", type=float, default=30)


def passed_on(options):
    return (["--readers", str(options.readers), "--seconds", str(options.seconds)] +
            (["--library", os.path.abspath(options.library)] if options.library else []))


def main():
    return script_main(__file__, inside, add_arguments, passed_on)


if __name__ == "__main__":
    sys.exit(main())
