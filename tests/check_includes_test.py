#!/usr/bin/python3
"""Runs scripts/check-includes on this tree, which must pass, and on a small
tree of its own whose display source includes a shell header, which must
fail with that include named (its tests/ folder may include the shell).

    check_includes_test.py

Prints each case that failed and exits 1, or prints "ok" and exits 0.
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("Q7_SOURCE_DIR", Path(__file__).resolve().parent.parent))
SCRIPT = SOURCE_DIR / "scripts" / "check-includes"
failures = []


def run(*args):
    return subprocess.run(["/usr/bin/python3", str(SCRIPT), *args], capture_output=True, text=True, timeout=60)


def check(what, condition, result):
    if not condition:
        failures.append("%s: exit %d\nstdout:\n%s\nstderr:\n%s" % (what, result.returncode, result.stdout,
                                                                  result.stderr))


tree = run(str(SOURCE_DIR))
check("this tree", tree.returncode == 0, tree)

with tempfile.TemporaryDirectory(prefix="q7-check-includes-") as root:
    sources = {
        "workbench/displays/Scope.cpp": '#include "workbench/displays/Displays.h"\n'
                                        '#include "workbench/ui/WindowStyle.h"\n'
                                        '  #  include "workbench/shell/App.h"\n',
        "workbench/displays/tests/ScopeTest.cpp": '#include "workbench/shell/App.h"\n',
        "workbench/ui/Style.h": '#include "workbench/displays/Displays.h"\n',
        "workbench/shell/App.cpp": '#include "workbench/displays/Displays.h"\n',
    }
    for name, text in sources.items():
        path = Path(root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    bad = run(root)
    lines = bad.stdout.splitlines()
    check("a tree with two includes of a higher folder",
          bad.returncode == 1 and lines[:2] == [
              "workbench/ui/Style.h:1: includes workbench/displays/Displays.h"
              " (workbench/ui stands below workbench/displays)",
              "workbench/displays/Scope.cpp:3: includes workbench/shell/App.h"
              " (workbench/displays stands below workbench/shell)"] and len(lines) == 3, bad)

for failure in failures:
    print(failure)
print("ok" if not failures else "%d case(s) failed" % len(failures))
sys.exit(1 if failures else 0)
