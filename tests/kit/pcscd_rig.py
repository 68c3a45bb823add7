# SPDX-License-Identifier: Apache-2.0
"""A real pcscd with the PC/SC driver, against vurovod-sim on a pseudo-terminal.

pcscd gets a private /run (a mount namespace with a tmpfs on it, as root) and
a private reader.conf.d folder, so the machine's own daemon is never touched;
HOME points at a temporary folder, so the library's trace lands there. The
tests under pcscd (tests/pcsc) and the figures of bench/pcscd_figures.py run
in it. A script's main() is script_main(): it runs the script again in the
namespace with --inside (run_privately()), where a /run of its own is mounted
and the script's inside() makes its Rig. Without root, unshare, pcscd,
pcsc-tools or pyscard the script reports itself skipped (exit 77), and under
CI=true that is a failure, but for lack of root.
"""
import argparse
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# The Python tests' kit: the emulator as a process, and children that end
# with this process, so that no pcscd or emulator outlives a killed test.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from vurovod_testkit import Emulator, end_with_parent  # noqa: E402

SKIPPED = 77
SLOTS = 2
# A powered card idle for 3 s is probed; a card command waits 5 s; presence
# changes are logged.
SETTINGS = ":probe-powered=3000:wait=5000:log=3"


def skip(reason, needs_root=False):
    """Skips the script; in CI, where every package is there, that fails it.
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


def run_privately(script, arguments):
    """Runs script again with --inside and arguments in a mount namespace of
    its own; its exit status. Skips where that cannot be."""
    need_root()
    reason = missing()
    if reason:
        skip(reason)
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        skip("cannot make a private mount namespace: " + probe.stderr.strip())
    command = ["unshare", "-m", "--propagation", "private", sys.executable,
               os.path.abspath(script), "--inside", *arguments]
    return subprocess.run(command, preexec_fn=end_with_parent).returncode


def mount_private_run():
    """Inside the namespace: a /run of its own for pcscd's socket."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run"], check=True)


def script_main(script, inside, add_arguments=None, passed_on=None):
    """The main() of a script that runs in the rig: --sim and --driver, the
    options add_arguments(parser) adds, and --inside. Outside the namespace
    it runs script again in one (run_privately()) with the paths made
    absolute and the arguments passed_on(options) gives; inside, it mounts
    the private /run and returns inside(options)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--driver", required=True)
    if add_arguments:
        add_arguments(parser)
    parser.add_argument("--inside", action="store_true")
    options = parser.parse_args()
    if options.inside:
        mount_private_run()
        return inside(options)
    return run_privately(script, ["--sim", os.path.abspath(options.sim),
                                  "--driver", os.path.abspath(options.driver),
                                  *(passed_on(options) if passed_on else [])])


def start_pcscd(conf, log, env, debug=True):
    """pcscd in the foreground with the reader entries of the folder conf,
    its output (with debug, its debug output) into the file log."""
    with open(log, "w") as output:
        return subprocess.Popen([shutil.which("pcscd") or "/usr/sbin/pcscd", "-f",
                                 *(["-d"] if debug else []), "-c", conf],
                                stdout=output, stderr=subprocess.STDOUT,
                                env=env, preexec_fn=end_with_parent)


def listed_readers(pcscd, count, wanted=lambda name: True, seconds=15):
    """pcscd's readers whose names are wanted, once it lists count of them, or
    what it last listed when it ended or seconds went by first."""
    from smartcard.System import readers
    listed = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and len(listed) < count and pcscd.poll() is None:
        try:
            listed = [r for r in readers() if wanted(str(r))]
        except Exception:
            pass
        time.sleep(0.2)
    return listed


def all_listed(listed, count, pcscd_log):
    """Whether count readers were listed; when not, says why on stdout."""
    if len(listed) >= count:
        return True
    print(open(pcscd_log).read()[-3000:])
    print("pcscd did not list the readers: %s" % list(listed))
    return False


def stop_pcscd(pcscd):
    pcscd.terminate()
    try:
        pcscd.wait(10)
    except subprocess.TimeoutExpired:
        pcscd.kill()
        pcscd.wait()


class Rig:
    """The emulator, its log and control FIFO, and pcscd with the driver."""

    def __init__(self, sim, driver, settings=SETTINGS, sim_options=()):
        self.dir = tempfile.mkdtemp(prefix="vurovod-pcsc-")
        self.home = os.path.join(self.dir, "home")
        self.conf = os.path.join(self.dir, "reader.conf.d")
        os.mkdir(self.home)
        os.mkdir(self.conf)
        self.control = os.path.join(self.dir, "control")
        self.sim_log = os.path.join(self.dir, "sim.log")
        self.pcscd_log = os.path.join(self.dir, "pcscd.log")
        env = dict(os.environ, HOME=self.home)
        with open(self.sim_log, "w") as sim_log:
            self.sim = Emulator(sim, ["--slots", str(SLOTS), "--control", self.control, "--log",
                                      *sim_options],
                                env=env, stderr=sim_log, preexec_fn=end_with_parent)
        self.port = self.sim.port
        with open(os.path.join(self.conf, "vurovod"), "w") as entry:
            entry.write('FRIENDLYNAME "vurovod"\nDEVICENAME %s:slots=%d%s\nLIBPATH %s\n'
                        'CHANNELID 0\n' % (self.port, SLOTS, settings, driver))
        # A reader whose port is missing: listed, with no card, until the
        # port appears.
        self.missing_port = os.path.join(self.dir, "no-such-port")
        with open(os.path.join(self.conf, "vurovod-missing"), "w") as entry:
            entry.write('FRIENDLYNAME "missing"\nDEVICENAME %s:slots=1\nLIBPATH %s\n'
                        'CHANNELID 0\n' % (self.missing_port, driver))
        # pcscd's log stamps each line with the time since the line before.
        self.pcscd_started = time.monotonic()
        self.pcscd = start_pcscd(self.conf, self.pcscd_log, env)
        self.readers = [str(r) for r in listed_readers(self.pcscd, SLOTS,
                                                       lambda name: name.startswith("vurovod "))]

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def all_listed(self):
        """Whether pcscd lists both slots; when not, says why on stdout."""
        return all_listed(self.readers, SLOTS, self.pcscd_log)

    def tell(self, line):
        """Sends a control line and waits until the emulator has taken it, so
        that it holds from the next command frame on."""
        taken = "control: " + line
        before = self.sim_lines().count(taken)
        with open(self.control, "w") as fifo:
            fifo.write(line + "\n")
        deadline = time.monotonic() + 5
        while self.sim_lines().count(taken) == before:
            if time.monotonic() > deadline:
                raise RuntimeError("the emulator did not take " + line)
            time.sleep(0.01)

    def sim_lines(self):
        with open(self.sim_log) as log:
            return log.read().splitlines()

    def pcscd_lines(self):
        with open(self.pcscd_log, errors="replace") as log:
            return log.read().splitlines()

    def logged(self, text):
        """Whether the driver said text through pcscd's own log (its lines
        begin with pcscd's time stamp)."""
        return any(re.match(r"\d{8} ifdvurovod: .*" + re.escape(text), line)
                   for line in self.pcscd_lines())

    def cpu_seconds(self):
        """pcscd's user and system time so far."""
        with open("/proc/%d/stat" % self.pcscd.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def trace(self):
        """The size of the library's trace so far."""
        path = os.path.join(self.home, "VUROVOD.log")
        return os.path.getsize(path) if os.path.exists(path) else 0

    def close(self):
        stop_pcscd(self.pcscd)
        self.sim.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def wait_for(reader, wanted, timeout):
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
