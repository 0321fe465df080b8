#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target (corpus/<target>/seed-*).

Regression inputs found by fuzzing are kept beside the seeds as corpus/<target>/regression-*;
this script leaves those alone.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent


def write(target, name, data):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"seed-{name}").write_bytes(data)


def charset_seeds():
    table = (HERE.parent.parent / "charset" / "CP1252").read_bytes()
    write("charset", "cp1252-head", b"\n".join(table.split(b"\n")[:12]) + b"\n")
    write("charset", "empty", b"")
    write("charset", "crlf-and-last-line-open", b"233\t&eacute;\r\n128\t&euro;\r\n150\t")
    write("charset", "repeated-key", b"233\ta\n234\tb\n233\tc\n235\td\n")
    write("charset", "odd-keys", b"0233\tx\n 233\ty\n\tempty key\n233 \tz\nabc\n\n65\tA\n")
    write("charset", "tabs-in-value", b"200\ta\tb\t\n201\t\t\n")
    write("charset", "lone-cr", b"210\tone\rtwo\n211\tend\r")


def converter_seed(options, entries, answers, body):
    data = bytes([options, len(entries)])
    for code, value in entries:
        data += bytes([code, len(value)]) + value
    return data + struct.pack("<I", answers) + body


def converter_seeds():
    table = [(0xE9, b"&eacute;"), (0x80, b"&euro;"), (0x96, b""), (0x8A, b"&Scaron;")]
    write("converter", "plain", converter_seed(1, table, 0, b"<p>hello</p>\r\n\t\0end"))
    write("converter", "known-bytes", converter_seed(1, table, 0, b"caf\xe9 \x80 \x96 \x8a."))
    write("converter", "unknown-yes", converter_seed(3, table, 0xFFFFFFFF, b"a\xe9\xff b \xfe\xfe"))
    write("converter", "unknown-no-after-yes", converter_seed(5, table, 0b01, b"\xff\xe9\xfe\xfd x"))
    write("converter", "no-backup-old-files", converter_seed(6, table, 1, b"x\xe9y\xc0z"))
    # Small reads: block ends inside the plain run before the first byte to convert.
    write("converter", "small-reads", converter_seed(1 | (9 << 3), table, 1,
                                                     b"0123456789" * 7 + b"\xe9" + b"abc" * 20 + b"\xff"))
    write("converter", "one-byte-reads", converter_seed(4 | (1 << 3), table, 3, b"ab\x80\xe9\xc1\xc2\xc3"))
    write("converter", "empty", converter_seed(1, [], 0, b""))
    write("converter", "long-values", converter_seed(1 | (3 << 3), [(0xE9, b"&LongEntityName_more_than_16;"),
                                                              (0xC0, b"x" * 40)], 0, b"\xe9a\xc0\xe9" * 9))
    write("converter", "value-with-high-bytes", converter_seed(1, [(0xE9, b"\xc3\xa9")], 0, b"\xe9\xe9"))


def settings_seed(key, section, value, own_key, content):
    return bytes([key, section]) + struct.pack("<H", len(value)) + value + bytes([len(own_key)]) \
        + own_key + content


def settings_seeds():
    ini = (b"[General]\nCharset=CP1252\nPath=/home/user/site\nExtensions=html,htm\n"
           b"Subfolders=1\nBackup=0\n")
    write("settings", "typical", settings_seed(0, 0, b"CP1251", b"", ini))
    write("settings", "no-file", settings_seed(1, 0x80, b"/srv/www", b"", b""))
    write("settings", "crlf-bom", settings_seed(2, 1, b"php", b"",
                                               b"\xef\xbb\xbfCharset=x\r\n[General]\r\nExtensions=asp\r\n"))
    write("settings", "sections", settings_seed(3, 2, b"0", b"",
                                               b"[Other]\nSubfolders=9\n\n[general]\n ; note\nBackup = 1 \n"
                                               b"[General]\nSubfolders=\"1\"\n"))
    write("settings", "quotes-and-blanks", settings_seed(1, 0, b" padded path ", b"",
                                                        b"[General]\nPath=\"\"\"x\"\"\n"))
    write("settings", "long-value", settings_seed(1, 0, b"p" * 3000, b"", b"[General]\nPath=old"))
    write("settings", "own-key", settings_seed(6, 0, b"v", b"Extra Key", b"[General]\r\nPath=a"))
    write("settings", "refused", settings_seed(0, 0, b"two\nlines", b"", ini))


charset_seeds()
converter_seeds()
settings_seeds()
