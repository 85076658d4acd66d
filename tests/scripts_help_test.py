#!/usr/bin/python3
"""Runs scripts/bench, scripts/test and scripts/demo with --help and with an
argument they do not know: the help is a usage printed before anything is
built or started, and a wrong argument exits 2 with the usage on stderr.

    scripts_help_test.py

Prints each case that failed and exits 1, or prints "ok" and exits 0.
"""
import os
import subprocess
import sys

SOURCE_DIR = os.environ.get("Q7_SOURCE_DIR", os.path.join(os.path.dirname(__file__), ".."))
failures = []


def run(script, *args):
    return subprocess.run(["/bin/bash", os.path.join(SOURCE_DIR, "scripts", script), *args],
                          capture_output=True, text=True, timeout=60, cwd="/")


def check(what, condition, result):
    if not condition:
        failures.append("%s: exit %d\nstdout:\n%s\nstderr:\n%s" % (what, result.returncode, result.stdout,
                                                                  result.stderr))


for script in ("bench", "test", "demo"):
    for flag in ("--help", "-h"):
        result = run(script, flag)
        check("%s %s" % (script, flag),
              result.returncode == 0 and result.stdout.startswith("usage: scripts/%s" % script)
              and result.stderr == "", result)

bench = run("bench", "--help")
for name in ("a2l-load", "session-soak"):
    check("bench --help names %s" % name, name in bench.stdout.split(), bench)
unknown = run("bench", "no-such-benchmark")
check("bench no-such-benchmark",
      unknown.returncode == 2 and unknown.stderr.startswith("bench: no benchmark no-such-benchmark\nusage: "), unknown)
wrong = run("demo", "--fast")
check("demo --fast", wrong.returncode == 2 and wrong.stderr.startswith("demo: unknown argument --fast\nusage: "),
      wrong)

for failure in failures:
    print(failure)
print("ok" if not failures else "%d failed" % len(failures))
sys.exit(1 if failures else 0)
