# SPDX-License-Identifier: Apache-2.0
"""Command APDUs and their carriage over the reader's frames: the shared
tables of cases, which the C++ tests read too."""
import re
from pathlib import Path

import pytest

from vurovod._apdu import apdu_problem, parse_apdu, read_apdu
from vurovod._transfer import MAX_FRAMES, MAX_JOINED, transfer

CASES = Path(__file__).resolve().parents[1] / "cases"


def apdu_cases():
    for line in (CASES / "apdus.txt").read_text().splitlines():
        if line and not line.startswith("#"):
            apdu, verdict, case, nc, ne = line.split("\t")
            yield pytest.param(apdu, verdict, case, nc, ne, id=apdu[:24] or "empty")


@pytest.mark.parametrize("apdu, verdict, case, nc, ne", apdu_cases())
def test_every_apdu_of_the_table_is_read_as_it_says(apdu, verdict, case, nc, ne):
    assert apdu_problem(bytes.fromhex(apdu))[0] == verdict
    if verdict == "ok":
        parsed = read_apdu(bytes.fromhex(apdu))
        assert (parsed.case, str(len(parsed.data)), str(parsed.ne)) == (case, nc, ne)


def test_the_problem_is_said_in_the_same_words_as_the_client_says_it():
    assert apdu_problem(bytes.fromhex("00A4000000FF"))[1] == (
        "00 after the header opens an extended length, but only 1 byte follows it "
        "(an extended Le takes 2)")
    assert apdu_problem(bytes.fromhex("00A40000023F"))[1] == (
        "Lc is 2 but 1 byte follows it; expected 2 data bytes, then an optional Le")


def test_parse_apdu_gives_the_frame_le():
    assert parse_apdu(bytes.fromhex("00B00000000400")) == (0, 0xB0, 0, 0, b"", 0)
    assert parse_apdu(bytes.fromhex("00A40400023F0010")) == (0, 0xA4, 4, 0, b"\x3f\x00", 0x10)
    with pytest.raises(ValueError):
        parse_apdu(bytes.fromhex("00A4000000FF"))


def bytes_of(text):
    """Hex in groups; count:S:N and HH*N as the table's head says."""
    out = bytearray()
    for word in text.split():
        if word.startswith("count:"):
            start, count = map(int, word[6:].split(":"))
            out += bytes((start + i) % 256 for i in range(count))
        elif "*" in word:
            value, count = word.split("*")
            out += bytes.fromhex(value) * int(count)
        else:
            out += bytes.fromhex(word)
    return bytes(out)


def step_of(text):
    frame, reply = text.split("->")
    failed = re.match(r"\s*fail\s+(-?\d+)", reply)
    return bytes_of(frame), (int(failed.group(1)) if failed else None), (
        None if failed else bytes_of(reply))


def transfer_cases():
    cases = []
    for line in (CASES / "transfers.txt").read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        key, _, rest = line.partition(" ")
        if key == "case":
            cases.append({"name": rest, "options": [], "capacity": MAX_JOINED, "steps": [],
                          "forever": False, "frames": None})
            continue
        case = cases[-1]
        if key == "apdu":
            case["apdu"] = bytes_of(rest)
        elif key == "options":
            case["options"] = rest.split()
        elif key == "capacity":
            case["capacity"] = int(rest)
        elif key in ("send", "forever"):
            case["steps"].append(step_of(rest))
            case["forever"] = key == "forever"
        elif key == "frames":
            case["frames"] = int(rest)
        elif key == "answer":
            case["outcome"], case["answer"] = "answer", bytes_of(rest)
        elif key == "error":
            case["outcome"] = rest
    return [pytest.param(case, id=case["name"]) for case in cases]


@pytest.mark.parametrize("case", transfer_cases())
def test_every_transfer_of_the_table_is_carried_as_it_says(case):
    steps = case["steps"]
    sent = []

    def send(cla, ins, p1, p2, data, le):
        frame = bytes((cla, ins, p1, p2, len(data))) + data + bytes((le,))
        sent.append(frame)
        index = min(len(sent), len(steps)) - 1 if case["forever"] else len(sent) - 1
        assert index < len(steps), f"unscripted frame {frame.hex()}"
        expected, failed, reply = steps[index]
        assert frame.hex() == expected.hex()
        if failed is not None:
            return failed, b"", 0, 0
        sw = reply[-2:]
        return (0 if sw == b"\x90\x00" else -10), reply[:-2], sw[0], sw[1]

    options = case["options"]
    chaining = "chain" if "chain" in options else "envelope" if "envelope" in options else None
    outcome = transfer(case["apdu"], send, "get-response" in options, chaining, case["capacity"])
    assert outcome.frames == len(sent)
    if not case["forever"]:
        assert len(sent) == len(steps)
    else:
        assert len(sent) <= MAX_FRAMES
    if case["frames"] is not None:
        assert outcome.frames == case["frames"]
    if case["outcome"] != "answer":
        assert outcome.problem == case["outcome"]
    else:
        assert outcome.problem == "ok"
        assert (outcome.data + bytes((outcome.sw1, outcome.sw2))).hex() == case["answer"].hex()
