"""Fails when a unit uses what Delphi 7 does not know: Free Pascal's Delphi
mode takes all of it, so compiling alone would not tell.

    check_delphi7.py UNIT.pas...
    check_delphi7.py --self-test     (each construct below is found)
"""

import re
import sys

CONSTRUCTS = [
    (r"\bstrict\s+(private|protected)\b", "strict visibility"),
    (r"\b(generic|specialize)\s", "generics"),
    (r"\b[A-Za-z_]\w*\s*<\s*[A-Za-z_]\w*(\s*,\s*[A-Za-z_]\w*)*\s*>\s*[=(;]", "generics"),
    (r"\bfor\s+[A-Za-z_]\w*\s+in\b", "for-in"),
    # after a block's start or a statement (a parameter list's "; var" is none)
    (r"(\bbegin|\bdo|\bthen|\belse|:=[^;\n]*;|\bend;)\s*\bvar\s+[A-Za-z_]\w*\s*(:|:=|,)",
     "an inline variable"),
    (r"\bExit\s*\(", "Exit with a value"),
    (r"\bclass\s+(var|operator|helper)\b", "class variables, operators and helpers"),
    (r"\b(sealed|final)\s*;", "sealed classes and final methods"),
    (r"\brecord\s+helper\b", "record helpers"),
]

GUARDED_REF = "{$IFDEF QLGATE32_REF}const [Ref]{$ELSE}var{$ENDIF}"

# Comments and string literals may say anything.
NOT_CODE = re.compile(r"\{[^}]*\}|\(\*.*?\*\)|//[^\n]*|'[^'\n]*'", re.S)


# One use of each construct, and code that must pass.
SAMPLES = [
    "type TA = class\n  strict private\n    X: Integer;\n  end;",
    "type TL = TList<Integer>;",
    "type generic TL<T> = class end;",
    "begin\n  for I in S do\n    W(I);\nend;",
    "begin\n  X := 1;\n  var Y: Integer := 2;\nend;",
    "begin\n  if A then\n    Exit(1);\nend;",
    "type TA = class\n    class var X: Integer;\n  end;",
    "type TA = class sealed;",
    "procedure P({$IFDEF FPC}constref{$ELSE}const [Ref]{$ENDIF} R: TR);",
]
PASSING = (
    "procedure P(const A: Integer;\n  var B: TR);\nvar\n  I: Integer;\nbegin\n"
    "  for I := 0 to 1 do\n    Exit; { for X in Y, Exit(1) }\n  S := 'strict private';\nend;"
    "\nprocedure Q({$IFDEF FPC}constref{$ELSE}" + GUARDED_REF + "{$ENDIF} R: TR);"
)


def problems(text: str) -> list:
    found_any = []
    # Delphi 7 has no [Ref]: it may stand only where the unit's define for a
    # later Delphi chooses it.
    directives = re.sub(r"\{(?!\$)[^}]*\}|\(\*.*?\*\)|//[^\n]*", "", text, flags=re.S)
    if directives.count("[Ref]") != directives.count(GUARDED_REF):
        found_any.append(f"[Ref] outside {GUARDED_REF!r}")
    code = NOT_CODE.sub(lambda m: "" if m.group(0)[0] != "'" else "''", text)
    for pattern, what in CONSTRUCTS:
        found = re.search(pattern, code, re.I)
        if found:
            found_any.append(f"{what}: {found.group(0).strip()!r}")
    return found_any


def self_test() -> int:
    failed = [sample for sample in SAMPLES if not problems(sample)]
    failed += [f"(flagged) {PASSING}"] if problems(PASSING) else []
    for sample in failed:
        print(f"not told apart: {sample!r}")
    return 1 if failed else 0


def main(units: list) -> int:
    if units == ["--self-test"]:
        return self_test()
    failed = 0
    for unit in units:
        with open(unit, encoding="utf-8") as source:
            text = source.read()
        for problem in problems(text):
            print(f"{unit}: {problem}, which Delphi 7 does not take")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
