#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The systemd unit template of docs/line.md, as an administrator installs
it, passes systemd-analyze verify for an instance named after a server.

    systemd_unit_test.py --source DIR
Exit 77 (skipped) without systemd-analyze; under CI=true that is a failure.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

TEMPLATE = "vurovod-socat@.service"
INSTANCE = "vurovod-socat@192.0.2.7:3333.service"
# What verify says about the machine rather than the unit where no systemd
# runs (a container, a chroot).
MACHINE_NOTES = ("Couldn't process aliases",)


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        print("skipped: systemd-analyze is missing: apt-get install systemd")
        sys.exit(1 if os.environ.get("CI") == "true" else 77)
    text = (Path(args.source) / "docs" / "line.md").read_text(encoding="utf-8")
    path = f"/etc/systemd/system/{TEMPLATE}"
    if path not in text:
        fail(f"docs/line.md no longer names {path}")
    start = text.index("[Unit]\n", text.index(path))
    unit = text[start:text.index("```", start)]
    for needed in ("Restart=always", "ExecStart=/usr/bin/socat TCP:%i,nodelay,forever"):
        if needed not in unit:
            fail(f"the unit lacks {needed!r}:\n{unit}")
    work = Path(tempfile.mkdtemp(prefix="vurovod-unit-"))
    try:
        (work / TEMPLATE).write_text(unit)
        # verify reads an instance from the file it is given, named as the instance.
        shutil.copy(work / TEMPLATE, work / INSTANCE)
        result = subprocess.run([analyze, "verify", "--man=no", str(work / INSTANCE)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=120)
        complaints = [line for line in result.stdout.splitlines()
                      if line.strip() and not line.startswith(MACHINE_NOTES)]
        if complaints:
            fail("systemd-analyze verify complains:\n" + "\n".join(complaints))
        print(f"ok: {INSTANCE} verifies ({result.stdout.strip() or 'no remarks'})")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
