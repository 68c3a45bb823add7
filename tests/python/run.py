#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs the Python package's tests with pytest against a build:

  run.py --library PATH --sim PATH --client PATH [pytest options]

Without pytest it says which package brings it and reports itself skipped
(exit 77); when CI is "true" that is a failure.
"""

import argparse
import importlib.util
import os
import sys
from pathlib import Path

SKIPPED = 77


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", required=True, help="the built shared library")
    parser.add_argument("--sim", required=True, help="the built vurovod-sim")
    parser.add_argument("--client", required=True, help="the built client, vurovod")
    args, pytest_options = parser.parse_known_args()

    if importlib.util.find_spec("pytest") is None:
        message = "the Python tests need pytest: apt-get install python3-pytest"
        if os.environ.get("CI") == "true":
            print(f"FAILED: {message}", flush=True)
            return 1
        print(f"SKIPPED: {message}", flush=True)
        return SKIPPED

    os.environ["VUROVOD_LIBRARY"] = str(Path(args.library).resolve())
    os.environ["VUROVOD_SIM"] = str(Path(args.sim).resolve())
    os.environ["VUROVOD_CLIENT"] = str(Path(args.client).resolve())
    # Leave the source tree as it was: no bytecode, no pytest cache.
    os.environ["PYTHONDONTWRITEBYTECODE"] = "1"
    sys.dont_write_bytecode = True
    import pytest

    here = Path(__file__).resolve().parent
    return int(pytest.main([str(here), "-p", "no:cacheprovider", "-q", *pytest_options]))


if __name__ == "__main__":
    sys.exit(main())
