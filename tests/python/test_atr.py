# SPDX-License-Identifier: Apache-2.0
"""Answers to reset: the shared table of cases, which the C++ tests read too."""
import os
import re
import subprocess
from pathlib import Path

import pytest
from conftest import need

from vurovod import describe_atr, known_cards
from vurovod._atr import atr_problem

CASES = Path(__file__).resolve().parents[1] / "cases" / "answers_to_reset.txt"


def cases():
    for line in CASES.read_text().splitlines():
        if line and not line.startswith("#"):
            answer, verdict = line.split("\t")
            yield pytest.param(answer, verdict, id=answer or "empty")


@pytest.mark.parametrize("answer, verdict", cases())
def test_every_case_of_the_table_is_judged_as_it_says(answer, verdict):
    assert atr_problem(bytes.fromhex(answer))[0] == verdict


def test_the_problem_is_said_in_the_same_words_as_the_client_says_it():
    assert atr_problem(bytes.fromhex("9000"))[1] == "TS is 90, not 3B or 3F"
    assert atr_problem(bytes.fromhex("3B0214"))[1] == (
        "T0 and its interface bytes announce 4 bytes, there are 3")


DECODED = Path(__file__).resolve().parents[1] / "cases" / "atrs_decoded.txt"
CARD_LIST = Path("/usr/share/pcsc/smartcard_list.txt")


def decoded_cases():
    answer, lines = None, []
    for line in DECODED.read_text().splitlines() + [""]:
        if line.startswith("ATR "):
            answer, lines = line[4:], []
        elif not line and answer is not None:
            yield pytest.param(answer, "".join(f"{text}\n" for text in lines), id=answer)
            answer = None
        elif answer is not None:
            lines.append(line)


@pytest.mark.parametrize("answer, description", decoded_cases())
def test_every_decoded_answer_of_the_table_reads_as_it_says(answer, description):
    assert describe_atr(bytes.fromhex(answer)) == description


def test_the_client_and_the_package_read_every_answer_of_pcsc_tools_list_alike(tmp_path):
    """Every answer (not pattern) of pcsc-tools' list through `vurovod atr`
    and through describe_atr and known_cards: the same lines, the same names."""
    need(CARD_LIST.is_file(), f"{CARD_LIST} is missing: apt-get install pcsc-tools")
    client = os.environ.get("VUROVOD_CLIENT")
    need(bool(client), "VUROVOD_CLIENT must name the built client (run the tests through CTest)")
    answers = [line.replace(" ", "") for line in CARD_LIST.read_text().splitlines()
               if re.fullmatch("3[0-9A-F ]*", line)]
    assert len(answers) > 1000
    # A home without a cache of its own: both read the system's list.
    env = dict(os.environ, HOME=str(tmp_path))
    shown = subprocess.run([client, "atr", *answers], env=env, capture_output=True,
                           text=True, check=False).stdout
    saved = os.environ["HOME"]
    os.environ["HOME"] = str(tmp_path)
    try:
        expected = []
        for answer in answers:
            atr = bytes.fromhex(answer)
            report = f"ATR  {' '.join(f'{b:02X}' for b in atr)}\n" + describe_atr(atr)
            place, names = known_cards(atr)
            assert place == CARD_LIST
            if names:
                report += f"known in {place} as:\n" + "".join(f"  {n}\n" for n in names)
            else:
                report += f"not in {place}\n"
            expected.append(report)
    finally:
        os.environ["HOME"] = saved
    assert shown == "\n".join(expected)
