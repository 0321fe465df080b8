#!/usr/bin/env python3
"""veltorin-convert - as a filter, the binary itself: a large input through pipes in bounded
memory, with entities and with UTF-8 output (which keeps the text in unnamed files in $TMPDIR),
and a standard output that cannot be written (a full disk, a reader gone) or a scratch folder
that cannot be used failing the run with its reason.

Usage: stream_test.py PROGRAM CHARSET_DIR SANITIZED (1 when built with sanitizers, whose shadow
memory the memory bound does not allow for).
"""
import hashlib
import os
import resource
import subprocess
import sys
import threading

program, charsets, sanitized = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
base = [program, "--charset-dir", charsets, "-c", "CP1252"]
failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append(f"{what}: {detail}")


# A page of 4 KiB: ASCII, one 8-bit letter, a script with one too.
page = (b"<p>" + b"x" * 4000 + b"caf\xe9</p><script>s='\xe9'</script>\n")
pages = (256 << 20) // len(page) // 256 * 256  # 256 MiB in all
outputs = {
    "entities": page.replace(b"caf\xe9", b"caf&eacute;").replace(b"'\xe9'", b"'\\u00E9'"),
    "utf-8": page.replace(b"\xe9", b"\xc3\xa9"),
}


def peak_of_large_input(to):
    """Converts 256 MiB through pipes; the run's peak resident set."""
    child = subprocess.Popen(base + ["--to", to, "-"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def feed():
        block = page * 256
        for _ in range(pages // 256):
            child.stdin.write(block)
        child.stdin.close()

    writer = threading.Thread(target=feed)
    writer.start()
    digest, size = hashlib.sha256(), 0
    while chunk := child.stdout.read(1 << 20):
        digest.update(chunk)
        size += len(chunk)
    writer.join()
    err = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    check(f"large input to {to}: status", child.returncode == 0, f"{child.returncode} {err!r}")
    # Hashed block by block: a parent this large would count in the peak of the next child.
    expected = hashlib.sha256()
    for _ in range(pages // 256):
        expected.update(outputs[to] * 256)
    check(f"large input to {to}: text", digest.digest() == expected.digest(), f"{size} bytes")
    return usage.ru_maxrss << 10


for to in outputs:
    peak = peak_of_large_input(to)
    if not sanitized:
        check(f"large input to {to}: memory", peak < 96 << 20, f"{peak >> 20} MiB")

# UTF-8 output with no folder to keep the text in.
run = subprocess.run(base + ["--to", "utf-8", "-"], input=b"caf\xe9\n", capture_output=True,
                     env=dict(os.environ, TMPDIR="/nonexistent"))
check("no scratch folder: status", run.returncode == 1, str(run.returncode))
check("no scratch folder: message",
      run.stderr == b"veltorin-convert: cannot keep standard input: create /nonexistent: "
      b"No such file or directory\n", repr(run.stderr))
check("no scratch folder: output", run.stdout == b"", repr(run.stdout))

# A full disk: /dev/full takes no byte.
for to in outputs:
    with open("/dev/full", "wb") as full:
        run = subprocess.run(base + ["--to", to, "-"], input=b"caf\xe9\n", stdout=full,
                             stderr=subprocess.PIPE)
    check(f"full disk to {to}: status", run.returncode == 1, str(run.returncode))
    check(f"full disk to {to}: message",
          run.stderr == b"veltorin-convert: cannot write the output: No space left on device\n",
          repr(run.stderr))

# A reader that goes away after the first bytes: the run fails, it does not end as if done.
child = subprocess.Popen(base + ["-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)


def feed_until_refused():
    try:
        for _ in range(64):
            child.stdin.write(page * 1024)
        child.stdin.close()
    except BrokenPipeError:
        pass


writer = threading.Thread(target=feed_until_refused)
writer.start()
child.stdout.read(1000)
child.stdout.close()
err = child.stderr.read()
status = child.wait()
writer.join()
check("closed pipe status", status == 1, f"{status} {err!r}")
check("closed pipe message", err == b"veltorin-convert: cannot write the output: Broken pipe\n",
      repr(err))

for failure in failures:
    print("FAIL", failure)
sys.exit(1 if failures else 0)
