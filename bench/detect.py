#!/usr/bin/env python3
"""Detection benchmark: pages in every shipped charset, labelled and unlabelled, 300 B to 8 KiB,
made from text the letter models were not built from, in two ways: the held-out third of the
models' own gettext translations, and the translations of other Debian packages (OTHER_DOMAINS);
the Central European and Baltic charsets get as many short pages again (300 B to 1 KiB), counted
apart. Veltorin's verdicts are judged beside uchardet's, enca's, chardet's and
charset-normalizer's (Debian's python3-chardet and python3-charset-normalizer, run in this
process: run this with Debian's python3).

A verdict is right when decoding the page with the chosen charset gives the page's text back;
wrong and sure when a table was chosen (by the label or by statistics) and it does not.

Then files that are not 8-bit text (UTF-16, UTF-32, gzip, PNG, PDF, random bytes, UTF-8 with a
stray byte, UTF-8 cut inside a character), each of which must be left alone: a verdict is right
when it names the file's kind (binary, utf-16, utf-32, mixed; utf-8 for the cut one).

  detect.py [--pages N] [--short N] [--non-text N] [--keep DIR] VERDICTS_PROGRAM
"""

import argparse
import collections
import codecs
import gzip
import html
import multiprocessing
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unicodedata
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
import gen_detect_models as models  # noqa: E402

try:
    import chardet
except ImportError:
    chardet = None
try:
    import charset_normalizer
except ImportError:
    charset_normalizer = None

WESTERN = "fr de es pt it nl sv da nb fi ca".split()
# Languages of the Western tables with less text, a page in each of them in turn.
WESTERN_MORE = "nn oc ast an wa fur nds li gl eu af".split()
CENTRAL = "pl cs sk hu sl hr ro sr@latin".split()
# Table -> (languages of its pages, the label a page would carry).
CHARSETS = {
    "CP1252": (WESTERN + WESTERN_MORE, "windows-1252"),
    "ISO-8859-1": (WESTERN + WESTERN_MORE, "iso-8859-1"),
    "ISO-8859-15": ("fr fi et de".split(), "iso-8859-15"),
    "CP850": ("fr de es pt da".split(), "cp850"),
    "CP437": ("fr de es sv".split(), "cp437"),
    "MacRoman": ("fr de es pt it sv".split(), "x-mac-roman"),
    "ISO-8859-14": ("cy ga gd".split(), "iso-8859-14"),
    "ISO-8859-10": ("is lt et fi".split(), "iso-8859-10"),
    "ISO-8859-9": ("tr ku crh".split(), "iso-8859-9"),
    "CP1254": ("tr ku crh".split(), "windows-1254"),
    "ISO-8859-3": ("eo mt".split(), "iso-8859-3"),
    "ISO-8859-2": (CENTRAL, "iso-8859-2"),
    "CP1250": (CENTRAL, "windows-1250"),
    "CP852": (CENTRAL, "cp852"),
    "ISO-8859-16": ("ro pl hu sl hr".split(), "iso-8859-16"),
    "ISO-8859-4": ("lt lv et".split(), "iso-8859-4"),
    "ISO-8859-13": ("lt lv et".split(), "iso-8859-13"),
    "CP1257": ("lt lv et".split(), "windows-1257"),
    "CP1251": ("ru uk bg sr mk be".split(), "windows-1251"),
    "ISO-8859-5": ("ru bg sr mk".split(), "iso-8859-5"),
    "KOI8-R": ("ru bg".split(), "koi8-r"),
    "KOI8-U": (["uk"], "koi8-u"),
    "CP866": ("ru bg".split(), "ibm866"),
    "ISO-8859-7": (["el"], "iso-8859-7"),
    "CP1253": (["el"], "windows-1253"),
    "ISO-8859-8": (["he"], "iso-8859-8"),
    "CP1255": ("he yi".split(), "windows-1255"),
    "ISO-8859-6": (["ar"], "iso-8859-6"),
    "CP1256": ("ar fa".split(), "windows-1256"),
    "CP874": (["th"], "windows-874"),
    "ISO-8859-11": (["th"], "iso-8859-11"),
    "CP1258": (["vi"], "windows-1258"),
}
# Central European and Baltic charsets: as many short pages again, counted apart.
SHORT_ROWS = "CP1250 ISO-8859-2 ISO-8859-16 CP1257 ISO-8859-13 ISO-8859-4".split()
SHORT_SIZES = (300, 1024)
# The second source: gettext domains of Debian packages that the models' text does not come from
# (apt, libapt-pkg6.0, findutils, grep, sed, login, gnupg-l10n, procps, psmisc, libpam-runtime,
# man-db, libgnutls30, libavahi-common-data, libgstreamer1.0-0, python-apt-common, openbox).
OTHER_DOMAINS = ("apt libapt-pkg6.0 findutils grep sed shadow gnupg2 procps-ng psmisc Linux-PAM man-db "
                 "gnutls30 avahi gstreamer-1.0 python-apt openbox").split()
SOURCES = ("held-out", "other packages")
# Languages enca can be told (others get -L none).
ENCA_LANGUAGES = set("be bg cs et hr hu lt lv pl ru sk sl uk".split())


def load_table(name):
    """byte -> character, from a shipped table."""
    table = {}
    for line in (ROOT / "charset" / name).read_text(encoding="latin-1").split("\n"):
        if "\t" in line:
            code, value = line.split("\t", 1)
            table[int(code)] = html.unescape(value)
    return table


def encode(text, inverse):
    """Text -> bytes through a table, or None when the table cannot write it."""
    out = bytearray()
    for ch in text:
        if ord(ch) < 0x80:
            out.append(ord(ch))
        elif ch in inverse:
            out.append(inverse[ch])
        else:
            return None
    return bytes(out)


def page_ready(lang, text):
    """A message's text as a page holds it (its formats taken out already)."""
    text = " ".join(unicodedata.normalize("NFC", text).split())
    return models.vietnamese_form(text) if lang == "vi" else text


def held_out(lang):
    """Messages of a language that the models were not built from, in page-ready form."""
    return [t for msgid, text in models.messages(lang) if not models.is_model_text(msgid)
            for t in [page_ready(lang, text)] if len(t) >= 12]


def other_packages(lang):
    """Messages of a language from OTHER_DOMAINS, but none that the models' packages have."""
    known = {text for _, text in models.messages(lang)}
    return [t for _, text in models.messages(lang, OTHER_DOMAINS) if text not in known
            for t in [page_ready(lang, text)] if len(t) >= 12]


# s and t with a comma below and with a cedilla: a table that has one writes Romanian with it.
RESPELL = [str.maketrans("șțȘȚ", "şţŞŢ"), str.maketrans("şţŞŢ", "șțȘȚ")]


def writable(sentences, inverse):
    """The sentences a table can write, each spelled as the table spells it."""
    out = []
    for s in sentences:
        for form in [s] + [s.translate(t) for t in RESPELL]:
            if encode(form, inverse) is not None:
                out.append(form)
                break
    return out


LABEL_FORMS = [
    '<meta charset="{}">',
    "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset={}'>",
    '<meta http-equiv="content-type" content="text/html;charset={}" />',
    "<meta charset={}>",
]


def make_page(rng, sentences, inverse, size, label):
    """(bytes, text) of one page of about `size` bytes whose body is `sentences` text."""
    head = "<!DOCTYPE html>\n<html>\n<head>\n"
    xml = False
    if label:
        form = rng.randrange(len(LABEL_FORMS) + 1)
        if form == len(LABEL_FORMS):
            xml = True
            head = f'<?xml version="1.0" encoding="{label}"?>\n' + head
        else:
            head += LABEL_FORMS[form].format(label) + "\n"
    del xml
    parts = [head + "<title>", None, "</title>\n</head>\n<body>\n"]
    body = []
    length = len(head) + 40
    title = None
    while length < size:
        s = rng.choice(sentences)
        encoded = encode(html.escape(s, quote=False), inverse)
        if encoded is None:
            continue
        if title is None:
            title = s[:60]
            continue
        piece = f"<p>{html.escape(s, quote=False)}</p>\n"
        body.append(piece)
        length += len(encode(piece, inverse))
    parts[1] = html.escape(title or "", quote=False)
    text = parts[0] + parts[1] + parts[2] + "".join(body) + "</body>\n</html>\n"
    data = encode(text, inverse)
    return data, text


# s and t with a comma below read as with a cedilla: for the second, looser measure of right, in
# which a page given back with the other spelling of those letters counts as right.
AS_ONE = str.maketrans("șțȘȚ", "şţŞŢ")


def decodes_back(data, text, decode, spelling=None):
    """Whether `decode` gives `text` back from `data`; with `spelling`, letters it maps as one."""
    try:
        got = decode(data)
    except Exception:
        return False
    if got is None:
        return False
    got, text = unicodedata.normalize("NFC", got), unicodedata.normalize("NFC", text)
    if spelling:
        got, text = got.translate(spelling), text.translate(spelling)
    return got == text


def table_decoder(name, tables):
    if name not in tables:
        return None
    table = tables[name]

    def decode(data):
        return "".join(chr(b) if b < 0x80 else table[b] for b in data)
    return decode


PYTHON_ALIASES = {"mac-centraleurope": "mac_latin2", "maccentraleurope": "mac_latin2"}


def codec_decoder(name):
    name = name.strip().lower()
    if name in ("", "unknown", "???", "ascii", "us-ascii", "utf-8", "none"):
        return None
    name = PYTHON_ALIASES.get(name, name)
    try:
        codec = codecs.lookup(name)
    except LookupError:
        return None
    return lambda data: codec.decode(data, "strict")[0]


def tool_verdicts(command, paths):
    """{path: charset name} from a tool that prints 'PATH: NAME' per file."""
    out = {}
    for i in range(0, len(paths), 200):
        run = subprocess.run(command + paths[i:i + 200], capture_output=True, text=True)
        for line in run.stdout.splitlines():
            path, _, name = line.rpartition(": ")
            out[path] = name
    return out


# Kinds of file that are not 8-bit text: name -> the verdict's kind that leaves it alone.
NON_TEXT = {
    "UTF-16LE with BOM": "utf-16",
    "UTF-16BE with BOM": "utf-16",
    "UTF-16LE": "utf-16",
    "UTF-16BE": "utf-16",
    "UTF-32LE with BOM": "utf-32",
    "UTF-32BE": "utf-32",
    "gzip": "binary",
    "PNG": "binary",
    "PDF": "binary",
    "random, 256 B": "binary",
    "random, 4 KiB": "binary",
    "random, 64 KiB": "binary",
    "random, 1 MiB": "binary",
    "UTF-8, a stray byte": "mixed",
    "UTF-8 labelled, a stray byte": "mixed",
    "UTF-8 cut inside a character": "utf-8",
}


def png(rng, width, height):
    """A PNG of random pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + rng.randbytes(3 * width) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def pdf(text):
    """A PDF of one page whose text is in a compressed stream."""
    stream = zlib.compress(f"BT /F1 12 Tf 72 720 Td ({text}) Tj ET".encode("latin-1", "replace"))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
               b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(stream) + stream + b"\nendstream"]
    out = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    for i, body in enumerate(objects, 1):
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    return out + b"trailer\n<< /Root 1 0 R >>\n%%EOF\n"


def utf8_page(text, labelled):
    """An unlabelled page's text as UTF-8, labelled utf-8 when `labelled`."""
    if labelled:
        text = text.replace("<head>\n", '<head>\n<meta charset="utf-8">\n', 1)
    return text.encode("utf-8")


def make_non_text(rng, texts, kind):
    """One file of a kind in NON_TEXT; `texts`: unlabelled pages' texts to make it from."""
    text = rng.choice(texts)
    if kind.startswith("UTF-16") or kind.startswith("UTF-32"):
        codec = kind.split()[0].lower()
        mark = {"utf-16le": codecs.BOM_UTF16_LE, "utf-16be": codecs.BOM_UTF16_BE,
                "utf-32le": codecs.BOM_UTF32_LE, "utf-32be": codecs.BOM_UTF32_BE}[codec]
        return (mark if "BOM" in kind else b"") + text.encode(codec)
    if kind == "gzip":
        return gzip.compress(text.encode("utf-8"))
    if kind == "PNG":
        return png(rng, 16 + rng.randrange(64), 16 + rng.randrange(64))
    if kind == "PDF":
        return pdf(html.unescape(text.split("<title>")[1].split("</title>")[0]))
    if kind.startswith("random"):
        size = {"256 B": 256, "4 KiB": 4096, "64 KiB": 65536, "1 MiB": 1 << 20}[kind.split(", ")[1]]
        return rng.randbytes(size)
    data = utf8_page(text, "labelled" in kind)
    if kind == "UTF-8 cut inside a character":
        last = max(i for i, b in enumerate(data) if b >= 0xC0)  # the last character's first byte
        return data[:last + 1]
    # A byte of CP1252 in the body: a right quote, as pasted from a word processor.
    at = data.index(b"<body>") + len(b"<body>\n<p>")
    return data[:at] + b"\x92" + data[at:]


def python_verdict(item):
    """(chardet's, charset-normalizer's) charset names for one file."""
    data = Path(item).read_bytes()
    ours = ""
    if chardet is not None:
        ours = chardet.detect(data).get("encoding") or ""
    normal = ""
    if charset_normalizer is not None:
        best = charset_normalizer.from_bytes(data).best()
        normal = best.encoding if best is not None else ""
    return ours, normal


def timed_python_verdicts(paths):
    """{path: (chardet, charset-normalizer)} on four processes, and the seconds each took a page."""
    out = {}
    started = time.perf_counter()
    with multiprocessing.Pool(4) as pool:
        for path, verdict in zip(paths, pool.map(python_verdict, paths, chunksize=16)):
            out[path] = verdict
    return out, (time.perf_counter() - started) * 4 / max(len(paths), 1)


TOOLS = ("uchardet", "enca", "chardet", "charset-normalizer")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("verdicts", help="the veltorin_detect_verdicts program")
    parser.add_argument("--pages", type=int, default=40,
                        help="pages per charset and source, half of them labelled")
    parser.add_argument("--short", type=int, default=40,
                        help="short pages per Central European or Baltic charset and source")
    parser.add_argument("--keep", help="write the pages here and keep them")
    parser.add_argument("--seed", type=int, default=14)
    parser.add_argument("--non-text", type=int, default=20, help="files of each kind that is not 8-bit text")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    tables = {name: load_table(name) for name in CHARSETS}
    texts = {}
    folder = Path(args.keep) if args.keep else Path(tempfile.mkdtemp(prefix="veltorin-detect-"))
    folder.mkdir(parents=True, exist_ok=True)
    pages = []  # (path, charset, labelled, lang, text, data, source, short)
    for source in SOURCES:
        for name, (langs, label) in CHARSETS.items():
            inverse = {ch: b for b, ch in tables[name].items() if len(ch) == 1}
            sentences = {}
            sets = [(False, args.pages)] + ([(True, args.short)] if name in SHORT_ROWS else [])
            for short, count in sets:
                for i in range(count):
                    lang = langs[i % len(langs)]
                    if (source, lang) not in texts:
                        texts[source, lang] = (held_out if source == SOURCES[0] else other_packages)(lang)
                    if lang not in sentences:
                        sentences[lang] = writable(texts[source, lang], inverse)
                    if not sentences[lang]:
                        continue
                    labelled = i % 2 == 1
                    low, high = SHORT_SIZES if short else (300, 8192)
                    size = int(low * (high / low) ** rng.random())
                    for _ in range(20):
                        data, text = make_page(rng, sentences[lang], inverse, size,
                                               label if labelled else None)
                        if any(b >= 0x80 for b in data) and (not short or len(data) <= high):
                            break
                    if not any(b >= 0x80 for b in data):
                        continue  # a language with few letters above ASCII (Basque), a short page
                    kind = ("s" if short else "") + ("o" if source != SOURCES[0] else "h")
                    path = folder / f"{name}-{lang}-{kind}{i:03d}.html"
                    path.write_bytes(data)
                    pages.append((str(path), name, labelled, lang, text, data, source, short))

    paths = [p[0] for p in pages]
    started = time.perf_counter()
    run = subprocess.run([args.verdicts, str(ROOT / "charset")], input="\n".join(paths) + "\n",
                         capture_output=True, text=True, check=True)
    ours_seconds = time.perf_counter() - started
    ours = {}
    for line in run.stdout.splitlines():
        path, charset, how, confidence, guess = line.split("\t")
        ours[path] = (charset, how, int(confidence), guess)
    started = time.perf_counter()
    uchardet = tool_verdicts(["uchardet"], paths) if shutil.which("uchardet") else {}
    uchardet_seconds = time.perf_counter() - started
    enca = {}
    if shutil.which("enca"):
        by_lang = collections.defaultdict(list)
        for p in pages:
            by_lang[p[3] if p[3] in ENCA_LANGUAGES else "none"].append(p[0])
        for lang, group in by_lang.items():
            enca.update(tool_verdicts(["enca", "-L", lang, "-i"], group))
    python, python_seconds = timed_python_verdicts(paths)
    others = {"uchardet": uchardet, "enca": enca,
              "chardet": {p: v[0] for p, v in python.items()} if chardet else {},
              "charset-normalizer": {p: v[1] for p, v in python.items()} if charset_normalizer else {}}

    rows = collections.defaultdict(collections.Counter)  # by (short, source, charset)
    wrong = []
    for path, name, labelled, lang, text, data, source, short in pages:
        row = rows[short, source, name]
        charset, how, confidence, guess = ours[path]
        right = decodes_back(data, text, table_decoder(charset, tables) or (lambda d: None))
        right_as_one = right or decodes_back(data, text, table_decoder(charset, tables) or (lambda d: None),
                                             AS_ONE)
        row["pages"] += 1
        row["labelled"] += labelled
        row["ours"] += right
        row["ours_labelled"] += right and labelled
        row["unsure"] += how == "unsure"
        row["wrong_sure"] += not right and how in ("declared", "declared-late", "statistics")
        row["ours_as_one"] += right_as_one
        row["wrong_sure_as_one"] += not right_as_one and how in ("declared", "declared-late", "statistics")
        if not right:
            wrong.append(f"{Path(path).name}: {charset or '-'} ({how} {confidence}%, guess {guess})")
        for tool in TOOLS:
            decode = codec_decoder(others[tool].get(path, ""))
            row[tool] += bool(decode) and decodes_back(data, text, decode)

    def pct(n, d, digits=0):
        return f"{100.0 * n / d:.{digits}f} %" if d else "-"

    def line(label, source, r):
        tools = " | ".join(pct(r[t], r["pages"]) if others[t] else "-" for t in TOOLS)
        return (f"| {label} | {source} | {r['pages']} | {pct(r['ours_labelled'], r['labelled'])} | "
                f"{pct(r['ours'], r['pages'], 1)} | {r['unsure']} | {r['wrong_sure']} | {tools} |")

    header = ("| charset | text | pages | ours, labelled | ours, all | unsure | wrong and sure | "
              "uchardet | enca | chardet | charset-normalizer |\n|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for short in (False, True):
        print(("\nShort pages (300 B to 1 KiB), Central European and Baltic charsets:\n" if short else "") + header)
        totals = collections.defaultdict(collections.Counter)
        for name in (SHORT_ROWS if short else CHARSETS):
            for source in SOURCES:
                r = rows[short, source, name]
                totals[source].update(r)
                totals["both"].update(r)
                print(line(name, source, r))
        for source in SOURCES + ("both",):
            print(line("all", source, totals[source]))
    everything = collections.Counter()
    for r in rows.values():
        everything.update(r)
    size = sum(len(p[5]) for p in pages)
    print(f"\n{len(pages)} pages, {size / len(pages) / 1024:.1f} KiB on average; right {pct(everything['ours'], everything['pages'], 2)}, "
          f"labelled {pct(everything['ours_labelled'], everything['labelled'], 2)}, unsure {pct(everything['unsure'], everything['pages'], 2)}, "
          f"wrong and sure {everything['wrong_sure']}. Start-up included: ours (one process) "
          f"{ours_seconds * 1e6 / len(pages):.0f} us a page, uchardet (200 files a process) "
          f"{uchardet_seconds * 1e6 / len(pages):.0f} us a page, chardet and charset-normalizer together "
          f"{python_seconds * 1e6:.0f} us a page (one core's share)")
    print(f"A looser measure, for comparison only (the figures above are strict): ours with ş/ș, ţ/ț, Ş/Ș "
          f"and Ţ/Ț counted as one letter, right {pct(everything['ours_as_one'], everything['pages'], 2)}, "
          f"wrong and sure {everything['wrong_sure_as_one']}")
    (folder / "wrong.txt").write_text("\n".join(wrong) + "\n")
    print(f"\nwrong verdicts listed in {folder / 'wrong.txt'}", file=sys.stderr)

    # Files that are not 8-bit text, in a folder of their own (the pages' folder stays pages only).
    rng = random.Random(args.seed + 1)
    other = folder / "non-text"
    other.mkdir(exist_ok=True)
    texts = [p[4] for p in pages if not p[2] and not p[7] and p[6] == SOURCES[0]]
    files = []  # (path, kind)
    for k, kind in enumerate(NON_TEXT):
        for i in range(args.non_text):
            path = other / f"{k:02d}-{i:03d}.html"
            path.write_bytes(make_non_text(rng, texts, kind))
            files.append((str(path), kind))
    run = subprocess.run([args.verdicts, str(ROOT / "charset")],
                         input="\n".join(p for p, _ in files) + "\n", capture_output=True, text=True,
                         check=True)
    verdicts = {}
    for line in run.stdout.splitlines():
        path, charset, how, confidence, guess = line.split("\t")
        verdicts[path] = (charset, how, int(confidence))
    uchardet = tool_verdicts(["uchardet"], [p for p, _ in files]) if shutil.which("uchardet") else {}
    not_eight_bit = ("", "unknown", "ascii", "utf-8", "utf-16", "utf-16le", "utf-16be", "utf-32",
                     "utf-32le", "utf-32be")
    print("\n| file | files | left alone, as the kind it is | converted | top confidence of a table "
          "| uchardet: an 8-bit charset |")
    print("|---|---:|---:|---:|---:|---:|")
    wrong = []
    totals = collections.Counter()
    for kind, expected in NON_TEXT.items():
        rows = [(p, verdicts[p]) for p, k in files if k == kind]
        right = sum(how == expected for _, (_, how, _) in rows)
        tabled = [confidence for _, (_, how, confidence) in rows if how in ("declared", "statistics")]
        eight_bit = sum(uchardet.get(p, "").strip().lower() not in not_eight_bit for p, _ in rows)
        wrong += [f"{Path(p).name} ({kind}): {c or '-'} ({h} {n}%)" for p, (c, h, n) in rows if h != expected]
        totals.update({"files": len(rows), "right": right, "converted": len(tabled),
                       "eight_bit": eight_bit})
        top = f"{max(tabled)} %" if tabled else "-"
        uchardet_share = pct(eight_bit, len(rows)) if uchardet else "-"
        print(f"| {kind} | {len(rows)} | {pct(right, len(rows))} | {len(tabled)} | {top} | {uchardet_share} |")
    t = totals
    print(f"| all | {t['files']} | {pct(t['right'], t['files'])} | {t['converted']} | "
          f"| {pct(t['eight_bit'], t['files']) if uchardet else '-'} |")
    (other / "wrong.txt").write_text("\n".join(wrong) + "\n")
    print(f"wrong non-text verdicts listed in {other / 'wrong.txt'}", file=sys.stderr)
    if not args.keep:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
