#!/usr/bin/env python3
"""Writes the data the charset detector is compiled with.

  detect/html_entities.inc   HTML 4 entity names -> code points (Python's html.entities)
  detect/language_data.inc   letter and letter-pair counts for each language

The text comes from the gettext translations (.mo files) of the Debian packages in PACKAGES,
read from /usr/share/locale. Each message goes either to the models or to the benchmark by a hash
of its msgid (see is_model_text), so the detection benchmark never measures on training text.

  gen_detect_models.py            write both files into detect/
  gen_detect_models.py --check    exit 1 unless detect/html_entities.inc is what this writes
"""

import argparse
import collections
import glob
import gettext
import html.entities
import os
import re
import sys
import unicodedata
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LOCALE = Path("/usr/share/locale")

# Debian package -> its gettext domains.
PACKAGES = {
    "coreutils": ["coreutils"],
    "bash": ["bash"],
    "dpkg": ["dpkg"],
    "tar": ["tar"],
    "diffutils": ["diffutils"],
    "wget": ["wget"],
    "libc-l10n": ["libc"],
    "gettext": ["gettext-tools"],
    "binutils-common": ["binutils"],
    "git": ["git"],
    "libglib2.0-data": ["glib20"],
    "libgtk2.0-common": ["gtk20", "gtk20-properties"],
    "libgdk-pixbuf2.0-common": ["gdk-pixbuf"],
    "gsettings-desktop-schemas": ["gsettings-desktop-schemas"],
    "xkb-data": ["xkeyboard-config"],
    "shared-mime-info": ["shared-mime-info"],
    "appstream": ["appstream"],
    "at-spi2-common": ["at-spi2-core"],
    "iso-codes": ["iso_639-3", "iso_3166-1"],
}

# Languages written in the shipped 8-bit charsets.
LANGUAGES = (
    "en fr de es pt it nl sv da nb fi ca gl eu af is fo ga gd cy br "
    "pl cs sk hu sl hr ro sq bs lt lv et tr mt eo vi "
    "ru uk bg sr mk be el he ar fa th"
).split()

MAX_PAIRS = 2500
FORMAT = re.compile(r"%(\d+\$)?[-+ #0']*(\*|\d+)?(\.(\*|\d+))?(hh|h|ll|l|L|q|j|z|t)?[a-zA-Z%]"
                    r"|\$\{?\w+\}?|<[^>]*>|&\w+;|\\[nt]|_(?=\w)")


def is_model_text(msgid):
    """Two messages in three train the models; the third is kept for the benchmark."""
    return zlib.crc32(msgid.encode("utf-8")) % 3 != 0


def messages(lang):
    """Yields (msgid, translated text) for one language, each message once."""
    seen = set()
    for domains in PACKAGES.values():
        for domain in domains:
            path = LOCALE / lang / "LC_MESSAGES" / f"{domain}.mo"
            if not path.exists():
                continue
            with open(path, "rb") as f:
                try:
                    catalog = gettext.GNUTranslations(f)._catalog
                except Exception:
                    continue
            for key, value in sorted(catalog.items(), key=lambda kv: str(kv[0])):
                msgid = key[0] if isinstance(key, tuple) else key
                if not msgid or not isinstance(value, str) or value in seen or value == msgid:
                    continue
                seen.add(value)
                yield msgid, FORMAT.sub(" ", value)


def vietnamese_form(text):
    """Vietnamese as windows-1258 writes it: a letter with its other marks, then its tone mark."""
    tones = "\u0300\u0301\u0303\u0309\u0323"
    out = []
    for ch in unicodedata.normalize("NFC", text):
        parts = unicodedata.normalize("NFD", ch)
        tone = "".join(c for c in parts if c in tones)
        if tone and len(parts) > 1:
            out.append(unicodedata.normalize("NFC", "".join(c for c in parts if c not in tones)) + tone)
        else:
            out.append(ch)
    return "".join(out)


def tokens(text):
    """The detector's view of text: letters lower-cased, ASCII non-letters one space, the rest kept."""
    out = []
    for ch in text:
        if ch.isalpha() or unicodedata.category(ch).startswith("M"):
            lower = ch.lower()[0]
            # A letter whose small form is ASCII (Turkish İ, the Kelvin sign) stays itself.
            ch = ch if ord(lower) < 0x80 and ord(ch) >= 0x80 else lower
        elif ord(ch) < 0x80 or ch.isspace() and ch != "\u00a0":
            ch = " "
        if ch == " " and out and out[-1] == " ":
            continue
        out.append(ch)
    return "".join(out)


def model(lang):
    unigrams = collections.Counter()
    pairs = collections.Counter()
    for msgid, text in messages(lang):
        if not is_model_text(msgid):
            continue
        if lang == "vi":
            text = vietnamese_form(text)
        t = " " + tokens(text).strip() + " "
        unigrams.update(t)
        pairs.update(t[i:i + 2] for i in range(len(t) - 1))
    return unigrams, pairs


def c_string(text):
    out = []
    for b in text.encode("utf-8"):
        if b == 0x22 or b == 0x5C:
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        elif b == 0x0A:
            out.append("\\n")
        else:
            out.append(f"\\{b:03o}")
    return "".join(out)


def wrap(text, width=96):
    """Splits text of lines into adjacent C string literals of whole lines, about `width` long."""
    lines, chunk = [], ""
    for entry in text.splitlines(keepends=True):
        if chunk and len(c_string(chunk + entry)) > width:
            lines.append(f'     "{c_string(chunk)}"')
            chunk = ""
        chunk += entry
    if chunk or not lines:
        lines.append(f'     "{c_string(chunk)}"')
    return "\n".join(lines)


def entities_source():
    rows = [f'    {{"{name}", 0x{cp:04X}}},' for name, cp in sorted(html.entities.name2codepoint.items())]
    return ("// Generated by tools/gen_detect_models.py: HTML 4 entity names and their code points.\n"
            "// clang-format off\n" + "\n".join(rows) + "\n// clang-format on\n")


def language_source():
    parts = ["// Generated by tools/gen_detect_models.py from gettext translations shipped by Debian packages.\n"
             "// Each entry: a language code, then lines of one token (or two, a pair) and its count.\n"
             "// clang-format off\n"]
    for lang in LANGUAGES:
        unigrams, pairs = model(lang)
        if sum(unigrams.values()) < 2000:
            print(f"skipping {lang}: too little text", file=sys.stderr)
            continue
        uni = "".join(f"{ch}{n}\n" for ch, n in sorted(unigrams.items()) if n >= 2)
        top = sorted(((p, n) for p, n in pairs.items() if n >= 2), key=lambda kv: (-kv[1], kv[0]))[:MAX_PAIRS]
        bi = "".join(f"{p}{n}\n" for p, n in sorted(top))
        parts.append(f'    {{"{lang}",\n{wrap(uni)},\n{wrap(bi)}}},\n')
        print(f"{lang}: {sum(unigrams.values())} tokens, {len(top)} pairs", file=sys.stderr)
    parts.append("// clang-format on\n")
    return "".join(parts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    if args.check:
        current = (ROOT / "detect" / "html_entities.inc").read_text()
        sys.exit(0 if current == entities_source() else 1)
    (ROOT / "detect" / "html_entities.inc").write_text(entities_source())
    (ROOT / "detect" / "language_data.inc").write_text(language_source())


if __name__ == "__main__":
    main()
