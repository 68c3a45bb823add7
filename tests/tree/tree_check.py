#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks of the source tree as a whole, each a CTest test of its own:

    tree_check.py licence SOURCE      every source file starts with its licence line
    tree_check.py format SOURCE       every C and C++ file is clang-format clean
    tree_check.py pyflakes SOURCE     every Python file passes pyflakes
    tree_check.py links SOURCE        every relative link of a Markdown file leads somewhere

The files are those git knows (tracked, or new and not ignored); outside a git
checkout, every file below SOURCE but the build folders.
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

LICENCE = "SPDX-License-Identifier: Apache-2.0"
C_FAMILY = (".c", ".cpp", ".h")
# Files that carry the licence line: sources, scripts, build files and manual
# pages. Data (fuzz corpora, dictionaries), Debian's own formats and Markdown
# do not.
SCRIPT_NAMES = ("CMakeLists.txt", "run")
LICENSED_SUFFIXES = C_FAMILY + (".py", ".sh", ".cmake", ".bash", ".toml", ".1", ".cs", ".java")
LICENSED_TEMPLATES = ("version.rc.in", "vurovod.pc.in", "vurovodConfig.cmake.in",
                      "reader.conf.d/vurovod.in", "AssemblyInfo.cs.in")


def files(source):
    try:
        listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"],
                                cwd=source, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True, check=True).stdout.split("\n")
        return [source / name for name in listed if name and (source / name).is_file()]
    except (OSError, subprocess.CalledProcessError):
        found = []
        for folder, dirs, names in os.walk(source):
            dirs[:] = [d for d in dirs if d not in (".git", "build") and not d.startswith("build-")]
            found += [Path(folder) / name for name in names]
        return found


def relative(source, path):
    return path.relative_to(source).as_posix()


def licensed(name):
    if name.startswith("fuzz/corpus/"):
        return False
    return (name.endswith(LICENSED_SUFFIXES) or name.rsplit("/", 1)[-1] in SCRIPT_NAMES or
            name.endswith(LICENSED_TEMPLATES))


def check_licence(source, paths):
    problems = []
    for path in paths:
        name = relative(source, path)
        if not licensed(name):
            continue
        head = path.read_text(encoding="utf-8", errors="replace").split("\n")[:3]
        if not any(LICENCE in line for line in head):
            problems.append(f"{name}: no '{LICENCE}' in its first lines")
    return problems


def tool(name, package):
    found = shutil.which(name)
    if found is None:
        message = f"{name} is missing: apt-get install {package}"
        if os.environ.get("CI") == "true":
            return None, [message]
        print(f"skipped: {message}")
        sys.exit(77)
    return found, []


def check_format(source, paths):
    program, problems = tool("clang-format", "clang-format")
    if problems:
        return problems
    names = [str(path) for path in paths if path.suffix in C_FAMILY]
    result = subprocess.run([program, "--dry-run", "-Werror", f"--style=file:{source}/.clang-format"]
                            + names, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return [result.stdout[-6000:]] if result.returncode else []


def check_pyflakes(source, paths):
    program, problems = tool("pyflakes3", "pyflakes3")
    if problems:
        return problems
    names = [str(path) for path in paths if path.suffix == ".py"]
    result = subprocess.run([program] + names, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    return [result.stdout[-6000:]] if result.returncode else []


LINK = re.compile(r"\]\(([^)#\s]+)(?:#[^)]*)?\)")


def check_links(source, paths):
    problems = []
    for path in paths:
        if path.suffix != ".md":
            continue
        for target in LINK.findall(path.read_text(encoding="utf-8")):
            if re.match(r"^[a-z]+:", target):
                continue
            if not (path.parent / target).exists():
                problems.append(f"{relative(source, path)}: the link {target} leads nowhere")
    return problems


CHECKS = {"licence": check_licence, "format": check_format, "pyflakes": check_pyflakes,
          "links": check_links}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in CHECKS:
        sys.exit(__doc__)
    source = Path(sys.argv[2]).resolve()
    problems = CHECKS[sys.argv[1]](source, files(source))
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
