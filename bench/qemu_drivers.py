#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Wall and CPU time of an exchange through the kernel's own serial drivers.

Boots the QEMU guest of the qemu.serial_drivers test (tests/qemu/qemu_test.py)
and times power-ups and READ BINARY 253 through each driver (the 8250 on
ttyS1, ftdi_sio on ttyUSB0), through a pseudo-terminal inside the guest and
on this machine, the emulator paced at 9600 baud; prints a Markdown table.

  qemu_drivers.py --guest PROGRAM --sim EMULATOR [--count N]

Exits 77 where the test skips.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "qemu"))
from qemu_test import ADAPTER, PORTS, UART, run_in_guest  # noqa: E402


def run_bench(machine, guest, sim, count):
    rows = []
    for port in PORTS:
        machine.send(f"bench {port} {count}")
        rows += [machine.expect(f"@@ bench {port} "), machine.expect(f"@@ bench {port} ")]
        machine.expect("@@ done bench")
    machine.send(f"bench-pty {sim} {count}")
    machine.expect("@@ done bench-pty")
    rows += [l for l in machine.console.seen if l.startswith("@@ bench /dev/pts/")]
    # The same program on this machine, against a pseudo-terminal here.
    home = tempfile.mkdtemp(prefix="vurovod-qemu-bench-")
    try:
        here = subprocess.run([guest], input=f"bench-pty {sim} {count}\nquit\n", text=True,
                              capture_output=True, env=dict(os.environ, HOME=home), timeout=600)
    finally:
        shutil.rmtree(home)
    host_rows = [l for l in here.stdout.splitlines() if l.startswith("@@ bench ")]
    print("| where | line | exchange | n | wall ms | CPU ms |")
    print("|---|---|---|---|---|---|")
    for where, line in [("guest", l) for l in rows] + [("host", l) for l in host_rows]:
        _, _, port, kind, n, wall, cpu = line.split()[:7]
        driver = {UART: "8250 (ttyS1)", ADAPTER: "ftdi_sio (ttyUSB0)"}.get(port, "pty")
        print(f"| {where} | {driver} | {kind} | {n} | {wall} | {cpu} |")
    return [l for l in machine.console.seen + host_rows
            if l.startswith("@@ bench ") and "FAIL" in l]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--guest", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--count", type=int, default=20)
    args = parser.parse_args()
    guest, sim = os.path.abspath(args.guest), os.path.abspath(args.sim)
    return run_in_guest(guest, sim, lambda machine, emulators: run_bench(
        machine, guest, sim, args.count), "bench")


if __name__ == "__main__":
    sys.exit(main())
