# SPDX-License-Identifier: Apache-2.0
"""Reader(port, timeout=S): calls bounded in time and stopped by Ctrl-C,
against a reader that stays silent."""

import math
import os
import select
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest
from vurovod_testkit import reply_frame

from vurovod import Reader, Response, VurovodError

SELECT_EF = bytes.fromhex("00A40000021001")
# The emulator's EF 1001 begins with this text.
READ_4_AT = {offset: bytes.fromhex(f"00B000{offset:02X}04") for offset in (0, 4, 8)}
FILE_START = b"vurovod sample file"
CALLS = {
    "power_up": lambda reader: reader.power_up(0),
    "power_down": lambda reader: reader.power_down(0),
    "transmit": lambda reader: reader.transmit(SELECT_EF),
}
# A bound far above what each step needs, for a busy machine.
GENEROUS_S = 30
PACKAGE = Path(__file__).resolve().parents[2] / "bindings" / "python"


def children_of(pid: int) -> set:
    """The ids of the processes pid started that still run (or are unreaped)."""
    return set(Path(f"/proc/{pid}/task/{pid}/children").read_text().split())


ATR = bytes.fromhex("3B021450")


@pytest.mark.parametrize("call", CALLS)
def test_a_timeout_stops_the_call_and_the_port_is_free_at_once(scripted_reader, call):
    """The scripted reader answers only the replies queued for it: the second
    command goes unanswered, as to a reader that stays silent."""
    port = scripted_reader.port
    bounded = Reader(port, timeout=0.5)
    scripted_reader.answer(reply_frame(0x90, 0x00, ATR))
    assert bounded.power_up(0) == ATR  # the worker is there, and answers
    threads = threading.active_count()
    children = children_of(os.getpid())  # the worker among them
    start = time.monotonic()
    with pytest.raises(TimeoutError) as raised:
        CALLS[call](bounded)
    assert time.monotonic() - start < GENEROUS_S
    assert str(raised.value) == (
        f"no answer from the reader on {port!r} within 0.5 s; the call was stopped, "
        "and the card may have carried the command out")
    assert scripted_reader.wait_for_frames(2), "the command went out"
    # Nothing is left running: the worker was killed and reaped, no thread.
    assert len(children_of(os.getpid())) == len(children) - 1
    assert threading.active_count() == threads
    # Another process, and this one, use the port at once.
    for _ in range(3):
        scripted_reader.answer(reply_frame(0x90, 0x00, ATR))
    other = subprocess.run(
        [sys.executable, "-c", "import sys, vurovod; "
         "print(vurovod.Reader(sys.argv[1]).power_up(0).hex())", port],
        env=dict(os.environ, PYTHONPATH=str(PACKAGE)), capture_output=True, text=True,
        timeout=GENEROUS_S)
    assert (other.returncode, other.stdout, other.stderr) == (0, "3b021450\n", "")
    assert Reader(port).power_up(0) == ATR
    assert bounded.power_up(0) == ATR
    bounded.close()


def test_a_bounded_reader_answers_as_a_direct_one(emulator):
    port = emulator("--empty", "1")
    children = children_of(os.getpid())
    with Reader(port, timeout=GENEROUS_S) as bounded:
        assert bounded.timeout == GENEROUS_S
        assert repr(bounded) == f"Reader({port!r}, timeout={float(GENEROUS_S)!r})"
        assert bounded.power_up(0) == bytes.fromhex("3B021450")
        assert bounded.transmit(SELECT_EF) == Response(b"", 0x90, 0x00)
        assert bounded.transmit(READ_4_AT[4]) == Response(FILE_START[4:8], 0x90, 0x00)
        assert bounded.transmit(bytes.fromhex("00A40000021234")) == Response(b"", 0x6A, 0x82)
        # The text of a status word is the worker's library's status message.
        with pytest.raises(VurovodError) as raised:
            bounded.power_up(1)
        error = raised.value
        assert (error.code, error.text, error.meaning) == (251, "[6000]无卡插入", "no card inserted")
    assert children_of(os.getpid()) == children


@pytest.mark.parametrize("timeout, error", [
    pytest.param(0, ValueError, id="zero"),
    pytest.param(-1.5, ValueError, id="negative"),
    pytest.param(math.nan, ValueError, id="nan"),
    pytest.param("5", TypeError, id="text"),
    pytest.param(True, TypeError, id="bool"),
])
def test_a_timeout_that_is_no_time_is_refused(timeout, error):
    with pytest.raises(error):
        Reader("/dev/null", timeout=timeout)


# A program that calls a silent reader and is sent SIGINT by the test: it
# says when it is ready for the call, makes it when told, and after the KeyboardInterrupt reads four
# bytes of the file, which must be its own.
INTERRUPTED = textwrap.dedent("""\
    import math, os, sys, threading, time
    import vurovod
    reader = vurovod.Reader(sys.argv[1], timeout=float(sys.argv[2]))
    reader.power_up(0)
    reader.transmit(bytes.fromhex("00A40000021001"))
    threads = threading.active_count()
    print("ready", flush=True)
    sys.stdin.readline()
    try:
        reader.transmit(bytes.fromhex("00B0000004"))
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    left = open(f"/proc/{os.getpid()}/task/{os.getpid()}/children").read().strip()
    print("children", repr(left), "threads", threading.active_count() - threads, flush=True)
    print(reader.transmit(bytes.fromhex("00B0000404")).data.decode(), flush=True)
    print(vurovod.Reader(sys.argv[1]).transmit(bytes.fromhex("00B0000804")).data.decode())
""")


def read_line(stream, seconds: float) -> str:
    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.readline() if ready else ""


@pytest.mark.parametrize("timeout", ["inf", "60"])
def test_ctrl_c_raises_keyboard_interrupt_at_once(scripted_reader, timeout):
    port = scripted_reader.port
    scripted_reader.answer(reply_frame(0x90, 0x00, ATR))
    scripted_reader.answer(reply_frame(0x90, 0x00))
    program = subprocess.Popen(
        [sys.executable, "-c", INTERRUPTED, port, timeout], stdin=subprocess.PIPE,
        stdout=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONPATH=str(PACKAGE)))
    try:
        assert read_line(program.stdout, GENEROUS_S) == "ready\n"
        program.stdin.write("go\n")
        program.stdin.flush()
        # The call is under way once its command, the third, is on the line;
        # it has no reply.
        assert scripted_reader.wait_for_frames(3)
        # The replies of the two calls after it.
        scripted_reader.answer(reply_frame(0x90, 0x00, FILE_START[4:8]))
        scripted_reader.answer(reply_frame(0x90, 0x00, FILE_START[8:12]))
        program.send_signal(signal.SIGINT)
        sent = time.monotonic()
        assert read_line(program.stdout, GENEROUS_S) == "interrupted\n"
        assert time.monotonic() - sent < 5
        assert read_line(program.stdout, GENEROUS_S) == "children '' threads 0\n"
        assert read_line(program.stdout, GENEROUS_S) == FILE_START[4:8].decode() + "\n"
        assert read_line(program.stdout, GENEROUS_S) == FILE_START[8:12].decode() + "\n"
        assert program.wait(GENEROUS_S) == 0
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
