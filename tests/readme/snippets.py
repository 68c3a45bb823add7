# SPDX-License-Identifier: Apache-2.0
"""Runs or checks every code block of the README and of the documents it
links, so that none can drift. The documents are read in the order of
DOCUMENTS, so a block may use what the blocks of an earlier one built.

Each fenced block with a language (sh, python, c, cmake) follows a marker,
<!-- snippet: MODE (why) -->, that says what is done with it:
  run       run as it stands with bash, in order, in a copy of the source tree;
            what would reach the machine goes to the copy (DESTDIR for
            cmake --install, PIP_TARGET for pip)
  emulator  a Python block run against the emulator built by the blocks above,
            its port in place of /dev/ttyUSB0
  cmake     a CMake block built as a project against the tree installed above
  c-windows a C block compiled with MinGW-w64 (when installed) in a function
  check     not run (the marker says why): bash -n, every
            `cmake --workflow --preset NAME` names a workflow preset, and a
            `cd DIR` names a folder the blocks that ran made
A block without a marker fails the test; blocks without a language are output.

    snippets.py SOURCE WORK
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

MARKER = re.compile(r"^<!-- snippet: ([a-z-]+)(?: \((.*)\))? -->$")
FENCE = re.compile(r"^```(\w*)$")
MODES = {"run", "emulator", "cmake", "c-windows", "check"}
DOCUMENTS = ["README.md", "docs/line.md", "docs/testing.md", "docs/windows.md",
             "drivers/pcsc/README.md", "bench/README.md"]


def blocks(readme):
    """(line number, language, mode, reason, text) of each fenced block."""
    lines = readme.splitlines()
    found = []
    i = 0
    while i < len(lines):
        fence = FENCE.match(lines[i])
        if not fence:
            i += 1
            continue
        start, language = i, fence.group(1)
        end = next(j for j in range(i + 1, len(lines)) if lines[j] == "```")
        marker = MARKER.match(lines[start - 1]) if start > 0 else None
        text = "\n".join(lines[start + 1:end]) + "\n"
        found.append((start + 1, language, marker and marker.group(1),
                      marker and marker.group(2), text))
        i = end + 1
    return found


def every_block(source):
    """(document, line number, language, mode, reason, text) of each fenced
    block of every document."""
    for document in DOCUMENTS:
        text = (source / document).read_text(encoding="utf-8")
        for block in blocks(text):
            yield (document,) + block


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def run(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, **kwargs)
    return result.returncode, result.stdout


def main():
    source, work = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    shutil.rmtree(work, ignore_errors=True)
    tree = work / "tree"
    shutil.copytree(source, tree, symlinks=True, ignore=shutil.ignore_patterns(
        ".git", "build", "__pycache__", "*.egg-info"))
    destdir, site, shims = work / "dest", work / "site", work / "shims"
    shims.mkdir()
    # pip is the pip of Debian's python3, whatever else is on PATH.
    (shims / "pip").write_text('#!/bin/sh\nexec /usr/bin/python3 -m pip "$@"\n')
    (shims / "pip").chmod(0o755)
    env = dict(os.environ, DESTDIR=str(destdir), CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2"),
               PATH=f"{shims}:{os.environ['PATH']}", PIP_TARGET=str(site), PIP_NO_INDEX="1",
               PIP_NO_DEPS="1", PIP_NO_BUILD_ISOLATION="0", PIP_DISABLE_PIP_VERSION_CHECK="1",
               PIP_NO_CACHE_DIR="1", PIP_ROOT_USER_ACTION="ignore")
    code, output = run(["cmake", "--workflow", "--list-presets"], cwd=tree)
    workflows = set(re.findall(r'^\s+"([\w-]+)"', output, re.M))
    if code or not workflows:
        fail(f"no workflow presets:\n{output}")

    not_run = []
    for document, line, language, mode, reason, text in every_block(source):
        if not language:
            continue
        where = f"{document}:{line} ({language})"
        if mode not in MODES:
            fail(f"{where}: no <!-- snippet: MODE --> marker before the block")
        print(f"== {where}: {mode}{f' ({reason})' if reason else ''}", flush=True)
        if mode == "run":
            code, output = run(["bash", "-euo", "pipefail", "-c", text], cwd=tree, env=env,
                               timeout=600)
            print(output[-3000:])
            if code:
                fail(f"{where} exited with {code}")
        elif mode == "emulator":
            emulator(where, text, tree, site)
        elif mode == "cmake":
            cmake_block(where, text, work, destdir)
        elif mode == "c-windows":
            c_windows(where, text, work, tree)
        else:
            not_run.append(f"{where}: {reason}")
            check_shell(where, language, text, tree, workflows)
    print("== not run:\n" + "\n".join(not_run))


def check_shell(where, language, text, tree, workflows):
    if language != "sh":
        fail(f"{where}: only sh blocks can be checked without running")
    code, output = run(["bash", "-n", "-c", text])
    if code:
        fail(f"{where} does not parse:\n{output}")
    for name in re.findall(r"cmake --workflow --preset ([\w-]+)", text):
        if name not in workflows:
            fail(f"{where}: no workflow preset {name} (there are {sorted(workflows)})")
    for folder in re.findall(r"^cd (\S+)$", text, re.M):
        if not (tree / folder).is_dir():
            fail(f"{where}: cd {folder}, which the blocks that ran did not make")
    for pattern in re.findall(r"\./(\S+\*\S*\.deb)", text):
        folder = next(iter(re.findall(r"^cd (\S+)$", text, re.M)), ".")
        if not list((tree / folder).glob(pattern)):
            fail(f"{where}: nothing matches {folder}/{pattern}")
    if "apt-get install" in text and "dpkg --add-architecture" in text:
        readme_list = set(re.sub(r"\\\n", " ", text).split("apt-get install -y", 1)[1].split())
        ci = (tree / ".ci" / "run").read_text()
        ci_list = set(re.search(r"packages=\(([^)]*)\)", ci).group(1).split())
        # The README assumes g++ and CMake are there.
        missing = ci_list - readme_list - {"g++", "cmake", "make"}
        extra = readme_list - ci_list
        if missing or extra:
            fail(f"{where}: the list differs from .ci/run's: missing {sorted(missing)}, "
                 f"not in .ci/run {sorted(extra)}")


def emulator(where, text, tree, site):
    library = tree / "build" / "src" / "libvurovod.so.0"
    sim = tree / "build" / "tools" / "sim" / "vurovod-sim"
    if not library.exists() or not sim.exists():
        fail(f"{where}: the blocks above built no {library} or {sim}")
    if "/dev/ttyUSB0" not in text:
        fail(f"{where}: no /dev/ttyUSB0 to put the emulator's port in")
    reader = subprocess.Popen([str(sim)], stdout=subprocess.PIPE, text=True)
    try:
        first = reader.stdout.readline()
        port = first.removeprefix("reader ready on ").strip()
        if not port.startswith("/dev/"):
            fail(f"{where}: the emulator said {first!r}")
        home = tree.parent / "home"
        home.mkdir(exist_ok=True)
        env = dict(os.environ, PYTHONPATH=str(site), VUROVOD_LIBRARY=str(library),
                   HOME=str(home))
        code, output = run(["/usr/bin/python3", "-c", text.replace("/dev/ttyUSB0", port)],
                           env=env, timeout=60)
        print(output)
        if code:
            fail(f"{where} exited with {code}")
    finally:
        reader.terminate()
        reader.wait()


def cmake_block(where, text, work, destdir):
    prefix = destdir / "usr" / "local"
    if not prefix.is_dir():
        fail(f"{where}: the blocks above installed nothing in {prefix}")
    project = work / "cmake-block"
    project.mkdir()
    (project / "app.c").write_text(
        "#include <vurovod.h>\nint main(void) {\n    char text[64];\n"
        "    return zelkGetErrorInfo(ERR_CHECKSUM, text) == ERR_CHECKSUM ? 0 : 1;\n}\n")
    (project / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\nproject(app LANGUAGES C)\n"
        "add_executable(app app.c)\n" + text)
    for command in (["cmake", "-S", project, "-B", project / "build", f"-DCMAKE_PREFIX_PATH={prefix}",
                     "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"],
                    ["cmake", "--build", project / "build"]):
        code, output = run([str(part) for part in command], timeout=300)
        if code:
            fail(f"{where}: {' '.join(map(str, command))}:\n{output}")
    code, output = run([str(project / "build" / "app")],
                       env=dict(os.environ, LD_LIBRARY_PATH=str(prefix / "lib")))
    if code:
        fail(f"{where}: the program built with it exited with {code}:\n{output}")
    print("built and ran against the installed tree")


def c_windows(where, text, work, tree):
    compiler = shutil.which("x86_64-w64-mingw32-gcc")
    if not compiler:
        print("not compiled: no x86_64-w64-mingw32-gcc (apt-get install g++-mingw-w64-x86-64)")
        if os.environ.get("CI") == "true":
            fail(f"{where}: MinGW-w64 is missing")
        return
    source = work / "c-block.c"
    source.write_text("#include <stdint.h>\n#include <windows.h>\n#include <vurovod.h>\n"
                      "void block(void);\nvoid block(void) {\n" + text + "    (void)powerUp;\n}\n")
    code, output = run([compiler, "-std=c11", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
                        f"-I{tree / 'include'}", str(source)])
    if code:
        fail(f"{where} does not compile:\n{output}")
    print("compiles with MinGW-w64")


if __name__ == "__main__":
    main()
