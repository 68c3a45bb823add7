#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Each program's --help, its manual page and its bash completion name the
same options (and the client the same commands, the emulator the same
faults):

    option_names.py CLIENT SIM BUILD_DIR

The manual pages and completions are read as the build wrote them. Prints
every difference and exits 1 on any.
"""
import re
import subprocess
import sys
from pathlib import Path

OPTION = re.compile(r"(?<![\w-])(--?[a-zA-Z][a-zA-Z-]*)")
WORD_LIST = re.compile(r'compgen -W "([^"]*)"')


def help_text(program):
    return subprocess.run([program, "--help"], stdout=subprocess.PIPE, text=True, check=True,
                          timeout=60).stdout


def help_options(text):
    """The options of the help's option list: lines that begin with one."""
    found = set()
    for line in text.split("\n"):
        match = re.match(r"^ +((?:-[a-zA-Z], )?--[a-z][a-z-]*)", line)
        if match:
            found.update(OPTION.findall(match.group(1)))
    return found


def help_commands(text):
    """The client's commands: the entries of its "commands:" list."""
    listed = text.split("\ncommands:\n", 1)[1].split("\n\n", 1)[0]
    return set(re.findall(r"^  ([a-z][a-z-]+)", listed, re.M))


def help_faults(text):
    """The emulator's fault names, from the --fault entry of its option list."""
    entry = re.search(r"--fault NAME +spoil every reply:(.*?)\n  --", text, re.S).group(1)
    return words_of(re.sub(r"\([^)]*\)", "", entry))


def words_of(text):
    """Fault names as a list gives them: hangup=N is hangup=."""
    return {re.sub(r"=[A-Z]+$", "=", word) for word in re.split(r"[\s,]+", text) if word}


def man_entries(page, section):
    """The tags of the .TP entries of a section, with \\- as -."""
    text = page.replace("\\-", "-")
    body = re.search(rf"^\.SH {section}\n(.*?)(?=^\.SH )", text, re.S | re.M).group(1)
    return re.findall(r"^\.TP\n(.*)$", body, re.M)


def man_options(page):
    return {option for tag in man_entries(page, "OPTIONS") for option in OPTION.findall(tag)}


def man_commands(page):
    return {re.split(r"[ \"]+", tag, 2)[1] for tag in man_entries(page, "COMMANDS")}


def man_faults(page):
    """The names the --fault entry sets in bold: .B noise, .BR nul , .BI hangup= N."""
    text = page.replace("\\-", "-")
    entry = re.search(r"^\.BI --fault .*?\n(.*?)^\.TP", text, re.S | re.M).group(1)
    return {name for name in re.findall(r"^\.B[RI]? (\S+)", entry, re.M)}


def completion_options(script):
    """The options a completion offers: its word lists of options alone (a
    list of result codes has -2 among them)."""
    found = set()
    for words in WORD_LIST.findall(script):
        if all(OPTION.fullmatch(word) for word in words.split()):
            found.update(words.split())
    return found


def completion_cases(script):
    """The options its case labels name (those that take an argument)."""
    labels = re.findall(r"^ +((?:-[-\w]+)(?: \| -[-\w]+)*)\)$", script, re.M)
    return {option for label in labels for option in label.split(" | ")}


def completion_commands(script):
    """The client's commands: the last word list, offered for a non-option word."""
    return set(WORD_LIST.findall(script)[-1].split())


def completion_faults(script):
    case = re.search(r"--fault\)\n(.*?);;", script, re.S).group(1)
    return words_of(WORD_LIST.search(case).group(1))


def compare(what, sets, problems):
    everything = set().union(*sets.values())
    for where, names in sets.items():
        missing = everything - names
        if missing:
            problems.append(f"{what}: {where} lacks {' '.join(sorted(missing))}")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    client, sim, build = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    problems = []
    for name, program, folder in (("vurovod", client, "client"), ("vurovod-sim", sim, "sim")):
        text = help_text(program)
        page = (build / "tools" / folder / f"{name}.1").read_text(encoding="utf-8")
        script = (build / "tools" / folder / f"{name}.bash").read_text(encoding="utf-8")
        offered = completion_options(script)
        compare(f"{name}'s options", {"--help": help_options(text), f"{name}.1": man_options(page),
                                      f"{name}.bash": offered}, problems)
        unknown = completion_cases(script) - offered
        if unknown:
            problems.append(f"{name}.bash completes arguments of options it does not offer: "
                            f"{' '.join(sorted(unknown))}")
        if name == "vurovod":
            compare("vurovod's commands", {"--help": help_commands(text),
                                           "vurovod.1": man_commands(page),
                                           "vurovod.bash": completion_commands(script)}, problems)
        else:
            compare("vurovod-sim's faults", {"--help": help_faults(text),
                                             "vurovod-sim.1": man_faults(page),
                                             "vurovod-sim.bash": completion_faults(script)},
                    problems)
    for problem in problems:
        print(problem)
    if not problems:
        print("--help, the manual pages and the completions name the same options")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
