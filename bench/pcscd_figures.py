#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""What an administrator sees of the PC/SC driver under a real pcscd, in figures.

Runs in the rig of the pcscd tests (tests/kit/pcscd_rig.py: a private /run,
reader.conf.d and HOME, as root), two slots of one emulated reader:

    pcscd_figures.py --sim PATH --driver PATH --idle SECONDS [--settings :probe=MS...]
        the trace's growth and pcscd's CPU while the slots stay idle, after a
        quiet minute
    pcscd_figures.py --sim PATH --driver PATH --session [--settings ...]
        removal detection in an open, idle session, and the port's outage
        after one lost reply

--settings are the DEVICENAME's settings after the port (the rig's own
when not given; --settings= for the driver's defaults). Exits 77 where the
pcscd tests skip.
"""
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "kit"))
from pcscd_rig import SETTINGS, SLOTS, Rig, script_main, wait_for  # noqa: E402


def measure_idle(rig, seconds):
    # pcscd's start, its first power-up and power-down, and a quiet minute.
    time.sleep(65)
    start, size, cpu = time.monotonic(), rig.trace(), rig.cpu_seconds()
    mark = len(rig.sim_lines())
    time.sleep(seconds)
    elapsed, grown = time.monotonic() - start, rig.trace() - size
    used = rig.cpu_seconds() - cpu
    exchanges = len([l for l in rig.sim_lines()[mark:] if l.startswith("host:")])
    print("idle %d slots for %.1f s: %d exchanges, trace +%d bytes = %.0f bytes an hour; "
          "pcscd used %.2f s of CPU = %.2f %%" % (
              SLOTS, elapsed, exchanges, grown, grown * 3600 / elapsed, used,
              100 * used / elapsed))
    return 0


def measure_session(rig):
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
    removal = wait_for(rig.readers[1], scard.SCARD_STATE_EMPTY, 15)
    print("removal in an idle session: %s" % (
        "seen after %.2f s" % removal if removal is not None else "not seen within 15 s"))
    rig.tell("insert 1")
    wait_for(rig.readers[1], scard.SCARD_STATE_PRESENT, 5)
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


def inside(options):
    with Rig(options.sim, options.driver, options.settings) as rig:
        if not rig.all_listed():
            return 1
        if options.idle is not None:
            return measure_idle(rig, options.idle)
        return measure_session(rig)


def add_arguments(parser):
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--idle", type=float, metavar="SECONDS")
    what.add_argument("--session", action="store_true")
    parser.add_argument("--settings", default=SETTINGS)


def passed_on(options):
    what = ["--idle", str(options.idle)] if options.idle is not None else ["--session"]
    return ["--settings=" + options.settings, *what]


if __name__ == "__main__":
    sys.exit(script_main(__file__, inside, add_arguments, passed_on))
