#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks of the source tree as a whole, each a CTest test of its own:

    tree_check.py licence SOURCE      every source file starts with its licence line
    tree_check.py format SOURCE       every C and C++ file is clang-format clean
    tree_check.py pyflakes SOURCE     every Python file passes pyflakes
    tree_check.py links SOURCE        every relative link of a Markdown file leads somewhere
    tree_check.py mypy SOURCE         the Python package passes mypy --strict (it ships py.typed)
    tree_check.py shellcheck SOURCE BUILD   the shell scripts, and the bash completions as
                                      BUILD writes them, pass shellcheck
    tree_check.py tidy SOURCE BUILD   the product code passes clang-tidy (.clang-tidy) over
                                      BUILD's compile_commands.json
    tree_check.py reformat SOURCE     clang-format -i on every C and C++ file (the format target)

The files are those git knows (tracked, or new and not ignored); outside a git
checkout, every file below SOURCE but the build folders.
"""
import json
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


def check_mypy(source, paths):
    program, problems = tool("mypy", "mypy")
    if problems:
        return problems
    # No cache: it would be written into the source tree.
    result = subprocess.run([program, "--strict", "--cache-dir=/dev/null", "-p", "vurovod"],
                            cwd=source / "bindings" / "python", stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    return [result.stdout[-6000:]] if result.returncode else []


# The shell scripts: by their suffix, CI's script, and what a #!/bin/sh or
# bash line opens (the cron job's template).
SHELL_LINE = re.compile(r"^#!\s*/(usr/)?bin/(env )?(ba)?sh\b")
# The bash completions are checked as the build writes them, with their
# shared opening lines in place.
COMPLETIONS = ("tools/client/vurovod.bash", "tools/sim/vurovod-sim.bash")


def shell_scripts(source, paths):
    scripts = []
    for path in paths:
        name = relative(source, path)
        if name.endswith(".bash") or name.startswith("fuzz/corpus/"):
            continue
        if name.endswith(".sh") or name == ".ci/run":
            scripts.append(path)
        elif name.endswith(".in"):
            with open(path, encoding="utf-8", errors="replace") as file:
                if SHELL_LINE.match(file.readline()):
                    scripts.append(path)
    return scripts


def check_shellcheck(source, paths, build):
    program, problems = tool("shellcheck", "shellcheck")
    if problems:
        return problems
    completions = [build / name for name in COMPLETIONS]
    missing = [str(path) for path in completions if not path.is_file()]
    if missing:
        return [f"not built: {', '.join(missing)}"]
    problems = []
    for shell, names in (("sh", shell_scripts(source, paths)), ("bash", completions)):
        # Each script's own #! line names its shell; the completions have none.
        options = ["--shell=bash"] if shell == "bash" else []
        result = subprocess.run([program, "--format=gcc", "--external-sources"] + options +
                                [str(name) for name in names], cwd=source,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode:
            problems.append(result.stdout[-6000:])
    return problems


# The product's code: what the library, its tools and the PC/SC driver are
# built from. The tests, benchmarks and fuzz targets are left out.
PRODUCT = ("include", "src", "drivers", "iso7816", "tools")


def check_tidy(source, paths, build):
    program, problems = tool("run-clang-tidy", "clang-tidy")
    if problems:
        return problems
    if not (build / "compile_commands.json").is_file():
        return [f"{build} has no compile_commands.json"]
    # The files as the database names them (run-clang-tidy matches those),
    # chosen by where they are.
    with open(build / "compile_commands.json", encoding="utf-8") as file:
        compiled = {os.path.join(entry["directory"], entry["file"]) for entry in json.load(file)}
    product = []
    for name in sorted(compiled):
        path = Path(name).resolve()
        if path.is_relative_to(source) and path.relative_to(source).parts[0] in PRODUCT:
            product.append(name)
    if not product:
        return [f"{build}/compile_commands.json compiles nothing of {', '.join(PRODUCT)}"]
    jobs = str(min(4, os.cpu_count() or 1))
    # run-clang-tidy takes regular expressions of the files to check.
    result = subprocess.run([program, "-quiet", "-j", jobs, "-p", str(build)] +
                            [re.escape(name) + "$" for name in product],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    findings = sorted({line for line in result.stdout.split("\n")
                       if re.search(r"(warning|error): ", line)})
    if result.returncode or findings:
        return findings or [result.stdout[-6000:]]
    return []


def reformat(source, paths):
    program = shutil.which("clang-format")
    if program is None:
        return ["clang-format is missing: apt-get install clang-format"]
    names = [str(path) for path in paths if path.suffix in C_FAMILY]
    result = subprocess.run([program, "-i", f"--style=file:{source}/.clang-format"] + names)
    return ["clang-format failed"] if result.returncode else []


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
          "links": check_links, "mypy": check_mypy, "reformat": reformat}
# The checks that read a build folder as well.
BUILD_CHECKS = {"shellcheck": check_shellcheck, "tidy": check_tidy}


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else ""
    if not ((len(sys.argv) == 3 and name in CHECKS) or
            (len(sys.argv) == 4 and name in BUILD_CHECKS)):
        sys.exit(__doc__)
    source = Path(sys.argv[2]).resolve()
    if name in BUILD_CHECKS:
        problems = BUILD_CHECKS[name](source, files(source), Path(sys.argv[3]).resolve())
    else:
        problems = CHECKS[name](source, files(source))
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
