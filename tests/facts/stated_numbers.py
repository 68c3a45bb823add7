#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Every text that states one of the library's fixed numbers or the trace's
name (documents, manual pages, comments, docstrings) states what its source
says:

    stated_numbers.py SOURCE

The sources: include/vurovod.h (the most command data, the most reply data,
the read attempts per reply byte and their length), src/link/trace/trace_file.h
(the trace's name) and CMakeLists.txt (how long the suite fuzzes each target).
Each phrasing below must be found somewhere, so that none goes stale unseen.
Prints every difference and exits 1 on any.
"""
import os
import re
import subprocess
import sys
from pathlib import Path

TEXT_SUFFIXES = (".md", ".1", ".py", ".h", ".cpp", ".cs", ".java", ".in", ".sh", ".cmake", ".txt")
# What states an earlier release's numbers, and the tests' fixtures.
LEFT_OUT = ("NEWS.md", "cmake/debian/changelog", "fuzz/corpus/", "tests/")


def files(source):
    try:
        listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"],
                                cwd=source, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True, check=True).stdout.split("\n")
    except (OSError, subprocess.CalledProcessError):
        listed = []
        for folder, dirs, names in os.walk(source):
            dirs[:] = [d for d in dirs if d != ".git" and not d.startswith("build")]
            listed += [os.path.relpath(os.path.join(folder, name), source) for name in names]
    return [name for name in listed if name.endswith(TEXT_SUFFIXES) and
            not name.startswith(LEFT_OUT) and (source / name).is_file()]


def header_numbers(source):
    text = (source / "include" / "vurovod.h").read_text(encoding="utf-8")
    return {name: int(value) for name, value in
            re.findall(r"^#define (VUROVOD_[A-Z_]+) (\d+)\b", text, re.M)}


def quoted(source, path, name):
    text = (source / path).read_text(encoding="utf-8")
    return re.search(rf'{name}\[\] = "([^"]*)"', text).group(1)


def facts(source):
    """(what, its value as text, the phrasings that state it, each with one group)."""
    numbers = header_numbers(source)
    wait = numbers["VUROVOD_REPLY_ATTEMPTS"] * numbers["VUROVOD_ATTEMPT_MS"] // 1000
    fuzz = re.search(r"set\(VUROVOD_FUZZ_SECONDS (\d+) ",
                     (source / "CMakeLists.txt").read_text(encoding="utf-8")).group(1)
    return [
        ("the most command data (VUROVOD_MAX_COMMAND_DATA)", numbers["VUROVOD_MAX_COMMAND_DATA"],
         # (ISO/IEC 7816's short APDU carries at most 255.)
         [r"(?<!APDU carries )(?:more than|at most)\s+(\d+)(?:\s+command)?\s+data\s+bytes",
          r"VUROVOD_MAX_COMMAND_DATA`, (\d+)"]),
        ("the most reply data (VUROVOD_MAX_RESPONSE)", numbers["VUROVOD_MAX_RESPONSE"],
         [r"[Aa]nswers longer than a frame \((\d+) bytes\)",
          r"answer \([02] to (\d+) bytes\)", r"READ BINARY \(at most (\d+)",
          r"`bytes` \(2 to (\d+)\)"]),
        ("the wait for each reply byte, in seconds", wait,
         [r"(?<!of )(?<!× )\b(\d+) s\s+(?:per|for each|for every|a)\s+(?:reply\s+)?byte",
          r"\((\d+) s a byte\)"]),
        ("the read attempts per reply byte (VUROVOD_REPLY_ATTEMPTS)",
         numbers["VUROVOD_REPLY_ATTEMPTS"], [r"(\d+)\s+attempts\s+of\s+\d+ s", r"(\d+) × \d+ s"]),
        ("the length of one attempt in seconds (VUROVOD_ATTEMPT_MS)",
         numbers["VUROVOD_ATTEMPT_MS"] // 1000, [r"\d+\s+attempts\s+of\s+(\d+) s", r"\d+ × (\d+) s"]),
        ("the trace's name (src/link/trace/trace_file.h)",
         quoted(source, "src/link/trace/trace_file.h", "traceFileName"), [r"\b([A-Z][A-Z0-9_]*\.log)\b"]),
        ("how long the suite fuzzes each target (VUROVOD_FUZZ_SECONDS)", fuzz,
         [r"(?:runs each|each target) for (\d+) s"]),
    ]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    source = Path(sys.argv[1]).resolve()
    texts = {name: (source / name).read_text(encoding="utf-8", errors="replace")
             for name in files(source)}
    problems = []
    for what, value, phrasings in facts(source):
        for phrasing in phrasings:
            found = 0
            for name, text in texts.items():
                for match in re.finditer(phrasing, text):
                    found += 1
                    if match.group(1) != str(value):
                        line = text.count("\n", 0, match.start()) + 1
                        problems.append(f"{name}:{line}: \"{match.group(0)}\" states {what} "
                                        f"as {match.group(1)}, not {value}")
            if found == 0:
                problems.append(f"no text says {phrasing!r} ({what}) any more: "
                                f"drop the phrasing or find what says it now")
    for problem in problems:
        print(problem)
    if not problems:
        print("every text states the numbers and the trace's name as their sources give them")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
