# SPDX-License-Identifier: Apache-2.0
"""A network serial server that misbehaves, on 127.0.0.1 with a port the
kernel chooses, taking one connection after another. In telnet mode it reads
the client's negotiation and COM-PORT-OPTION requests and answers them as its
behaviour says; it answers a power-up with the emulator's ATR.

Behaviours: normal, cut-mid-reply (the first connection ends halfway through
the reply), refuse-com-port, wrong-baud, wrong-parity, no-answers (agrees to
COM-PORT-OPTION and answers nothing), noisy (asks for options again and
again and mixes commands into everything), flood (negotiation without end
once the command is in), slow-reply (the reply 2 s after the command).
"""
import socket
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "kit"))
from vurovod_testkit import ETX, reply_frame  # noqa: E402

IAC, DONT, DO, WONT, WILL, SB, SE, NOP, GA = 255, 254, 253, 252, 251, 250, 240, 241, 249
COM_PORT = 44
ATR = bytes.fromhex("3B021450")
VERBS = {DONT: "DONT", DO: "DO", WONT: "WONT", WILL: "WILL"}
# What the client sends on connecting, which the server does not count as an answer.
OPENING = {("WILL", 0), ("DO", 0), ("WILL", 3), ("DO", 3), ("WILL", COM_PORT)}
# The noisy server asks for ECHO (1) and TERMINAL-TYPE (24) and offers ECHO
# and STATUS (5), each twice: a client refuses each once.
NOISY_ASKS = bytes([IAC, DO, 1, IAC, DO, 1, IAC, WILL, 1, IAC, WILL, 1, IAC, DO, 24,
                    IAC, WILL, 5, IAC, WILL, 5, IAC, DO, 24])
NOISY_REFUSALS = [("DONT", 1), ("DONT", 5), ("WONT", 1), ("WONT", 24)]
NOISE = bytes([IAC, NOP, IAC, GA, IAC, SB, 24, 1, IAC, SE,
               IAC, SB, COM_PORT, 107, 0x30, IAC, SE])


class TelnetReader:
    """The client's bytes split into data, negotiations and subnegotiations."""

    def __init__(self):
        self.state, self.verb, self.sub = "data", 0, bytearray()

    def feed(self, chunk):
        events, data = [], bytearray()
        for byte in chunk:
            if self.state == "data":
                if byte == IAC:
                    self.state = "iac"
                else:
                    data.append(byte)
            elif self.state == "iac":
                if byte == IAC:
                    data.append(IAC)
                    self.state = "data"
                elif byte in VERBS:
                    self.verb, self.state = byte, "option"
                elif byte == SB:
                    self.sub, self.state = bytearray(), "sub"
                else:
                    self.state = "data"
            elif self.state == "option":
                events.append(("negotiation", VERBS[self.verb], byte))
                self.state = "data"
            elif self.state == "sub":
                if byte == IAC:
                    self.state = "sub-iac"
                else:
                    self.sub.append(byte)
            elif self.state == "sub-iac":
                if byte == IAC:
                    self.sub.append(IAC)
                    self.state = "sub"
                else:
                    events.append(("sub", bytes(self.sub)))
                    self.state = "data"
        if data:
            events.append(("data", bytes(data)))
        return events


def subnegotiation(command, value):
    return bytes([IAC, SB, COM_PORT, command]) + value.replace(b"\xff", b"\xff\xff") + \
        bytes([IAC, SE])


class HostileServer:
    def __init__(self, behaviour, telnet=True):
        self.behaviour, self.telnet = behaviour, telnet
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.connections = 0
        self.lock = threading.Lock()
        self._data = bytearray()
        self._negotiations = []
        self._answering = threading.Event()
        self._stop = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def data_received(self):
        with self.lock:
            return bytes(self._data)

    def refusals(self):
        with self.lock:
            return sorted(set(n for n in self._negotiations if n not in OPENING))

    def answering(self):
        return self._answering.is_set()

    def _serve(self):
        while not self._stop.is_set():
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            with connection:
                try:
                    self._talk(connection, self.connections)
                except OSError:
                    pass

    def _answer(self, sub):
        """The answer the behaviour gives to one COM-PORT-OPTION request."""
        if len(sub) < 2 or sub[0] != COM_PORT or self.behaviour == "no-answers":
            return b""
        command, value = sub[1], sub[2:]
        if command == 1 and self.behaviour == "wrong-baud":
            value = (115200).to_bytes(4, "big")
        if command == 3 and self.behaviour == "wrong-parity":
            value = bytes([3])
        return subnegotiation(command + 100, value)

    def _talk(self, connection, number):
        reader = TelnetReader()
        if self.telnet and self.behaviour == "noisy":
            connection.sendall(NOISY_ASKS + NOISE)
        command = bytearray()
        while ETX not in command:
            chunk = connection.recv(4096)
            if not chunk:
                return
            if not self.telnet:
                command += chunk
                continue
            for event in reader.feed(chunk):
                if event[0] == "data":
                    command += event[1]
                    with self.lock:
                        self._data += event[1]
                elif event[0] == "negotiation":
                    with self.lock:
                        self._negotiations.append(event[1:])
                    if event[1:] == ("WILL", COM_PORT):
                        refused = self.behaviour == "refuse-com-port"
                        connection.sendall(bytes([IAC, DONT if refused else DO, COM_PORT]))
                else:
                    answer = self._answer(event[1])
                    if self.behaviour == "noisy" and answer:
                        answer = NOISE + answer + NOISY_ASKS
                    connection.sendall(answer)
        self._answering.set()
        reply = reply_frame(0x90, 0x00, ATR)
        if self.behaviour == "cut-mid-reply" and number == 1:
            connection.sendall(reply[:len(reply) // 2])
            return
        if self.behaviour == "flood":
            flood = bytes([IAC, DO, 1, IAC, WILL, 1, IAC, NOP]) * 512
            while not self._stop.is_set():
                connection.sendall(flood)
        if self.behaviour == "slow-reply":
            time.sleep(2)  # the server's own pace, not the test's synchronisation
        if self.behaviour == "noisy":
            half = len(reply) // 2
            reply = reply[:half] + NOISE + reply[half:]
        connection.sendall(reply)
        # The closing sequence, then the client hangs up.
        while connection.recv(4096):
            pass

    def close(self):
        self._stop.set()
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept
        except OSError:
            pass
        self.listener.close()
        self.thread.join(timeout=30)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
