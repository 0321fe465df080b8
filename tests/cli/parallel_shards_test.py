#!/usr/bin/env python3
"""The recipes of docs/batch-command.md for one tree over many machines, run as the page shows
them on this machine: the GNU parallel line on local job slots, the Slurm script and the
Kubernetes pod's command with the variables Slurm and Kubernetes set, each merged by
docs/merge-reports.sh. Every file is converted by exactly one shard, and the merged report equals
one run's report over a copy of the tree (sorted): with shards tried again, which find their files
converted, with an attempt killed in the middle of its report, and for a restore.

    parallel_shards_test.py PROGRAM_FOLDER SOURCE_FOLDER
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import yaml

SHARDS = 5


class Failures(list):
    def check(self, ok, message):
        if not ok:
            self.append(message)
        return ok


def recipe(doc, name):
    """The code block after the page's `<!-- recipe: NAME` line."""
    lines = doc.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("<!-- recipe: " + name))
    block = []
    for line in lines[start + 1:]:
        if line.startswith("    "):
            block.append(line[4:])
        elif line or block:
            if line:
                break
            block.append("")
    return "\n".join(block).strip("\n") + "\n"


def adapted(text, replacements, failures):
    """The recipe with its machine-specific parts replaced; each must still be there."""
    for old, new in replacements:
        failures.check(old in text, "the recipe no longer has %r" % old)
        text = text.replace(old, new)
    return text


def make_tree(root):
    """About 250 files over nested folders, with every outcome and odd names."""
    os.makedirs(os.path.join(root, "site"))
    with open(os.path.join(root, "outside.html"), "wb") as f:
        f.write(b"\xe9")
    for d in range(6):
        folder = os.path.join(root, "site", "d%d" % d, "sub%d" % (d % 3))
        os.makedirs(folder)
        for i in range(40):
            name = b"odd\n\xe9 %d.html" % d if i == 7 else b"p%03d.html" % i
            path = os.path.join(os.fsencode(folder), name)
            if i == 11:  # a link out of the tree: a failure in every run
                os.symlink("../../../outside.html", path)
                continue
            body = b"a" * (i * 37 % 3000)
            body += [b"\xe9 caf\xe8", b"plain", b"\xe9\x81", b"\xe8", b"caf\xc3\xa9"][i % 5]
            with open(path, "wb") as f:
                f.write(body)


def is_summary(obj):
    return obj.get("type") == "summary" or ("type" not in obj and "summary" in obj)


def counts(obj):
    inner = obj["summary"] if "summary" in obj else obj
    return {k: v for k, v in inner.items() if k not in ("type", "format")}


def parse(text):
    """The file objects and the summary objects of a report."""
    files, summaries = [], []
    for line in text.splitlines():
        obj = json.loads(line)
        (summaries if is_summary(obj) else files).append(obj)
    return files, summaries


def key(obj):
    return json.dumps({k: v for k, v in obj.items() if k != "type"}, sort_keys=True)


def path_of(obj):
    return json.dumps(obj["path"], sort_keys=True)


def read(path):
    with open(path, "rb") as f:
        return f.read().decode()


class Recipes:
    def __init__(self, source, work, failures):
        self.source, self.work, self.failures = source, work, failures
        with open(os.path.join(source, "docs", "batch-command.md"), encoding="utf-8") as f:
            self.doc = f.read()

    def tree(self, name):
        root = os.path.join(self.work, name)
        make_tree(root)
        return root

    def run(self, args, cwd, env=None):
        return subprocess.run(args, cwd=cwd, capture_output=True, check=False,
                              env=dict(os.environ, **(env or {})))

    def one_run(self, name, *runs):
        """One run over a copy of the tree for each argument list in turn; their reports."""
        root = self.tree(name)
        reports = []
        for args in runs:
            done = self.run(["veltorin-convert", "--json"] + args, root)
            reports.append(parse(done.stdout.decode()))
        return reports

    def merge(self, reports, cwd):
        done = self.run(["bash", os.path.join(self.source, "docs", "merge-reports.sh")] + reports,
                        cwd)
        self.failures.check(done.returncode == 0, "merge-reports.sh: %s" % done.stderr.decode())
        files, summaries = parse(done.stdout.decode())
        self.failures.check(len(summaries) == 1, "the merge printed %d summaries" % len(summaries))
        return files, summaries[-1] if summaries else {}

    def same(self, what, merged, wanted):
        """The merged report against the one it should equal, files and counts."""
        (files, summary), (want_files, want_summaries) = merged, wanted
        got, want = sorted(map(key, files)), sorted(map(key, want_files))
        if not self.failures.check(got == want, "%s: the merged files differ from one run's" % what):
            extra = sorted(set(got) - set(want))[:3]
            missing = sorted(set(want) - set(got))[:3]
            self.failures.append("  merged only: %s\n  one run only: %s" % (extra, missing))
        self.failures.check(counts(summary) == counts(want_summaries[-1]),
                            "%s: merged summary %s, one run %s" %
                            (what, summary, want_summaries[-1]))

    def parallel(self):
        """The GNU parallel line, then shard 2 run again as the page says."""
        line = adapted(recipe(self.doc, "parallel"),
                       [("cd /srv/www\n", ""), ("N=16", "N=%d" % SHARDS),
                        ("--sshloginfile hosts --workdir /srv/www --jobs 1",
                         "--jobs %d" % SHARDS)], self.failures)
        root = self.tree("parallel")
        done = self.run(["bash", "-c", line], root)
        self.failures.check(done.returncode <= SHARDS, "parallel exited %d: %s" %
                            (done.returncode, done.stderr.decode()))
        reports = [os.path.join("reports", "shard-%d.attempt-1.jsonl" % k)
                   for k in range(1, SHARDS + 1)]
        first = {}
        for k, report in enumerate(reports, 1):
            first[k] = parse(read(os.path.join(root, report)))
            self.failures.check(len(first[k][1]) == 1, "shard %d has no summary" % k)
        converted = [path_of(o) for k in first for o in first[k][0] if o["outcome"] == "converted"]
        self.failures.check(len(converted) == len(set(converted)),
                            "a file was converted by two shards")
        (one,) = self.one_run("parallel-one", ["-c", "CP1252", "-u", "convert", "site"])
        self.same("parallel", self.merge(reports, root), one)
        wanted = counts(one[1][0])
        self.failures.check(wanted["converted"] >= 80 and wanted["failed"] >= 6,
                            "the tree has too few files of each kind: %s" % wanted)

        again = adapted(line, [("attempt=1", "attempt=2"), ("$(seq $N)", "2")], self.failures)
        self.run(["bash", "-c", again], root)
        files, _ = parse(read(os.path.join(root, "reports", "shard-2.attempt-2.jsonl")))
        self.failures.check(sorted(map(path_of, files)) == sorted(map(path_of, first[2][0])),
                            "shard 2 handled other files the second time")
        self.failures.check(all(o["outcome"] in ("unchanged", "failed") for o in files),
                            "shard 2 again converted something")
        was_converted = {path_of(o) for o in first[2][0] if o["outcome"] == "converted"}
        self.failures.check(was_converted, "shard 2 converted nothing the first time")
        self.failures.check(
            was_converted <= {path_of(o) for o in files if o["outcome"] == "unchanged"},
            "a file shard 2 converted is not unchanged the second time")
        reports.append(os.path.join("reports", "shard-2.attempt-2.jsonl"))
        self.same("parallel, shard 2 again", self.merge(reports, root), one)

    def slurm(self):
        """The Slurm script as each array task runs it, task 3 requeued; then the undo, with task
        4 requeued. Also merged with a requeued task's attempts appended in one report, and with
        the JSON lines in the shape that starts with "type"."""
        root = self.tree("slurm")
        with open(os.path.join(root, "shard.sh"), "w", encoding="utf-8") as f:
            f.write(recipe(self.doc, "shard.sh"))

        def tasks(args, folder, again):
            for k in list(range(1, SHARDS + 1)) + [again]:
                done = self.run(["sh", "shard.sh", folder] + args, root,
                                {"SLURM_ARRAY_TASK_ID": str(k),
                                 "SLURM_ARRAY_TASK_COUNT": str(SHARDS),
                                 "SLURM_CPUS_PER_TASK": "2"})
                self.failures.check(done.returncode == 0, "task %d of %s exited %d: %s" %
                                    (k, args, done.returncode, done.stderr.decode()))
            self.failures.check(
                os.path.exists(os.path.join(root, folder, "shard-%d.attempt-2.jsonl" % again)),
                "task %d requeued wrote no report of its own" % again)
            return sorted(os.path.join(folder, name)
                          for name in os.listdir(os.path.join(root, folder)))

        convert = ["-c", "CP1252", "-u", "skip", "site"]
        restore = ["--restore", "-c", "CP1252", "site"]
        one, undone = self.one_run("slurm-one", convert, restore)
        reports = tasks(convert, "reports", 3)
        self.same("slurm, task 3 requeued", self.merge(reports, root), one)
        self.failures.check(counts(one[1][0])["skipped"] >= 40, "too few skips: %s" % one[1])

        appended = os.path.join(root, "appended")
        os.mkdir(appended)
        for report in reports:
            with open(os.path.join(appended, os.path.basename(report).split(".")[0] + ".jsonl"),
                      "ab") as f:
                f.write(read(os.path.join(root, report)).encode())
        self.same("slurm, attempts appended",
                  self.merge(sorted(os.listdir(appended)), appended), one)

        for shape in ("summary inside", "summary flat"):
            typed = os.path.join(root, shape.replace(" ", "-"))
            os.mkdir(typed)
            for report in reports:
                files, summaries = parse(read(os.path.join(root, report)))
                lines = [dict({"type": "file"}, **o) for o in files]
                for s in summaries:
                    inner = dict(counts(s), format=2)
                    lines.append({"type": "summary", "summary": inner} if shape == "summary inside"
                                 else dict({"type": "summary"}, **inner))
                with open(os.path.join(typed, os.path.basename(report)), "w") as f:
                    f.write("".join(json.dumps(o) + "\n" for o in lines))
            self.same("slurm, lines with a type, " + shape,
                      self.merge(sorted(os.listdir(typed)), typed), one)

        merged = self.merge(tasks(restore, "undo-reports", 4), root)
        self.same("slurm, the undo with task 4 requeued", merged, undone)
        self.failures.check(counts(merged[1]).get("restored", 0) >= 80,
                            "the undo restored too few: %s" % merged[1])

    def kubernetes(self):
        """The manifest's pod command for each index; index 1's first pod is killed while it
        writes its report, and its retry finds the files converted."""
        job = yaml.safe_load(recipe(self.doc, "veltorin-convert.yaml"))
        job_body = job["spec"]
        pod = job_body["template"]["spec"]
        (container,) = pod["containers"]
        env = {e["name"]: e for e in container["env"]}
        mounts = {m["name"]: m["mountPath"] for m in container["volumeMounts"]}
        claims = {v["name"] for v in pod["volumes"] if "persistentVolumeClaim" in v}
        self.failures.check(
            job["kind"] == "Job" and job_body["completionMode"] == "Indexed" and
            job_body["backoffLimitPerIndex"] >= 1 and pod["restartPolicy"] == "Never" and
            env["SHARDS"]["value"] == str(job_body["completions"]) and
            container["workingDir"] in mounts.values() and set(mounts) <= claims and
            env["CPUS"]["valueFrom"]["resourceFieldRef"]["resource"] == "limits.cpu",
            "the manifest is not whole: %s" % job)

        root = self.tree("kubernetes")
        report = os.path.join(root, "reports", "shard-2.attempt-1.jsonl")
        for index in list(range(SHARDS)) + [1]:
            done = self.run(container["command"] + container["args"], root,
                            {"JOB_COMPLETION_INDEX": str(index), "SHARDS": str(SHARDS),
                             "CPUS": "2"})
            self.failures.check(done.returncode == 0, "index %d exited %d: %s" %
                                (index, done.returncode, done.stderr.decode()))
            if index == 1 and os.path.exists(report) and \
                    not os.path.exists(report.replace("attempt-1", "attempt-2")):
                # Killed: the summary and the lines after the middle never written, one cut.
                lines = read(report).splitlines(True)
                middle = len(lines) // 2
                with open(report, "w") as f:
                    f.write("".join(lines[:middle]) + lines[middle][:20])
        reports = sorted(os.path.join("reports", name)
                         for name in os.listdir(os.path.join(root, "reports")))

        # A file whose line the killed pod never wrote counts by its retry's line: unchanged.
        (one,) = self.one_run("kubernetes-one", container["args"][1:])
        written = {path_of(o) for o in parse("".join(read(report).splitlines(True)[:-1]))[0]}
        retry, _ = parse(read(report.replace("attempt-1", "attempt-2")))
        lost = {path_of(o) for o in one[0] if o["outcome"] == "converted"} & \
            {path_of(o) for o in retry} - written
        self.failures.check(lost, "the killed pod lost no converted file's line")
        files = [o for o in one[0] if path_of(o) not in lost]
        files += [o for o in retry if path_of(o) in lost]
        summary = counts(one[1][0])
        summary["converted"] -= len(lost)
        summary["unchanged"] += len(lost)
        self.same("kubernetes, a pod killed and retried", self.merge(reports, root),
                  (files, [summary]))

        # The same, with the retry appended to the killed pod's report, which ended on a line.
        appended = os.path.join(root, "appended")
        os.mkdir(appended)
        for name in reports:
            text = read(os.path.join(root, name))
            if name.endswith("shard-2.attempt-1.jsonl"):
                text = "".join(text.splitlines(True)[:-1])
            with open(os.path.join(appended, os.path.basename(name).split(".")[0] + ".jsonl"),
                      "a") as f:
                f.write(text)
        self.same("kubernetes, a retry appended to the killed pod's report",
                  self.merge(sorted(os.listdir(appended)), appended), (files, [summary]))


def main():
    program_folder, source = map(os.path.abspath, sys.argv[1:3])
    os.environ["PATH"] = program_folder + os.pathsep + os.environ["PATH"]
    failures = Failures()
    work = tempfile.mkdtemp(prefix="veltorin-shards-")
    try:
        with open(os.path.join(source, "docs", "merge-reports.sh"), encoding="utf-8") as f:
            script = f.read()
        recipes = Recipes(source, work, failures)
        failures.check(recipe(recipes.doc, "merge-reports.sh") == script,
                       "docs/batch-command.md does not show docs/merge-reports.sh as it is")
        recipes.parallel()
        recipes.slurm()
        recipes.kubernetes()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print("FAILED:", failure)
    if not failures:
        print("%d shards by GNU parallel, Slurm and Kubernetes: every merge equals one run" % SHARDS)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
