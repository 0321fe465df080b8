#!/usr/bin/env python3
"""N shards of one tree at once through GNU parallel (local job slots), as the recipe in
docs/batch-command.md runs them: every file is converted by exactly one shard, the merged reports
equal one run's report over a copy of the tree (sorted), and a shard run again reports its files
unchanged.

    parallel_shards_test.py VELTORIN_CONVERT CHARSET_FOLDER
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

SHARDS = 5


def make_tree(root):
    """About 400 files over nested folders, with every outcome and odd names."""
    for d in range(8):
        folder = os.path.join(root, "d%d" % d, "sub%d" % (d % 3))
        os.makedirs(folder)
        for i in range(50):
            body = b"a" * (i * 37 % 3000)
            body += [b"\xe9 caf\xe8", b"plain", b"\xe9\x81", b"\xe8"][i % 4]
            name = b"p%03d.html" % i
            if i == 7:
                name = b"odd\n\xe9 %d.html" % d
            with open(os.path.join(os.fsencode(folder), name), "wb") as f:
                f.write(body)


def objects(text):
    files, summaries = [], []
    for line in text.splitlines():
        obj = json.loads(line)
        (summaries if "summary" in obj else files).append(obj)
    return files, summaries


def path_of(obj):
    return json.dumps(obj["path"], sort_keys=True)


def main():
    program, charsets = sys.argv[1], sys.argv[2]
    failures = []
    work = tempfile.mkdtemp(prefix="veltorin-shards-")
    try:
        # The same tree twice, at paths of one shape: "a/site" for the shards, "b/site" for one
        # run; the report paths are relative to the folder each runs in.
        for side in ("a", "b"):
            make_tree(os.path.join(work, side, "site"))
        os.mkdir(os.path.join(work, "a", "reports"))
        common = [program, "--charset-dir", charsets, "-c", "CP1252", "-u", "skip"]

        one = subprocess.run(common + ["--json", "site"], cwd=os.path.join(work, "b"),
                             capture_output=True, check=False)
        # The line of docs/batch-command.md, on local job slots in place of --sshloginfile.
        line = ("parallel --jobs %d %s --shard {}/%d --json site '>' reports/shard-{}.jsonl "
                "::: $(seq %d)" % (SHARDS, " ".join(map(shlex.quote, common)), SHARDS, SHARDS))
        run = subprocess.run(["bash", "-c", line], cwd=os.path.join(work, "a"),
                             capture_output=True, check=False)
        if run.returncode not in (0, SHARDS):
            failures.append("parallel exited %d: %s" % (run.returncode, run.stderr.decode()))

        merged, summaries = [], []
        for k in range(1, SHARDS + 1):
            with open(os.path.join(work, "a", "reports", "shard-%d.jsonl" % k), "rb") as f:
                files, summary = objects(f.read().decode())
            merged += files
            summaries += summary
        one_files, one_summary = objects(one.stdout.decode())

        converted = [path_of(o) for o in merged if o["outcome"] == "converted"]
        if len(converted) != len(set(converted)):
            failures.append("a file was converted by two shards")
        if sorted(converted) != sorted(path_of(o) for o in one_files if o["outcome"] == "converted"):
            failures.append("the shards did not convert every file one run converts")
        key = lambda o: json.dumps(o, sort_keys=True)
        if sorted(map(key, merged)) != sorted(map(key, one_files)):
            failures.append("the merged reports differ from one run's report")
        total = {name: sum(s["summary"][name] for s in summaries)
                 for name in ("converted", "unchanged", "skipped", "failed")}
        wanted = {name: one_summary[0]["summary"][name] for name in total}
        if total != wanted or len(summaries) != SHARDS:
            failures.append("summaries %s, one run %s" % (total, wanted))
        if total["converted"] < 100 or total["skipped"] < 50:
            failures.append("the tree has too few files of each kind: %s" % total)

        # A shard again: each of its files, converted or not, is now unchanged or skipped again.
        again = subprocess.run(common + ["--shard", "2/%d" % SHARDS, "--json", "site"],
                               cwd=os.path.join(work, "a"), capture_output=True, check=False)
        files, _ = objects(again.stdout.decode())
        with open(os.path.join(work, "a", "reports", "shard-2.jsonl"), "rb") as f:
            first, _ = objects(f.read().decode())
        if sorted(map(path_of, files)) != sorted(map(path_of, first)):
            failures.append("shard 2 handled other files the second time")
        for obj in files:
            if obj["outcome"] not in ("unchanged", "skipped"):
                failures.append("shard 2 again: %s %s" % (obj["outcome"], path_of(obj)))
                break
        if not any(o["outcome"] == "converted" for o in first):
            failures.append("shard 2 converted nothing the first time")
        unchanged = {path_of(o) for o in files if o["outcome"] == "unchanged"}
        if not {path_of(o) for o in first if o["outcome"] == "converted"} <= unchanged:
            failures.append("a file shard 2 converted is not unchanged the second time")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print("FAILED:", failure)
    if not failures:
        print("%d shards at once: every file once, the merged reports equal one run" % SHARDS)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
