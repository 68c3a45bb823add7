#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""What the Python package costs a call on top of a raw ctypes call.

Both call the same ctypes functions with the library's prototypes; here they
answer at once without a reader (a 253-byte response with 90 00, a 4-byte
answer), so that what is left between the two is the package's own work:
taking the APDU apart, the buffers, the result and the returned bytes.

A refused call is a power-up that gives -2 at once, as for a port the library
cannot use, on a pseudo-terminal of the benchmark's own: the package raises
VurovodError. Its figure is the raise and the catch; a second row reads the
exception's message as well, which looks at the port (and at /proc).

The bounded rows are a Reader with timeout=: each call goes to its worker
process and back over pipes, and the package opens and closes the port (the
benchmark's pseudo-terminal) around it; the stub answers in the worker.

    python_overhead.py [--calls N] [--runs R] [--quick] [--check]

--check exits with 3 when a figure misses its target.
"""

import argparse
import ctypes
import gc
import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "bindings" / "python"))
import vurovod  # noqa: E402
from vurovod import _library  # noqa: E402

# µs a call on top of the raw ctypes call.
TARGET_OVERHEAD_US = 2.0
# µs a refused call on top of the raw ctypes call, its message unread: the
# library itself refuses in some 20 µs.
TARGET_REFUSED_US = 20.0
# The rows of the refused calls. One whose message is read looks at /proc:
# milliseconds, so these rows make fewer calls.
REFUSED = "power_up refused (-2)"
REFUSED_AND_READ = "  and its message read"
REFUSED_CALLS_DIVISOR = 100
# µs a bounded call (timeout=) on top of the raw ctypes call: the round trip
# to the worker process and the port opened around the call.
TARGET_BOUNDED_US = 100.0
BOUNDED = {"transmit, timeout=": "transmit, 253-byte response", "power_down, timeout=": "power_down"}
BOUNDED_CALLS_DIVISOR = 10
RESPONSE = 253
ANSWER = bytes.fromhex("3B021450")
SELECT = bytes.fromhex("00A40000023F00")
PORT = b"/dev/ttyS0"


def _communication(slot, cla, ins, p1, p2, lc, data, le, resp, resp_len, status, port):
    resp_len[0] = RESPONSE
    status[0] = 0x90
    return 0


def _power_up(slot, atr, atr_len, port):
    if port != PORT:
        return -2  # the port of the refused calls
    for index, byte in enumerate(ANSWER):
        atr[index] = byte
    atr_len[0] = len(ANSWER)
    return 0


def _power_down(slot, port):
    return 0


def _error_info(code, text):
    return code


class StubLibrary:
    """The four exports, declared as the package declares the library's."""

    def __init__(self):
        bodies = {"vuroVodCommunication": _communication, "vuroVodPowerUp": _power_up,
                  "vuroVodPowerDown": _power_down, "zelkGetErrorInfo": _error_info}
        for name, (argtypes, restype) in _library.PROTOTYPES.items():
            setattr(self, name, ctypes.CFUNCTYPE(restype, *argtypes)(bodies[name]))


def raw_calls(stub):
    """Each call as a caller who prepared every argument once would make it."""
    data = SELECT[5:]
    resp = (ctypes.c_ubyte * RESPONSE)()
    resp_len = ctypes.c_ubyte(0)
    status = (ctypes.c_ubyte * 20)()
    atr = (ctypes.c_ubyte * (RESPONSE + 1))()
    atr_len = ctypes.c_uint32(0)
    communication, power_up, power_down = (stub.vuroVodCommunication, stub.vuroVodPowerUp,
                                           stub.vuroVodPowerDown)
    return {
        "transmit, 253-byte response": lambda: communication(
            0, 0x00, 0xA4, 0x00, 0x00, 2, data, 0, resp, resp_len, status, PORT),
        "power_up, 4-byte answer": lambda: power_up(0, atr, atr_len, PORT),
        "power_down": lambda: power_down(0, PORT),
    }


def raw_refused_calls(stub, port):
    atr = (ctypes.c_ubyte * (RESPONSE + 1))()
    atr_len = ctypes.c_uint32(0)
    power_up = stub.vuroVodPowerUp

    def refused():
        return power_up(0, atr, atr_len, port)

    return {REFUSED: refused, REFUSED_AND_READ: refused}


def package_calls(reader):
    return {
        "transmit, 253-byte response": lambda: reader.transmit(SELECT),
        "power_up, 4-byte answer": lambda: reader.power_up(0),
        "power_down": lambda: reader.power_down(0),
    }


def package_bounded_calls(reader):
    return {
        "transmit, timeout=": lambda: reader.transmit(SELECT),
        "power_down, timeout=": lambda: reader.power_down(0),
    }


def package_refused_calls(reader):
    def refused():
        try:
            reader.power_up(0)
        except vurovod.VurovodError:
            pass

    def read():
        try:
            reader.power_up(0)
        except vurovod.VurovodError as error:
            str(error)

    return {REFUSED: refused, REFUSED_AND_READ: read}


def per_call_us(call, calls):
    gc.collect()
    start = time.perf_counter_ns()
    for _ in range(calls):
        call()
    return (time.perf_counter_ns() - start) / calls / 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=20000, help="calls a run (20000)")
    parser.add_argument("--runs", type=int, default=9, help="runs; the median is shown (9)")
    parser.add_argument("--quick", action="store_true", help="1000 calls, 3 runs")
    parser.add_argument("--check", action="store_true", help="exit 3 when a target is missed")
    options = parser.parse_args()
    if options.quick:
        options.calls, options.runs = 1000, 3

    stub = StubLibrary()
    # The package finds its library loaded: the stub in its place.
    _library._library = stub
    reader = vurovod.Reader(PORT)
    # A line that is there and open, as a reader's port would be.
    master, slave = os.openpty()
    refused_port = os.fsencode(os.ttyname(slave))
    raw, package = raw_calls(stub), package_calls(reader)
    raw.update(raw_refused_calls(stub, refused_port))
    package.update(package_refused_calls(vurovod.Reader(refused_port)))
    bounded = vurovod.Reader(refused_port, timeout=60)
    raw.update({name: raw[direct] for name, direct in BOUNDED.items()})
    package.update(package_bounded_calls(bounded))
    targets = {name: TARGET_OVERHEAD_US for name in raw}
    targets[REFUSED] = TARGET_REFUSED_US
    targets[REFUSED_AND_READ] = None  # what a caller who asks why pays
    targets.update({name: TARGET_BOUNDED_US for name in BOUNDED})
    if reader.transmit(SELECT) != (bytes(RESPONSE), 0x90, 0x00) or reader.power_up() != ANSWER:
        print("FAILED: the package did not return what the stub answered")
        return 1

    print(f"Python per-call overhead, median of {options.runs} runs of {options.calls} calls, "
          "µs a call")
    print(f"{'call':30} {'raw ctypes':>10} {'package':>10} {'overhead':>10}")
    missed = []
    for name in raw:
        calls = options.calls
        if name in (REFUSED, REFUSED_AND_READ):
            calls = max(options.calls // REFUSED_CALLS_DIVISOR, 5)
        elif name in BOUNDED:
            calls = max(options.calls // BOUNDED_CALLS_DIVISOR, 5)
        raws, packages, overheads = [], [], []
        for _ in range(options.runs):
            raws.append(per_call_us(raw[name], calls))
            packages.append(per_call_us(package[name], calls))
            overheads.append(packages[-1] - raws[-1])
        overhead = statistics.median(overheads)
        print(f"{name:30} {statistics.median(raws):10.2f} {statistics.median(packages):10.2f} "
              f"{overhead:10.2f}")
        target = targets[name]
        if target is not None and overhead > target:
            missed.append(f"{name}: {overhead:.2f} µs over the raw call, target {target} µs")
    bounded.close()
    os.close(master)
    os.close(slave)
    print(f"targets: package overhead <= {TARGET_OVERHEAD_US} µs a call, a refused call "
          f"<= {TARGET_REFUSED_US} µs with its message unread, a bounded call <= "
          f"{TARGET_BOUNDED_US} µs")
    for line in missed:
        print(f"missed target: {line}")
    return 3 if options.check and missed else 0


if __name__ == "__main__":
    sys.exit(main())
