#!/usr/bin/env python3
"""veltorin-convert - as a filter, the binary itself: a large input through pipes in bounded
memory, and a standard output that cannot be written (a full disk, a reader gone) failing the
run with its reason.

Usage: stream_test.py PROGRAM CHARSET_DIR SANITIZED (1 when built with sanitizers, whose shadow
memory the memory bound does not allow for).
"""
import hashlib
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
converted = page.replace(b"caf\xe9", b"caf&eacute;").replace(b"'\xe9'", b"'\\u00E9'")
pages = (256 << 20) // len(page)  # 256 MiB in all

child = subprocess.Popen(base + ["-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)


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
status = child.wait()
expected = hashlib.sha256(converted * (pages // 256 * 256))
check("large input status", status == 0, f"{status} {err!r}")
check("large input text", digest.digest() == expected.digest(), f"{size} bytes")
# The run's peak resident set, against the 256 MiB that went through.
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss << 10
if not sanitized:
    check("large input memory", peak < 96 << 20, f"{peak >> 20} MiB")

# A full disk: /dev/full takes no byte.
with open("/dev/full", "wb") as full:
    run = subprocess.run(base + ["-"], input=b"caf\xe9\n", stdout=full, stderr=subprocess.PIPE)
check("full disk status", run.returncode == 1, str(run.returncode))
check("full disk message",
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
