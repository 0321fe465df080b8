#!/usr/bin/env python3
"""Writes the data the charset detector is compiled with.

  detect/html_entities.inc     HTML 4 entity names -> code points (Python's html.entities)
  detect/language_counts.txt   letter and letter-pair counts for each language, with the Debian
                               packages (and their versions) the text came from
  detect/language_data.inc     the letter models made from those counts, as constant arrays

The text comes from the gettext translations (.mo files) of the Debian packages in PACKAGES,
read from /usr/share/locale. Each message goes either to the models or to the benchmark by a hash
of its msgid (see is_model_text), so the detection benchmark never measures on training text.

  gen_detect_models.py                 write the two .inc files (the models from the counts)
  gen_detect_models.py --counts        count the translations again first, into the counts file
  gen_detect_models.py --check         exit 1 unless both .inc files are what this writes
  gen_detect_models.py --check-counts  exit 1 unless the counts are what the translations give;
                                       77 when the packages are not installed at the versions
                                       the counts name
"""

import argparse
import collections
import gettext
import html.entities
import math
import re
import struct
import subprocess
import sys
import unicodedata
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LOCALE = Path("/usr/share/locale")
ENTITIES = ROOT / "detect" / "html_entities.inc"
COUNTS = ROOT / "detect" / "language_counts.txt"
MODELS = ROOT / "detect" / "language_data.inc"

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

# Languages written in the shipped 8-bit charsets (sr@latin: Serbian in Latin letters). Those whose
# translations hold too little text get no model (see MIN_TOKENS and docs/detection.md).
LANGUAGES = (
    "en fr de es pt it nl sv da nb nn fi ca gl eu af is fo ga gd cy br oc ast an wa fur nds li fy "
    "gv kw sc lb "
    "pl cs sk hu sl hr ro sq bs sr@latin lt lv et tr ku crh mt eo vi "
    "ru uk bg sr mk be el he yi ar fa ur th"
).split()

MAX_PAIRS = 2500
# A language with fewer tokens of text gets no model.
MIN_TOKENS = 2000
# Weight of P(b) in the smoothed P(b | a): as many pseudo-counts of the pair.
PAIR_WEIGHT = 8.0
# Pseudo-count of every token in P(token).
TOKEN_WEIGHT = 0.1
FORMAT = re.compile(r"%(\d+\$)?[-+ #0']*(\*|\d+)?(\.(\*|\d+))?(hh|h|ll|l|L|q|j|z|t)?[a-zA-Z%]"
                    r"|\$\{?\w+\}?|<[^>]*>|&\w+;|\\[nt]|_(?=\w)")


def is_model_text(msgid):
    """Two messages in three train the models; the third is kept for the benchmark."""
    return zlib.crc32(msgid.encode("utf-8")) % 3 != 0


def messages(lang, domains=None):
    """Yields (msgid, translated text) for one language, each message once: from the message
    domains given, else from those of every package of the models."""
    if domains is None:
        domains = [domain for package in PACKAGES.values() for domain in package]
    seen = set()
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


# Letters with two spellings in use, each counted as the one it stands beside: s and t with a comma
# below (Romanian as written now) and with a cedilla (as the 8-bit tables write it); the Persian
# yeh and keheh and the Arabic ones (windows-1256 has no Persian yeh, and keyboards give either).
# A middle dot (Catalan l·l, a separator inside words) counts as a space. The detector folds them
# alike (TokenFor in detect/language_models.cpp).
FOLDED = {"\u0219": "\u015f", "\u021b": "\u0163", "\u06cc": "\u064a", "\u06a9": "\u0643",
          "\u00b7": " "}


def folded_counts(counts):
    """Counts keyed by tokens or pairs of them, with the letters in FOLDED counted as their pair."""
    out = collections.Counter()
    for key, n in counts.items():
        out["".join(FOLDED.get(ch, ch) for ch in key)] += n
    return dict(sorted(out.items()))


def is_letter(ch):
    """A letter or a combining mark."""
    return ch.isalpha() or unicodedata.category(ch).startswith("M")


def tokens(text):
    """The detector's view of text: letters lower-cased, ASCII non-letters one space, the rest kept."""
    out = []
    for ch in text:
        if is_letter(ch):
            lower = ch.lower()[0]
            # A letter whose small form is ASCII (Turkish İ, the Kelvin sign) stays itself.
            ch = ch if ord(lower) < 0x80 and ord(ch) >= 0x80 else lower
        elif ord(ch) < 0x80 or ch.isspace() and ch != "\u00a0":
            ch = " "
        if ch == " " and out and out[-1] == " ":
            continue
        out.append(ch)
    return "".join(out)


def count_language(lang):
    """(token counts, pair counts) of a language's model text, each sorted by its key."""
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
    if sum(unigrams.values()) < MIN_TOKENS:
        return None
    uni = {ch: n for ch, n in sorted(unigrams.items()) if n >= 2}
    top = sorted(((p, n) for p, n in pairs.items() if n >= 2), key=lambda kv: (-kv[1], kv[0]))[:MAX_PAIRS]
    return uni, dict(sorted(top))


def package_versions():
    """{package: installed version, or None}."""
    versions = {}
    for package in PACKAGES:
        run = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package],
                             capture_output=True, text=True)
        versions[package] = run.stdout.strip() if run.returncode == 0 and run.stdout.strip() else None
    return versions


def count_all():
    """(package versions, [(language, token counts, pair counts)]) from the installed translations."""
    languages = []
    for lang in LANGUAGES:
        counted = count_language(lang)
        if counted is None:
            print(f"skipping {lang}: too little text", file=sys.stderr)
            continue
        languages.append((lang, *counted))
    return package_versions(), languages


COUNTS_HEADER = """\
# Letter and letter-pair counts of gettext translations, from which tools/gen_detect_models.py
# makes the charset detector's letter models (detect/language_data.inc). Written by
# tools/gen_detect_models.py --counts from the .mo files in /usr/share/locale of these Debian
# packages, two messages in three of each language (the rest are the detection benchmark's):
"""
COUNTS_FORMAT = """\
# Then for each language "language CODE", its tokens and their counts ("TOKEN<TAB>COUNT"), a line
# "pairs", and its commonest pairs of tokens ("AB<TAB>COUNT"). A token is one character: a letter
# lower-cased, a space for any run of ASCII non-letters and white space, any other character itself.
"""


def counts_text(versions, languages):
    out = [COUNTS_HEADER]
    out += [f"# package {package} {version}\n" for package, version in versions.items()]
    out.append(COUNTS_FORMAT)
    for lang, uni, pairs in languages:
        out.append(f"language {lang}\n")
        out += [f"{ch}\t{n}\n" for ch, n in uni.items()]
        out.append("pairs\n")
        out += [f"{p}\t{n}\n" for p, n in pairs.items()]
    return "".join(out)


def read_counts(text):
    """(package versions, [(language, token counts, pair counts)]) from the counts file's text."""
    versions = {}
    languages = []
    target = None
    for line in text.split("\n"):
        if line.startswith("# package "):
            package, version = line[len("# package "):].split(" ", 1)
            versions[package] = version
        elif line.startswith("#") or not line:
            continue
        elif line.startswith("language "):
            languages.append((line[len("language "):], {}, {}))
            target = languages[-1][1]
        elif line == "pairs":
            target = languages[-1][2]
        else:
            key, n = line.rsplit("\t", 1)
            target[key] = int(n)
    return versions, languages


def f32(x):
    """x rounded to the nearest float."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def float_literal(value):
    """The shortest decimal that C++ reads (as a double, then converted) as the float `value`."""
    for digits in range(1, 10):
        text = f"{value:.{digits}g}"
        if f32(float(text)) == value:
            return text if any(c in text for c in ".e") else text + "."
    raise ValueError(value)


def model_arrays(uni, pairs, numbers):
    """One language's model, as the detector keeps it (see LanguageModel): the tokens with a local
    number of their own; by local number (the shared one of the tokens never seen last) log P(token),
    log(weight * P(token)) and log(count + weight); the pairs seen, each at its cell of the square
    of log P(b | a) that the back-off fills; and the letters above ASCII with their shares."""
    size = len(numbers) + 1
    count = [0.0] * size
    total = vocabulary = letters = 0.0
    shares = []
    for ch, n in uni.items():
        count[numbers[ch]] = float(n)
        total += n
        vocabulary += 1
        if ord(ch) >= 0x80 and is_letter(ch):
            shares.append((ord(ch), float(n)))
            letters += n
    shares = [(cp, n / letters) for cp, n in shares]
    # Floats as the detector keeps them, each rounded once from the double it is worked out in.
    p = [(c + TOKEN_WEIGHT) / (total + TOKEN_WEIGHT * vocabulary) for c in count]
    log_unigram = [f32(math.log(x)) for x in p]
    log_backoff = [f32(math.log(PAIR_WEIGHT * x)) for x in p]
    log_context = [f32(math.log(c + PAIR_WEIGHT)) for c in count]
    seen = []
    for pair, n in pairs.items():
        a, b = numbers.get(pair[0], 0), numbers.get(pair[1], 0)
        if a == 0 or b == 0:
            continue
        # A float minus a float, rounded as a float: the double's difference is exact.
        seen.append((a, b, f32(f32(math.log(n + PAIR_WEIGHT * p[b])) - log_context[a])))
    own = [c > 0 for c in count]
    for a, b, _ in seen:
        own[a] = own[b] = True
    own_ids = [i for i in range(size) if own[i]]
    unseen = own.index(False)  # token 0, which no model has, is never seen
    local = {token: k for k, token in enumerate(own_ids)}
    width = len(own_ids) + 1
    if width > 0x100:
        raise ValueError("a letter model holds too many tokens")
    by_local = own_ids + [unseen]
    cells = {}
    for a, b, value in seen:
        cells[width * local[a] + local[b]] = value
    return {
        "own": own_ids,
        "unigram": [log_unigram[t] for t in by_local],
        "backoff": [log_backoff[t] for t in by_local],
        "context": [log_context[t] for t in by_local],
        "cells": sorted(cells),
        "values": [cells[c] for c in sorted(cells)],
        "letters": shares,
    }


def identifier(code):
    """A language code as part of a C++ name (sr@latin: sr_latin)."""
    return re.sub(r"\W", "_", code)


def wrapped(items, indent="    ", width=100):
    """Items joined by ", " in lines of at most `width`."""
    lines, line = [], indent
    for item in items:
        piece = item + ","
        if len(line) + len(piece) + 1 > width and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += piece + " "
    if line.strip():
        lines.append(line.rstrip())
    return "\n".join(lines)


def array(declaration, items):
    return f"constexpr {declaration}[] = {{\n{wrapped(items)}\n}};\n"


def models_source(languages):
    languages = [(lang, folded_counts(uni), folded_counts(pairs)) for lang, uni, pairs in languages]
    numbers = {}
    for _, uni, _ in languages:
        for ch in uni:
            numbers.setdefault(ch, len(numbers) + 1)
    out = ["// Generated by tools/gen_detect_models.py from detect/language_counts.txt: do not edit.\n"
           "// The letter models (see LanguageModel), computed from the counts.\n"
           "// clang-format off\n",
           f"constexpr std::size_t kTokenCount = {len(numbers)};\n",
           "// Every token a model knows and its number (from 1), by code point.\n",
           array("TokenNumber kTokenNumbers",
                 [f"{{0x{ord(ch):X}, {n}}}" for ch, n in sorted(numbers.items(), key=lambda kv: ord(kv[0]))])]
    for code, uni, pairs in languages:
        lang = identifier(code)
        m = model_arrays(uni, pairs, numbers)
        out.append(f"\n// {code}: {sum(uni.values())} tokens, {len(m['cells'])} pairs.\n")
        out.append(array(f"std::uint16_t kOwn_{lang}", [str(t) for t in m["own"]]))
        for name in ("unigram", "backoff", "context"):
            out.append(array(f"float k{name.capitalize()}_{lang}", [float_literal(v) for v in m[name]]))
        out.append(array(f"std::uint16_t kPairCell_{lang}", [str(c) for c in m["cells"]]))
        out.append(array(f"float kPairValue_{lang}", [float_literal(v) for v in m["values"]]))
        out.append(array(f"LetterShare kLetters_{lang}",
                         [f"{{0x{cp:X}, {numbers[chr(cp)]}, {share!r}}}" for cp, share in m["letters"]]))
        out.append(f"constexpr auto kLocal_{lang} = LocalNumbers<kTokenCount>(kOwn_{lang});\n")
        out.append(f"constexpr auto kNext_{lang} = NextSquare(kBackoff_{lang}, kContext_{lang}, "
                   f"kPairCell_{lang}, kPairValue_{lang});\n")
    out.append("\nconstexpr LanguageModel kModels[] = {\n")
    for code, _, _ in languages:
        lang = identifier(code)
        out.append(f'    Model("{code}", kLocal_{lang}, kUnigram_{lang}, kBackoff_{lang}, kContext_{lang}, '
                   f"kNext_{lang}, kLetters_{lang}),\n")
    out.append("};\n// clang-format on\n")
    return "".join(out)


def entities_source():
    rows = [f'    {{"{name}", 0x{cp:04X}}},' for name, cp in sorted(html.entities.name2codepoint.items())]
    return ("// Generated by tools/gen_detect_models.py: HTML 4 entity names and their code points.\n"
            "// clang-format off\n" + "\n".join(rows) + "\n// clang-format on\n")


def check():
    """Whether both .inc files are what this writes (the models from the committed counts)."""
    _, languages = read_counts(COUNTS.read_text(encoding="utf-8"))
    stale = [path.name for path, text in ((ENTITIES, entities_source()), (MODELS, models_source(languages)))
             if path.read_text(encoding="utf-8") != text]
    for name in stale:
        print(f"detect/{name} is out of date: run tools/gen_detect_models.py", file=sys.stderr)
    return not stale


def check_counts():
    """0 when the counts are what the translations give, 1 when not, 77 when the packages the counts
    name are not installed at those versions."""
    recorded, languages = read_counts(COUNTS.read_text(encoding="utf-8"))
    installed = package_versions()
    differ = [f"{p} {recorded.get(p)} (installed: {installed[p]})" for p in PACKAGES if installed[p] != recorded.get(p)]
    if differ:
        print("not the packages the counts came from: " + ", ".join(differ), file=sys.stderr)
        return 77
    _, fresh = count_all()
    if fresh != languages:
        print("detect/language_counts.txt differs from the translations: run "
              "tools/gen_detect_models.py --counts", file=sys.stderr)
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description="Write or check the charset detector's data.")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--counts", action="store_true", help="count the translations again first")
    mode.add_argument("--check", action="store_true", help="compare the .inc files with fresh ones")
    mode.add_argument("--check-counts", action="store_true", help="compare the counts with the translations")
    args = parser.parse_args()
    if args.check:
        sys.exit(0 if check() else 1)
    if args.check_counts:
        sys.exit(check_counts())
    if args.counts:
        versions, languages = count_all()
        missing = [p for p, v in versions.items() if v is None]
        if missing:
            sys.exit("not installed: " + ", ".join(missing))
        COUNTS.write_text(counts_text(versions, languages), encoding="utf-8")
    _, languages = read_counts(COUNTS.read_text(encoding="utf-8"))
    ENTITIES.write_text(entities_source(), encoding="utf-8")
    MODELS.write_text(models_source(languages), encoding="utf-8")


if __name__ == "__main__":
    main()
