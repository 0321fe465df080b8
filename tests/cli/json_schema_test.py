#!/usr/bin/env python3
"""Every line veltorin-convert --json prints, in every kind of run over a tree with every outcome,
is valid against the schema the package ships; and the schema is no formality: lines of the
old format, or without their type, are not.

Usage: json_schema_test.py PROGRAM CHARSET_DIR SCHEMA
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import jsonschema

program, charsets, schema_path = sys.argv[1:4]
with open(schema_path, encoding="utf-8") as schema_file:
    schema = json.load(schema_file)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
failures = []
seen = set()  # what the lines covered: (shape, outcome or how), notes, path forms


def page_tree(root):
    """A small site: a page of each outcome."""
    files = {
        "a.html": b"caf\xe9",
        "ascii.html": b"plain",
        "utf8.html": b"caf\xc3\xa9",
        "d.html": b"x\x81y",  # CP1252 has no 0x81
        "code.php": b"<?php echo '\xe9'; ?>",
        "L" * 250 + ".html": b"\xe9",  # no room for the backup's name
        "caf\xe9.html".encode("latin-1").decode("utf-8", "surrogateescape"): b"\xe8",
        "news/ru.html": b'<meta charset="windows-1251">\xcf\xf0\xe8\xe2\xe5\xf2',
        "news/unsure.html": b"x\xe9",
        "news/mixed.html": b"<p>caf\xc3\xa9 na\xc3\xafve \xe9t\xe9</p>",
        "news/old.html": b'<meta charset="iso-8859-1"><p>\xe9t\xe9</p>',
        "news/.htaccess": b"AddDefaultCharset ISO-8859-1\n",
        "news/packed.html": b"\x1f\x8b\x08\x00" + bytes(range(256)),
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)


def run(args, what, text=b""):
    result = subprocess.run([program, "--charset-dir", charsets, "--json", "--no-progress"] + args,
                            input=text, capture_output=True)
    if result.returncode not in (0, 1):
        failures.append(f"{what}: status {result.returncode}: {result.stderr!r}")
        return
    lines = result.stdout.decode("utf-8").splitlines()
    if not lines:
        failures.append(f"{what}: no line")
        return
    for number, text in enumerate(lines, 1):
        if not text.startswith('{"type":'):
            failures.append(f"{what}: line {number} does not start with its type: {text}")
        line = json.loads(text)
        errors = sorted(validator.iter_errors(line), key=lambda e: list(e.path))
        for error in errors:
            failures.append(f"{what}: line {number}: {error.message}: {text}")
        if line["type"] == "summary":
            seen.add(("summary", "last" if number == len(lines) else "not last"))
            continue
        shape = "conversion" if "outcome" in line else "detect"
        seen.add((shape, line.get("outcome", line.get("how"))))
        seen.add(("path", next(iter(line["path"]))))
        for note in line.get("notes", []):
            seen.add(("note", note["kind"]))
        if "best_guess" in line:
            seen.add((shape, "best_guess"))
        if "byte" in line:
            seen.add((shape, "byte"))


work = tempfile.mkdtemp(prefix="veltorin-schema-")
try:
    site = os.path.join(work, "site")
    missing = os.path.join(work, "missing.html")
    page_tree(site)
    run(["--detect", site, missing], "detect")
    run(["--detect", "-"], "detect of standard input", b"x\xe9")
    run(["-c", "auto", "-n", site], "auto dry run")
    run(["-c", "auto", "--to", "utf-8", "-n", site], "auto to utf-8 dry run")
    run(["-c", "CP1252", "--to", "utf-8", "-n", site], "to utf-8 dry run")
    run(["-c", "CP1252", "--markup", "none", "-n", "-q", site], "quiet dry run")
    run(["-c", "CP1252", "--no-skip-utf8", "-n", site], "no-skip-utf8 dry run")
    run(["-c", "CP1252", "-u", "skip", site, missing], "convert")
    run(["-c", "CP1252", "--restore", "-n", site], "restore dry run")
    # One converted page edited since: not the conversion of its backup.
    with open(os.path.join(site, "a.html"), "ab") as edited:
        edited.write(b"!")
    os.symlink("a.html", os.path.join(site, "ascii.html.BAK"))
    run(["-c", "CP1252", "--restore", site, missing], "restore")
    shutil.rmtree(site)
    page_tree(site)
    run(["-c", "auto", "--to", "utf-8", site], "auto to utf-8")
    run(["-c", "auto", "--restore", "--to", "utf-8", site], "auto restore")
finally:
    shutil.rmtree(work)

# The tree and the runs must keep giving every kind of line, or the check above proves little.
wanted = {
    ("summary", "last"),
    ("path", "text"), ("path", "bytes"),
    ("note", "server-code"), ("note", "htaccess"),
    ("detect", "declared"), ("detect", "ascii"), ("detect", "utf-8"), ("detect", "unsure"),
    ("detect", "binary"), ("detect", "mixed"), ("detect", "failed"), ("detect", "best_guess"),
    ("conversion", "converted"), ("conversion", "would-convert"), ("conversion", "restored"),
    ("conversion", "would-restore"), ("conversion", "unchanged"), ("conversion", "skipped"),
    ("conversion", "failed"), ("conversion", "byte"), ("conversion", "best_guess"),
}
for kind in sorted(wanted - seen):
    failures.append(f"no line of kind {kind}")

# Lines the schema must refuse: the old format, a line without its type, a detect failure
# that names a charset.
for text in (
    '{"summary":{"converted":1,"unchanged":0,"skipped":0,"failed":0,"format":1}}',
    '{"type":"summary","summary":{"converted":1,"unchanged":0,"skipped":0,"failed":0,"format":1}}',
    '{"path":{"text":"a"},"outcome":"converted","charset":"CP1252","bytes_in":1,"bytes_out":8,'
    '"to":"entities","markup":"html","escaped":0}',
    '{"type":"file","path":{"text":"a"},"charset":"CP1252","how":"failed","reason":"gone"}',
    '{"type":"file","path":{"text":"a"},"charset":null,"how":"unsure","confidence":20}',
):
    if validator.is_valid(json.loads(text)):
        failures.append(f"the schema takes a line it must refuse: {text}")

for failure in failures:
    print("FAIL", failure)
sys.exit(1 if failures else 0)
