#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Compiles every C# or Java block of a binding's README, so that none drifts
from the binding: each block's using or import lines open a file, and the
rest of it becomes the body of a program's main method.

  readme_snippets.py README csharp|java WORK COMPILER ARGUMENT...

COMPILER and ARGUMENTs compile the one source given after them into WORK.
"""

import re
import subprocess
import sys
from pathlib import Path

WRAPPERS = {
    "csharp": ("Snippet{n}.cs", "{heads}\ninternal static class Snippet{n}\n{{\n"
               "    private static void Main()\n    {{\n{body}\n    }}\n}}\n"),
    "java": ("Snippet{n}.java", "{heads}\nfinal class Snippet{n} {{\n"
             "    public static void main(String[] arguments) throws Exception {{\n{body}\n    }}\n}}\n"),
}
HEAD = re.compile(r"^(using [\w.]+;|import [\w.*]+;)$")


def main():
    readme, language, work, *compiler = sys.argv[1:]
    name, wrapper = WRAPPERS[language]
    blocks = re.findall(rf"^```{language}\n(.*?)^```$", Path(readme).read_text(encoding="utf-8"),
                        re.M | re.S)
    if not blocks:
        print(f"FAILED: {readme} has no {language} block")
        return 1
    Path(work).mkdir(parents=True, exist_ok=True)
    failed = 0
    for n, block in enumerate(blocks, 1):
        lines = block.splitlines()
        heads = "\n".join(line for line in lines if HEAD.match(line))
        body = "\n".join("        " + line for line in lines if not HEAD.match(line))
        source = Path(work) / name.format(n=n)
        source.write_text(wrapper.format(n=n, heads=heads, body=body), encoding="utf-8")
        done = subprocess.run([*compiler, str(source)], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            failed += 1
            print(f"block {n} of {readme} does not compile:\n{done.stdout}")
    print(f"{len(blocks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
