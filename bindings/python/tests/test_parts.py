"""Long messages: message_parts against the qlgate tool's count, and the
multi-part settings of a send against the simulator, which charges by parts.

The message field of the C record holds 160 bytes, so a text that fits it
takes at most 80 Cyrillic letters or 40 emoji: the longest multi-part texts
here are of that size."""

from __future__ import annotations

import decimal
from typing import List, Tuple

import pytest

import qlgate32

from conftest import ACCOUNT, Simulator, run_tool

CYRILLIC = "я"
EMOJI = "\U0001f600"  # two UTF-16 units
TEXTS: List[Tuple[str, str]] = [
    ("one letter", "a"),
    ("GSM-7 with accents", "Grüße à Çà"),
    ("160 septets", "a" * 158 + "{"),
    ("161 septets", "a" * 157 + "{}"),
    ("extension characters", "€[]{}|^~\\\f"),
    ("80 two-septet characters", "{" * 80),
    ("81 two-septet characters", "{" * 81),
    # 76 of them fill a part of 153 septets: the 77th goes whole into the next.
    ("153 two-septet characters", "{" * 153),
    ("line ends", "a\r\nb\n"),
    ("the escape itself is no GSM-7", "a\x1bb"),
    ("70 Cyrillic letters", CYRILLIC * 70),
    ("71 Cyrillic letters", CYRILLIC * 71),
    ("79 Cyrillic letters", CYRILLIC * 79),
    ("134 UCS-2 units", CYRILLIC + "a" * 133),
    ("135 UCS-2 units", CYRILLIC + "a" * 134),
    ("159 UCS-2 units", CYRILLIC + "a" * 158),
    ("35 emoji", EMOJI * 35),
    ("36 emoji", EMOJI * 36),
    ("40 emoji", EMOJI * 40),
    # The emoji would take units 67 and 68: it goes whole into the second
    # part, and the last letter into a third.
    ("an emoji across a part boundary", "a" * 66 + EMOJI + "a" * 66),
    ("a Greek letter outside GSM-7", "Δ is GSM-7, α is not"),
    ("a Latin letter outside GSM-7", "Š"),
    ("ç is not GSM-7, Ç is", "Ç ç"),
]


@pytest.mark.parametrize("text", [t[1] for t in TEXTS], ids=[t[0] for t in TEXTS])
def test_the_parts_are_the_tools_count(text: str) -> None:
    counted = qlgate32.message_parts(text)
    tool = run_tool("--host", "127.0.0.1", "--user", ACCOUNT[0],
                    "send", "--dry-run", "--", "27820000111", text)
    assert tool["ok"], tool
    assert (counted.parts, str(counted.encoding), counted.units) == (
        tool["parts"], tool["alphabet"], tool["units"])


def test_the_counts_at_the_boundaries() -> None:
    # Independent of the tool: the handset's rules, as numbers.
    expected = {
        "161 septets": (2, "GSM-7", 161, 153),
        "153 two-septet characters": (3, "GSM-7", 306, 153),
        "70 Cyrillic letters": (1, "UCS-2", 70, 70),
        "71 Cyrillic letters": (2, "UCS-2", 71, 67),
        "135 UCS-2 units": (3, "UCS-2", 135, 67),
        "an emoji across a part boundary": (3, "UCS-2", 134, 67),
    }
    texts = dict(TEXTS)
    for name, (parts, encoding, units, per_part) in expected.items():
        counted = qlgate32.message_parts(texts[name])
        assert (counted.parts, counted.encoding, counted.units, counted.units_per_part) == (
            parts, qlgate32.Encoding(encoding), units, per_part), name
    assert qlgate32.message_parts("") == qlgate32.MessageParts(0, qlgate32.Encoding.GSM_7, 0, 160)
    with pytest.raises(qlgate32.RequestError):
        qlgate32.message_parts("\ud800")


LONGEST = CYRILLIC * 79  # 158 bytes: the longest Cyrillic text the field holds


def test_a_long_text_goes_out_in_parts_when_allowed(
    client: qlgate32.Client, sim: Simulator
) -> None:
    assert qlgate32.message_parts(LONGEST).parts == 2
    submission = client.send(["27820000111", "27820000112"], LONGEST, allow_concat=True)
    assert [d.parts for d in client.report(submission.batch_id)] == [2, 2]
    assert client.credits() == decimal.Decimal("4996.00")


REFUSED = [
    ("not allowed", dict(), "allow_concat_text_sms is not 1"),
    ("more parts than allowed", dict(allow_concat=True, max_parts=1), "concat_text_sms_max_parts"),
]


@pytest.mark.parametrize("name,settings,reason", REFUSED, ids=[r[0] for r in REFUSED])
def test_a_long_text_is_refused_without_the_settings(
    client: qlgate32.Client, name: str, settings: dict, reason: str
) -> None:
    with pytest.raises(qlgate32.DataError) as refused:
        client.send("27820000111", LONGEST, **settings)
    assert reason in refused.value.text
    assert client.credits() == decimal.Decimal("5000.00")


def test_as_many_parts_as_allowed_go_out(client: qlgate32.Client) -> None:
    submission = client.send("27820000111", EMOJI * 40, allow_concat=True, max_parts=2)
    assert [d.parts for d in client.report(submission.batch_id)] == [2]
