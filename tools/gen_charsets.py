#!/usr/bin/env python3
"""Writes the charset tables that ship beside Veltorin.

One file per charset, named after the charset the user picks. Each line is
"CODE<TAB>VALUE" with LF line ends, CODE the decimal byte 128-255 in ascending
order, VALUE the HTML 4 named entity of the byte's character, else a decimal
numeric reference. The byte-to-character mapping comes from Python's codecs.
A byte gets no entry when the codec leaves it undefined or maps it to a C0/C1
control character: a reference such as &#150; is shown by browsers as a
windows-1252 character, which would silently change the page. Bytes without an
entry are the ones the program asks the user about.

  gen_charsets.py [DIR]         write the tables into DIR (default: charset/ of the repo)
  gen_charsets.py --check DIR   exit 1 unless DIR holds exactly the tables written here
  gen_charsets.py --self-test   spot-check known entries and the check itself
"""

import argparse
import html.entities
import sys
import tempfile
from pathlib import Path

DEFAULT_DIR = Path(__file__).resolve().parent.parent / "charset"

# Table name -> Python codec.
CHARSETS = {
    "CP1252": "cp1252",
    "CP1250": "cp1250",
    "CP1251": "cp1251",
    "CP1253": "cp1253",
    "CP1254": "cp1254",
    "CP1255": "cp1255",
    "CP1256": "cp1256",
    "CP1257": "cp1257",
    "CP1258": "cp1258",
    "CP874": "cp874",
    **{f"ISO-8859-{n}": f"iso8859_{n}" for n in range(1, 17) if n != 12},
    "KOI8-R": "koi8_r",
    "KOI8-U": "koi8_u",
    "MacRoman": "mac_roman",
    "CP437": "cp437",
    "CP850": "cp850",
    "CP852": "cp852",
    "CP866": "cp866",
}


def is_control(codepoint):
    return codepoint < 0x20 or 0x7F <= codepoint <= 0x9F


def table_entries(codec):
    """Returns {byte: replacement text} for the bytes 128-255 the codec defines."""
    entries = {}
    for code in range(128, 256):
        try:
            char = bytes([code]).decode(codec)
        except UnicodeDecodeError:
            continue  # undefined in this charset
        if len(char) != 1:
            raise ValueError(f"{codec}: byte {code} decodes to {len(char)} characters")
        codepoint = ord(char)
        if is_control(codepoint):
            continue
        name = html.entities.codepoint2name.get(codepoint)
        entries[code] = f"&{name};" if name else f"&#{codepoint};"
    return entries


def table_bytes(codec):
    lines = (f"{code}\t{value}\n" for code, value in sorted(table_entries(codec).items()))
    return "".join(lines).encode("ascii")


def write_tables(folder):
    folder.mkdir(parents=True, exist_ok=True)
    for name, codec in CHARSETS.items():
        (folder / name).write_bytes(table_bytes(codec))


def compare_tables(folder):
    """Regenerates the tables and returns the problems found in folder, one text each."""
    if not folder.is_dir():
        return [f"not a folder: {folder}"]
    problems = []
    with tempfile.TemporaryDirectory() as temp:
        expected = Path(temp)
        write_tables(expected)
        present = {entry.name for entry in folder.iterdir()}
        for name in sorted(CHARSETS):
            if name not in present:
                problems.append(f"missing: {name}")
            elif not (folder / name).is_file() or (
                (folder / name).read_bytes() != (expected / name).read_bytes()
            ):
                problems.append(f"differs: {name}")
        problems += [f"extra: {name}" for name in sorted(present - CHARSETS.keys())]
    return problems


def self_test():
    failures = []

    def expect(what, actual, wanted):
        if actual != wanted:
            failures.append(f"{what}: got {actual!r}, expected {wanted!r}")

    tables = {name: table_entries(codec) for name, codec in CHARSETS.items()}
    known = [
        ("CP1252", 128, "&euro;"),
        ("CP1252", 129, None),
        ("CP1252", 150, "&ndash;"),
        ("CP1252", 233, "&eacute;"),
        ("CP1252", 255, "&yuml;"),
        ("CP1250", 138, "&Scaron;"),
        ("CP1251", 200, "&#1048;"),
        ("CP1253", 193, "&Alpha;"),
        ("CP1255", 224, "&#1488;"),
        ("CP874", 161, "&#3585;"),
        ("ISO-8859-1", 128, None),
        ("ISO-8859-1", 159, None),
        ("ISO-8859-1", 160, "&nbsp;"),
        ("ISO-8859-1", 164, "&curren;"),
        ("ISO-8859-15", 164, "&euro;"),
        ("ISO-8859-3", 165, None),
        ("ISO-8859-7", 193, "&Alpha;"),
        ("KOI8-R", 193, "&#1072;"),
        ("KOI8-R", 164, "&#9555;"),
        ("KOI8-U", 164, "&#1108;"),
        ("MacRoman", 128, "&Auml;"),
        ("MacRoman", 219, "&euro;"),
        ("CP437", 128, "&Ccedil;"),
        ("CP437", 176, "&#9617;"),
        ("CP866", 128, "&#1040;"),
    ]
    for name, code, value in known:
        expect(f"{name} {code}", tables[name].get(code), value)

    # Single-byte charsets that define a graphic character for every high byte.
    for name in ["CP1256", "KOI8-R", "KOI8-U", "MacRoman", "CP437", "CP850", "CP852", "CP866"]:
        expect(f"{name} entry count", len(tables[name]), 128)
    for name in CHARSETS:
        if name.startswith("ISO-8859-"):
            expect(f"{name} entries in 128-159", [c for c in tables[name] if c < 160], [])
    expect("ISO-8859-1 entry count", len(tables["ISO-8859-1"]), 96)
    expect("CP1252 first line", table_bytes("cp1252").split(b"\n")[0], b"128\t&euro;")

    # The check must notice a changed, a missing and an extra file.
    with tempfile.TemporaryDirectory() as temp:
        folder = Path(temp)
        write_tables(folder)
        expect("check of fresh tables", compare_tables(folder), [])
        (folder / "CP1251").write_bytes(table_bytes("cp1251").replace(b"\n", b"\r\n"))
        (folder / "KOI8-U").unlink()
        (folder / "CP1252.bak").write_bytes(b"")
        expect(
            "check of changed tables",
            compare_tables(folder),
            ["differs: CP1251", "missing: KOI8-U", "extra: CP1252.bak"],
        )

    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"self-test: {len(known)} known entries, {len(failures)} failures")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description="Write or check the shipped charset tables.")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--check", metavar="DIR", type=Path, help="compare DIR with fresh tables")
    mode.add_argument("--self-test", action="store_true", help="spot-check known entries")
    parser.add_argument("folder", nargs="?", type=Path, default=DEFAULT_DIR, help="output folder")
    args = parser.parse_args()

    if args.self_test:
        return self_test()
    if args.check:
        problems = compare_tables(args.check)
        for problem in problems:
            print(problem, file=sys.stderr)
        if problems:
            print(f"{args.check}: out of date; run tools/gen_charsets.py", file=sys.stderr)
            return 1
        print(f"{args.check}: all {len(CHARSETS)} tables up to date")
        return 0
    write_tables(args.folder)
    print(f"wrote {len(CHARSETS)} tables to {args.folder}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
