"""How many SMS parts a text takes, counted as the gateway and the qlgate
tool count them: GSM-7 when every character is in the GSM 03.38 default
alphabet or its extension table, UCS-2 otherwise."""

from __future__ import annotations

import enum
from dataclasses import dataclass

from ._errors import RequestError

# The GSM 03.38 default alphabet; its escape (0x1B) is no character of its own.
_GSM_BASIC = frozenset(
    "@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
    "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà"
)
# The extension table: each goes out as the escape and one more septet.
_GSM_EXTENSION = frozenset("\f^{}\\[~]|€")

# Units one part holds: a single message, or each part of a concatenated
# one (the rest carries the concatenation header).
GSM7_SINGLE_PART = 160
GSM7_CONCAT_PART = 153
UCS2_SINGLE_PART = 70
UCS2_CONCAT_PART = 67


class Encoding(str, enum.Enum):
    """The alphabet a text goes out in."""

    GSM_7 = "GSM-7"
    UCS_2 = "UCS-2"

    def __str__(self) -> str:
        return self.value


@dataclass(frozen=True)
class MessageParts:
    """What a text takes: the gateway charges one credit per part and recipient."""

    parts: int  # 0 for an empty text
    encoding: Encoding
    units: int  # septets (GSM-7) or UTF-16 code units (UCS-2)
    units_per_part: int  # of a single part, or of each part when concatenated


def _septets(character: str) -> int:
    if character in _GSM_BASIC:
        return 1
    return 2 if character in _GSM_EXTENSION else 0


def message_parts(text: str) -> MessageParts:
    """The parts, encoding and units of a message text; a character of two
    units (an extension character, or one outside the Basic Multilingual
    Plane such as most emoji) is never split across two parts.

    Raises RequestError for a text that UTF-8 cannot carry (a lone surrogate).
    """
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise RequestError(None, "the text holds a character that UTF-8 cannot carry") from None
    gsm = all(_septets(c) for c in text)
    units = [_septets(c) if gsm else 2 if ord(c) >= 0x10000 else 1 for c in text]
    encoding = Encoding.GSM_7 if gsm else Encoding.UCS_2
    single, concat = (
        (GSM7_SINGLE_PART, GSM7_CONCAT_PART) if gsm else (UCS2_SINGLE_PART, UCS2_CONCAT_PART)
    )
    total = sum(units)
    if not text:
        return MessageParts(0, encoding, 0, single)
    if total <= single:
        return MessageParts(1, encoding, total, single)
    parts, used = 1, 0
    for size in units:
        if used + size > concat:
            parts, used = parts + 1, 0
        used += size
    return MessageParts(parts, encoding, total, concat)
