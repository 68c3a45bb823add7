# SPDX-License-Identifier: Apache-2.0
"""What the exception says about a port that cannot be used: the library
gives -2 at once for each of these, as for a reader that does not answer."""

import fcntl
import grp
import os
import pickle
import select
import subprocess
import sys
import threading
import tty

import pytest
from conftest import PACKAGE_SOURCE
from vurovod_testkit import ETX, reply_frame

from vurovod import Reader, VurovodError, _reader
from vurovod._diagnosis import port_problem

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
    return port, f"no such device: {port}"


def plain_file(tmp_path, emulator, holders):
    port = tmp_path / "settings.txt"
    port.write_bytes(b"port=/dev/ttyS0\n")
    return str(port), f"{port} is not a serial device but a regular file"


def directory(tmp_path, emulator, holders):
    return str(tmp_path), f"{tmp_path} is not a serial device but a directory"


def fifo(tmp_path, emulator, holders):
    port = tmp_path / "fifo"
    os.mkfifo(port)
    return str(port), f"{port} is not a serial device but a FIFO"


def not_a_terminal(tmp_path, emulator, holders):
    return "/dev/null", "/dev/null is not a serial device but a character device that is not a terminal"


def held_and_read(tmp_path, emulator, holders):
    port = emulator()
    holder = holders.start(port, "lock", "vurovod-holder")
    reader = holders.start(port, "open", "vurovod-reader")
    return port, (f"{port} is held by another program, pid {holder} (vurovod-holder); also open "
                  f"in pid {reader} (vurovod-reader), which would take the reader's replies; "
                  "close them and try again")


def held(tmp_path, emulator, holders):
    port = emulator()
    holder = holders.start(port, "lock", "vurovod-holder")
    return port, f"{port} is held by another program, pid {holder} (vurovod-holder); close it and try again"


def held_here(tmp_path, emulator, holders):
    # No call is under way: the lock is the program's own, and it is told so.
    port = emulator()
    descriptor = holders.lock_here(port)
    return port, (f"{port} is locked by this process itself, pid {os.getpid()} (descriptor "
                  f"{descriptor}), and no call on it is under way: release that lock and try "
                  "again")


# The library gives -2 at once for every port above.
AT_ONCE = [missing, plain_file, directory, fifo, not_a_terminal, held_and_read, held, held_here]


def read_without_a_lock(tmp_path, emulator, holders):
    # The library would send, and that program would take the reply.
    port = emulator()
    reader = holders.start(port, "open", "vurovod-reader")
    return port, (f"{port} is open in pid {reader} (vurovod-reader), which would take the "
                  "reader's replies; close it and try again")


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
    under_way = f"{port} is in use in this process, pid {os.getpid()}: a call on it is under way"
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

    diagnosis = f"no such device: {port}"
    assert str(error) == f"{diagnosis} (result -2, [-2]接收数据超时)"
    assert error.diagnosis == diagnosis
    assert looked_at == [os.fsencode(port)]
    # Pickled, it carries what was seen here.
    assert pickle.loads(pickle.dumps(error)).diagnosis == diagnosis
    assert looked_at == [os.fsencode(port)]


# Runs a power-up as another user and prints the exception.
AS_ANOTHER_USER = """
import sys
from vurovod import Reader, VurovodError
try:
    Reader(sys.argv[1]).power_up()
except VurovodError as error:
    print(error.code, error.diagnosis)
"""


@pytest.mark.parametrize("group, advice", [
    pytest.param("dialout", "its group is dialout: join it (sudo usermod -aG dialout $USER) and "
                 "log in again", id="a group to join"),
    pytest.param("root", "only root may open it: a udev rule can give it to the dialout group",
                 id="root's alone"),
])
def test_a_port_without_permission_says_what_to_do(group, advice, emulator, library_path,
                                                   tmp_path):
    if os.geteuid() != 0:
        pytest.skip("running as another user needs root")
    port = emulator()
    os.chown(port, 0, grp.getgrnam(group).gr_gid)
    os.chmod(port, 0o660)

    def nobody():
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)

    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(tmp_path),
           "PYTHONPATH": str(PACKAGE_SOURCE), "VUROVOD_LIBRARY": str(library_path),
           "PYTHONDONTWRITEBYTECODE": "1"}
    result = subprocess.run([sys.executable, "-c", AS_ANOTHER_USER, port], env=env, cwd="/",
                            preexec_fn=nobody, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stdout
    assert result.stdout == f"-2 permission denied on {port}; {advice}\n"
