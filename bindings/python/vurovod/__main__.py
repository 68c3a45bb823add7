# SPDX-License-Identifier: Apache-2.0
"""python3 -m vurovod [PORT], or the command vurovod-python (which pipx puts
on PATH): names the library the package loads and, given a port, powers up
the card in a slot and prints its answer to reset."""

import argparse
import sys
from typing import List, Optional

from . import Reader, VurovodError, __version__, _library


def _library_file(name: str) -> str:
    """The file the loader mapped for the library (Linux), else its name."""
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            paths = {line.split(None, 5)[-1].strip() for line in maps if "/" in line}
    except OSError:
        return name
    found = sorted(path for path in paths if "vurovod" in path.rsplit("/", 1)[-1])
    return found[0] if found else name


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="vurovod-python", description=__doc__.split("\n\n")[0])
    parser.add_argument("port", nargs="?", help="the reader's serial port, e.g. /dev/ttyUSB0")
    parser.add_argument("--slot", type=int, default=0, help="the card's slot (default 0)")
    args = parser.parse_args(argv)
    try:
        library = _library.load()
    except OSError as error:
        print(f"vurovod-python: {error}", file=sys.stderr)
        return 1
    print(f"vurovod {__version__}, library {_library_file(library._name)}")
    if args.port is None:
        return 0
    try:
        answer = Reader(args.port).power_up(args.slot)
    except (VurovodError, ValueError) as error:
        print(f"vurovod-python: {error}", file=sys.stderr)
        return 2
    print("ATR", answer.hex(" ").upper())
    return 0


if __name__ == "__main__":
    sys.exit(main())
