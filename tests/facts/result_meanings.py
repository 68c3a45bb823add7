#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""`vurovod error N` and the Python package's result_meaning(N) give every
code the same meaning; the client may explain it further after "; " or " (":

    result_meanings.py CLIENT PACKAGE_DIR

Every code from -20 to 260, the codes of the error-text table and the ends of
the 32-bit range. Prints every difference and exits 1 on any.
"""
import json
import subprocess
import sys


def client_meaning(client, code):
    result = subprocess.run([client, "--json", "error", str(code)], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=60)
    if result.returncode != 0:
        return f"(exit {result.returncode}: {result.stdout.strip()})"
    return json.loads(result.stdout)["meaning"]


def same(python, client):
    return client == python or client.startswith((python + "; ", python + " ("))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    client, package = sys.argv[1], sys.argv[2]
    sys.path.insert(0, package)
    from vurovod._errors import result_meaning
    from vurovod._meanings import ERRORS

    codes = sorted(set(range(-20, 261)) | {code for code, _ in ERRORS} | {-(2**31), 2**31 - 1})
    problems = []
    for code in codes:
        python, theirs = result_meaning(code), client_meaning(client, code)
        if not same(python, theirs):
            problems.append(f"{code}: result_meaning says {python!r}, vurovod error {theirs!r}")
    for problem in problems:
        print(problem)
    print(f"{len(codes) - len(problems)} of {len(codes)} codes mean the same")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
