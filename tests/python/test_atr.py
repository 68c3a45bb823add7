# SPDX-License-Identifier: Apache-2.0
"""Answers to reset: the shared table of cases, which the C++ tests read too."""
from pathlib import Path

import pytest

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
