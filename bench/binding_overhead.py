#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""What the .NET and Java bindings cost a call on top of a direct C call.

The three run the same stub library, the library's four exports answering
at once without a reader (a 253-byte response with 90 00, a 4-byte answer):
a C program calls it directly (the floor); mono and the JVM call it through a
bare P/Invoke or JNA direct mapping with every argument prepared once, and
through the binding's Reader. What the binding's call takes over the C call
is its overhead: the crossing into C, the buffers, the checks, the result.

    binding_overhead.py [--build DIR] [--calls N] [--runs R] [--quick] [--check]

DIR is a build tree with the benchmarks and the bindings (build/bench or
build/test; the first one found). --check exits with 3 when a figure misses
its target.
"""

import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

# µs a call on top of the direct C call.
TARGET_OVERHEAD_US = 2.0
TREE = Path(__file__).resolve().parents[1]
JNA = Path("/usr/share/java/jna.jar")


def rows(output):
    """{call: [figures]} from lines "call<TAB>µs<TAB>µs..."."""
    table = {}
    for line in output.splitlines():
        name, *figures = line.split("\t")
        table[name] = [float(figure) for figure in figures]
    return table


def run(command, env=None):
    done = subprocess.run(command, stdout=subprocess.PIPE, text=True, env=env, timeout=600)
    if done.returncode != 0:
        sys.exit(f"FAILED: {' '.join(map(str, command))} ended with {done.returncode}\n{done.stdout}")
    return rows(done.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, help="the build tree (build/bench, else build/test)")
    parser.add_argument("--calls", type=int, default=200000, help="calls a run (200000)")
    parser.add_argument("--runs", type=int, default=9, help="runs; the median is shown (9)")
    parser.add_argument("--quick", action="store_true", help="2000 calls, 3 runs")
    parser.add_argument("--check", action="store_true", help="exit 3 when a target is missed")
    options = parser.parse_args()
    if options.quick:
        options.calls, options.runs = 2000, 3
    build = options.build or next((TREE / "build" / name for name in ("bench", "test")
                                   if (TREE / "build" / name / "bench").is_dir()), None)
    if build is None:
        sys.exit("FAILED: no build tree with the benchmarks: give --build DIR")
    build = build.resolve()
    bench = build / "bench"
    counts = [str(options.calls), str(options.runs)]

    direct = run([bench / "vurovod-bench-binding-direct", *counts])
    env = dict(os.environ, LD_LIBRARY_PATH=str(bench / "stub"))
    bindings = {}
    dotnet = bench / "dotnet" / "BindingOverhead.exe"
    if dotnet.is_file() and shutil.which("mono"):
        bindings[".NET"] = run(["mono", dotnet, *counts], env)
    java_classes = bench / "java"
    if java_classes.is_dir() and shutil.which("java"):
        class_path = os.pathsep.join(map(str, (build / "bindings" / "java" / "vurovod.jar", JNA,
                                               java_classes)))
        bindings["Java"] = run(["java", f"-Dvurovod.library={bench / 'stub' / 'libvurovod.so'}",
                                "-cp", class_path, "BindingOverhead", *counts], env)
    if not bindings:
        sys.exit("FAILED: neither binding's benchmark was built (mono-mcs, default-jdk-headless)")

    print(f"Binding per-call overhead, median of {options.runs} runs of {options.calls} calls, "
          "µs a call")
    print(f"{'binding':6} {'call':30} {'direct C':>9} {'bare':>9} {'binding':>9} {'overhead':>9}")
    missed = []
    for binding, table in bindings.items():
        for name, (bare, through) in table.items():
            overhead = through - direct[name][0]
            print(f"{binding:6} {name:30} {direct[name][0]:9.3f} {bare:9.3f} {through:9.3f} "
                  f"{overhead:9.3f}")
            if overhead > TARGET_OVERHEAD_US:
                missed.append(f"{binding} {name}: {overhead:.2f} µs over the direct C call, "
                              f"target {TARGET_OVERHEAD_US} µs")
    print(f"targets: binding overhead <= {TARGET_OVERHEAD_US} µs a call")
    for line in missed:
        print(f"missed target: {line}")
    return 3 if options.check and missed else 0


if __name__ == "__main__":
    sys.exit(main())
