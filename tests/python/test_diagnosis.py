# SPDX-License-Identifier: Apache-2.0
"""What the exception says about a port that cannot be used: the library
gives -2 at once for each of these, as for a reader that does not answer.
The messages are the package's rows of the table of cases that the client's
tests read too (tests/cases/port_problems.txt)."""

import fcntl
import grp
import os
import pickle
import select
import stat
import subprocess
import sys
import threading
import tty
from pathlib import Path

import pytest
from conftest import PACKAGE_SOURCE
from vurovod_testkit import ETX, ReachableCopies, reply_frame

from vurovod import Reader, VurovodError, _reader
from vurovod._diagnosis import _permission_problem, port_problem

TABLE = Path(__file__).resolve().parents[1] / "cases" / "port_problems.txt"


def messages():
    """The package's message for each case: the rows of both sides and its own."""
    found = {}
    with open(TABLE, encoding="utf-8") as table:
        for line in table:
            if line.startswith("#") or not line.strip():
                continue
            name, who, message = line.rstrip("\n").split("\t")
            if who in ("both", "python"):
                found[name] = message
    return found


def said(case, **fills):
    """The package's message for the case, {mark}s filled in."""
    message = messages()[case]
    for mark, value in fills.items():
        message = message.replace("{" + mark + "}", str(value))
    return message


# A process that opens the port, locks it when told to, names itself and
# keeps the port until its stdin closes.
HOLDER = """
import ctypes, fcntl, os, sys
port, lock, name = sys.argv[1:]
ctypes.CDLL(None).prctl(15, name.encode())  # PR_SET_NAME
fd = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
if lock == "lock":
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
print("ready", flush=True)
sys.stdin.read()
"""


class Holders:
    """Processes that hold the port, and ports this process holds."""

    def __init__(self):
        self.processes = []
        self.descriptors = []

    def start(self, port, lock, name):
        process = subprocess.Popen([sys.executable, "-c", HOLDER, port, lock, name],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.processes.append(process)
        ready, _, _ = select.select([process.stdout], [], [], 60)
        assert ready and process.stdout.readline() == "ready\n", f"{name} did not start"
        return process.pid

    def lock_here(self, port):
        # A lock of the program's own, as a call on the port takes one.
        self.descriptors.append(os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK))
        fcntl.flock(self.descriptors[-1], fcntl.LOCK_EX | fcntl.LOCK_NB)
        return self.descriptors[-1]

    def close(self):
        for descriptor in self.descriptors:
            os.close(descriptor)
        for process in self.processes:
            process.stdin.close()
            process.wait(timeout=60)
            process.stdout.close()


@pytest.fixture
def holders(emulator):
    """Holders of the port, all gone before the emulator's pseudo-terminal."""
    held = Holders()
    yield held
    held.close()


def missing(tmp_path, emulator, holders):
    port = str(tmp_path / "no-such-port")
    return port, said("missing", port=port)


def plain_file(tmp_path, emulator, holders):
    port = tmp_path / "settings.txt"
    port.write_bytes(b"port=/dev/ttyS0\n")
    return str(port), said("regular-file", port=port)


def directory(tmp_path, emulator, holders):
    return str(tmp_path), said("directory", port=tmp_path)


def fifo(tmp_path, emulator, holders):
    port = tmp_path / "fifo"
    os.mkfifo(port)
    return str(port), said("fifo", port=port)


def not_a_terminal(tmp_path, emulator, holders):
    return "/dev/null", said("not-a-terminal", port="/dev/null")


def held_and_read(tmp_path, emulator, holders):
    port = emulator()
    holder = holders.start(port, "lock", "vurovod-holder")
    reader = holders.start(port, "open", "vurovod-reader")
    return port, said("held-and-open", port=port, holder=f"pid {holder} (vurovod-holder)",
                      openers=f"pid {reader} (vurovod-reader)")


def held(tmp_path, emulator, holders):
    port = emulator()
    holder = holders.start(port, "lock", "vurovod-holder")
    return port, said("held", port=port, holder=f"pid {holder} (vurovod-holder)")


def held_here(tmp_path, emulator, holders):
    # No call is under way: the lock is the program's own, and it is told so.
    port = emulator()
    descriptor = holders.lock_here(port)
    return port, said("held-here", port=port, pid=os.getpid(), descriptor=descriptor)


# The library gives -2 at once for every port above.
AT_ONCE = [missing, plain_file, directory, fifo, not_a_terminal, held_and_read, held, held_here]


def read_without_a_lock(tmp_path, emulator, holders):
    # The library would send, and that program would take the reply.
    port = emulator()
    reader = holders.start(port, "open", "vurovod-reader")
    return port, said("open", port=port, openers=f"pid {reader} (vurovod-reader)")


def healthy(tmp_path, emulator, holders):
    # The emulator has the line open at its far end: that is the reader.
    return emulator(), None


@pytest.mark.parametrize("case", AT_ONCE + [read_without_a_lock, healthy],
                         ids=lambda case: case.__name__)
def test_what_is_wrong_with_the_port(case, tmp_path, emulator, holders):
    port, diagnosis = case(tmp_path, emulator, holders)
    assert port_problem(os.fsencode(port)) == diagnosis


@pytest.mark.parametrize("call", ["power_up", "power_down", "transmit"])
@pytest.mark.parametrize("case", AT_ONCE, ids=lambda case: case.__name__)
def test_the_exception_of_a_port_that_cannot_be_used_says_why(case, call, tmp_path, emulator,
                                                             holders):
    port, diagnosis = case(tmp_path, emulator, holders)
    before = sorted(path.read_bytes() for path in tmp_path.rglob("*") if path.is_file())
    reader = Reader(port)
    with pytest.raises(VurovodError) as raised:
        if call == "transmit":
            reader.transmit(bytes.fromhex("00A40000023F00"))
        else:
            getattr(reader, call)(0)
    error = raised.value
    assert (error.code, error.meaning, error.diagnosis) == (-2, "receiving data timed out",
                                                            diagnosis)
    assert str(error) == f"{diagnosis} (result -2, [-2]接收数据超时)"
    assert sorted(path.read_bytes() for path in tmp_path.rglob("*") if path.is_file()) == before


# The emulator's answer to reset.
ANSWER = bytes.fromhex("3B021450")


def test_a_call_under_way_from_another_thread_is_told_from_a_lock_of_the_programs_own(
        emulator, holders):
    # A reader of the test's own takes the power-up and keeps it waiting, its
    # lock held, until the test answers.
    master, slave = os.openpty()
    tty.setraw(slave)
    port = os.ttyname(slave)
    answered = []
    call = threading.Thread(target=lambda: answered.append(Reader(port).power_up()))
    try:
        call.start()
        received = b""
        while ETX not in received:
            ready, _, _ = select.select([master], [], [], 60)
            assert ready, f"the power-up never reached the reader: {received!r}"
            received += os.read(master, 4096)

        with pytest.raises(VurovodError) as raised:
            Reader(port).power_up()
        # A lock of the program's own on another port is its own, whatever is
        # under way elsewhere.
        other, own = held_here(None, emulator, holders)
        diagnoses = (raised.value.diagnosis, port_problem(os.fsencode(other)))
        os.write(master, reply_frame(0x90, 0x00, ANSWER))
        call.join(timeout=60)
    finally:
        os.close(master)  # a call still waiting ends with the line
        call.join(timeout=60)
        os.close(slave)
    under_way = said("in-a-call", port=port, pid=os.getpid())
    assert diagnoses == (under_way, own)
    assert answered == [ANSWER]


def test_the_port_is_looked_at_only_when_the_diagnosis_is_read(tmp_path, monkeypatch):
    looked_at = []

    def port_problem_counted(port):
        looked_at.append(port)
        return port_problem(port)

    monkeypatch.setattr(_reader, "port_problem", port_problem_counted)
    port = tmp_path / "no-such-port"
    with pytest.raises(VurovodError) as raised:
        Reader(port).power_up()
    error = raised.value
    assert (error.code, looked_at) == (-2, [])

    diagnosis = said("missing", port=port)
    assert str(error) == f"{diagnosis} (result -2, [-2]接收数据超时)"
    assert error.diagnosis == diagnosis
    assert looked_at == [os.fsencode(port)]
    # Pickled, it carries what was seen here.
    assert pickle.loads(pickle.dumps(error)).diagnosis == diagnosis
    assert looked_at == [os.fsencode(port)]


# The other user (nobody): root, who runs the test, is never it. The package
# and the library it imports are copies that it can reach.
NOBODY = 65534

# Runs a power-up as another user and prints the exception.
AS_ANOTHER_USER = """
import sys
from vurovod import Reader, VurovodError
try:
    Reader(sys.argv[1]).power_up()
except VurovodError as error:
    print(error.code, error.diagnosis)
"""


@pytest.mark.parametrize("group, case", [
    pytest.param("dialout", "permission-group", id="a group to join"),
    # A pseudo-terminal left to root is root's: no group opens it.
    pytest.param("root", "permission-pseudo-terminal", id="root's pseudo-terminal"),
])
def test_a_port_without_permission_says_what_to_do(group, case, emulator, library_path):
    if os.geteuid() != 0:
        pytest.skip("running as another user needs root")
    port = emulator()
    os.chown(port, 0, grp.getgrnam(group).gr_gid)
    os.chmod(port, 0o660)

    def nobody():
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)

    with ReachableCopies() as copies:
        closed = copies.closed_above()
        if closed is not None:
            pytest.skip(f"other users cannot pass {closed} to import the package: set TMPDIR "
                        "to a folder they can reach")
        copies.add(PACKAGE_SOURCE / "vurovod", "vurovod")
        library = copies.add(library_path, library_path.name)
        home = copies.path / "home"
        home.mkdir(mode=0o700)
        os.chown(home, NOBODY, NOBODY)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
               "PYTHONPATH": str(copies.path), "VUROVOD_LIBRARY": str(library),
               "PYTHONDONTWRITEBYTECODE": "1"}
        result = subprocess.run([sys.executable, "-c", AS_ANOTHER_USER, port], env=env,
                                cwd="/", preexec_fn=nobody, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=120)
    assert result.returncode == 0, result.stdout
    assert result.stdout == f"-2 {said(case, port=port, group=group, owner='root')}\n"


@pytest.mark.parametrize("port", [b"rfc2217://127.0.0.1:1", b"socket://[::1]:1"])
def test_a_network_port_has_no_diagnosis_of_a_local_file(port):
    assert port_problem(port) is None


def test_the_pseudo_terminal_multiplexer_is_named_and_nobody_who_has_it_open():
    # Every program that made a pseudo-terminal has the multiplexer open.
    master, slave = os.openpty()
    try:
        assert port_problem(b"/dev/ptmx") == said("multiplexer", port="/dev/ptmx")
    finally:
        os.close(master)
        os.close(slave)


def test_a_serial_device_that_only_root_may_open_says_how_to_share_it():
    # A serial port (major 4, ttyS) of root's group, as udev leaves one without a rule.
    info = os.stat_result([stat.S_IFCHR | 0o600, 0, 0, 1, 0, 0, 0, 0, 0, 0],
                          {"st_rdev": os.makedev(4, 64)})
    assert _permission_problem("/dev/ttyS0", info) == said("permission-root-only",
                                                             port="/dev/ttyS0")


def test_every_case_of_the_table_is_tested():
    tested = {"missing", "regular-file", "directory", "fifo", "not-a-terminal", "held-and-open",
              "held", "held-here", "open", "in-a-call", "permission-group",
              "permission-root-only", "permission-pseudo-terminal", "multiplexer"}
    assert set(messages()) == tested
