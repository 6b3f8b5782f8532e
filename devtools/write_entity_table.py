#!/usr/bin/env python3
"""Writes core/html/HTMLEntityTable.inc, the named character references of
HTML that HTMLEntities decodes, from the table Python's standard library
carries (html.entities.html5, the list of the HTML standard).

    python3 devtools/write_entity_table.py

Each row is a name as written after the "&" (with its ";", or without it for
the few names HTML also reads that way) and the text it stands for, every
byte of it a hex escape; the rows are sorted by the bytes of the name, as
the decoder's binary search needs.
"""

import html.entities
import pathlib
import sys

HEADER = """\
// The named character references of HTML: each name as written after the
// "&" (with its ";", or without it for the few names HTML also reads that
// way) and the text it stands for, in UTF-8; sorted by the bytes of the name.
// Made by devtools/write_entity_table.py from Python's html.entities.html5,
// the HTML standard's list; run it again to make this file anew, never edit
// it by hand. Python {version}, {count} names.
"""


def main() -> int:
    table = html.entities.html5
    rows = sorted(table.items(), key=lambda item: item[0].encode("ascii"))
    out = [HEADER.format(version=sys.version.split()[0], count=len(rows))]
    for name, text in rows:
        escaped = "".join(f"\\x{byte:02X}" for byte in text.encode("utf-8"))
        out.append(f'{{"{name}", "{escaped}"}},\n')
    target = pathlib.Path(__file__).resolve().parent.parent / "core" / "html" / "HTMLEntityTable.inc"
    target.write_text("".join(out), encoding="ascii")
    return 0


if __name__ == "__main__":
    sys.exit(main())
