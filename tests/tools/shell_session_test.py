#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The client's shell typed at a terminal of its own, against a scripted
reader on another: the prompt, answers, a typo, Ctrl-C during an exchange
the reader never answers and at the prompt, Ctrl-D, and the history file.
Run with line editing (libedit, where the client has it) and with the plain
line reader, which a terminal named dumb gets.

    shell_session_test.py --client PATH [pytest options]

Without pytest (python3-pytest) it reports itself skipped (exit 77); when CI
is "true" that is a failure.
"""
import argparse
import importlib.util
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True
SKIPPED = 77
if __name__ == "__main__" and importlib.util.find_spec("pytest") is None:
    MESSAGE = "the shell test needs pytest: apt-get install python3-pytest"
    if os.environ.get("CI") == "true":
        print(f"FAILED: {MESSAGE}", flush=True)
        sys.exit(1)
    print(f"SKIPPED: {MESSAGE}", flush=True)
    sys.exit(SKIPPED)

import pytest  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "kit"))
from vurovod_testkit import ScriptedReader, reply_frame  # noqa: E402

# Generous: the machine may be busy.
WAIT_S = 30
CLIENT = os.environ.get("VUROVOD_CLIENT", "")
ATR = bytes.fromhex("3B021450")


class Shell:
    """The client started on a pseudo-terminal of its own, its controlling
    terminal, as a user at a terminal starts it."""

    def __init__(self, args, home, term):
        # No notice that the reader keeps the client waiting: on a busy
        # machine it would land among the answers.
        env = {"HOME": str(home), "TERM": term, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "LANG": "C.UTF-8", "VUROVOD_NOTICE_MS": "0"}
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execve(CLIENT, [CLIENT, *args], env)
            finally:
                os._exit(127)
        self.seen = b""
        self.status = None

    def type(self, text):
        os.write(self.fd, text)

    def until(self, text):
        """What the terminal showed since the last call, up to and with text;
        fails after WAIT_S."""
        deadline = time.monotonic() + WAIT_S
        while text not in self.seen:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.fd], [], [], max(left, 0))
            if not ready:
                raise AssertionError(f"no {text!r} within {WAIT_S} s; the terminal showed "
                                     f"{self.seen!r}")
            try:
                more = os.read(self.fd, 4096)
            except OSError:  # the client has ended and closed its side
                more = b""
            if not more:
                raise AssertionError(f"the client ended before {text!r}: {self.seen!r}")
            self.seen += more
        at = self.seen.index(text) + len(text)
        shown, self.seen = self.seen[:at], self.seen[at:]
        return shown.decode("utf-8", "replace").replace("\r\n", "\n")

    def finish(self):
        """The exit status once the client has ended, within WAIT_S."""
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
            ready, _, _ = select.select([self.fd], [], [], 0.2)
            if ready:
                try:
                    self.seen += os.read(self.fd, 4096)
                except OSError:
                    pass
        raise AssertionError(f"the client did not end within {WAIT_S} s: {self.seen!r}")

    def close(self):
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


def history_of(home):
    return (home / ".vurovod_history").read_text().splitlines()


@pytest.fixture
def reader():
    with ScriptedReader() as scripted:
        yield scripted


@pytest.mark.parametrize("term", ["vt100", "dumb"], ids=["edited", "plain"])
def test_a_session_at_the_prompt(tmp_path, reader, term):
    shell = Shell(["-p", reader.port], tmp_path, term)
    prompt = f"vurovod {reader.port} slot 0> ".encode()
    try:
        assert shell.until(prompt).startswith(
            f"vurovod: shell on {reader.port}; help lists the words, quit leaves\n")
        reader.answer(reply_frame(0x90, 0x00, ATR))
        shell.type(b"power-up\r")
        assert "> power-up\ndata 3B 02 14 50\nSW 9000  result 0\n" in shell.until(prompt)

        # A typo is answered, and nothing is sent for it.
        sent = bytes(reader.received)
        shell.type(b"pwer-up\r")
        assert "vurovod: unknown word 'pwer-up'; help lists the words\n" in shell.until(
            prompt)
        # Ctrl-C at the prompt drops what was typed.
        shell.type(b"00A4\x03")
        shell.until(prompt)
        assert bytes(reader.received) == sent

        # The reader never answers: Ctrl-C stops the exchange.
        shell.type(b"apdu 00B0000004\r")
        assert reader.wait_for_frames(2)
        shell.type(b"\x03")
        assert ("vurovod: stopped by Ctrl-C; the card may have carried the command out\n"
                in shell.until(prompt))

        # The port is usable at once, and the answer is the next command's.
        reader.answer(reply_frame(0x90, 0x00, b"vod "))
        shell.type(b"00B0000404\r")
        assert "data 76 6F 64 20\nSW 9000  result 0\n" in shell.until(prompt)
        shell.type(b"\x04")
        assert shell.finish() == 0
    finally:
        shell.close()
    assert history_of(tmp_path) == ["power-up", "apdu 00B0000004", "00B0000404"]

def test_ctrl_c_typed_at_the_terminal_ends_a_single_command(tmp_path, reader):
    # The terminal sends SIGINT to the client and to the child that makes
    # the call alike; the call was stopped, whichever of them sees it first.
    client = Shell(["-p", reader.port, "apdu", "00B0000004"], tmp_path, "vt100")
    try:
        assert reader.wait_for_frames(1)
        client.type(b"\x03")
        assert client.until(b"vurovod: stopped by Ctrl-C\r\n").endswith(
            "\nvurovod: stopped by Ctrl-C\n")
        assert client.finish() == 130
    finally:
        client.close()


def test_lines_are_recalled_from_the_history_file(tmp_path, reader):
    if b"libedit.so" not in Path(CLIENT).read_bytes():
        message = "the client was built without libedit: apt-get install libedit-dev"
        if os.environ.get("CI") == "true":
            pytest.fail(message)
        pytest.skip(message)
    earlier = [f"# line {n}" for n in range(1, 1005)] + ["power-down"]
    (tmp_path / ".vurovod_history").write_text("".join(f"{line}\n" for line in earlier))
    shell = Shell(["-p", reader.port, "shell"], tmp_path, "vt100")
    prompt = f"vurovod {reader.port} slot 0> ".encode()
    try:
        shell.until(prompt)
        reader.answer(reply_frame(0x90, 0x00))
        shell.type(b"\x1b[A\r")  # up: the last line
        assert "> power-down\nSW 9000  result 0\n" in shell.until(prompt)
        shell.type(b"quit\r")
        assert shell.finish() == 0
    finally:
        shell.close()
    # Cut down to the last 1000 lines when the shell started, then appended.
    assert history_of(tmp_path) == earlier[-1000:] + ["power-down", "quit"]

def test_a_link_put_as_the_history_file_is_not_followed(tmp_path, reader):
    (tmp_path / "elsewhere").write_text("")
    (tmp_path / ".vurovod_history").symlink_to(tmp_path / "elsewhere")
    reader.answer(reply_frame(0x90, 0x00))
    run = subprocess.run([CLIENT, "-p", reader.port, "shell"], input="power-down\n",
                         capture_output=True, text=True, timeout=WAIT_S,
                         env={"HOME": str(tmp_path)})
    assert (run.returncode, run.stdout, run.stderr) == (
        0, "> power-down\nSW 9000  result 0\n", "")
    assert (tmp_path / "elsewhere").read_text() == ""

def test_a_port_alone_without_a_terminal_is_no_command(tmp_path, reader):
    run = subprocess.run([CLIENT, "-p", reader.port], stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=WAIT_S,
                         env={"HOME": str(tmp_path)})
    assert (run.returncode, run.stdout, run.stderr) == (
        2, "", "vurovod: no command given; try --help\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--client", required=True, help="the built client, vurovod")
    args, pytest_options = parser.parse_known_args()
    os.environ["VUROVOD_CLIENT"] = str(Path(args.client).resolve())
    os.environ["PYTHONDONTWRITEBYTECODE"] = "1"
    # Temporary folders of this run's own: pytest's shared one for the user
    # is cleaned by whichever run of it starts next, beside this one.
    with tempfile.TemporaryDirectory(prefix="vurovod-shell-") as temporary:
        return int(pytest.main([__file__, "-p", "no:cacheprovider", "-q",
                                "--basetemp", str(Path(temporary) / "pytest"),
                                *pytest_options]))


if __name__ == "__main__":
    sys.exit(main())
