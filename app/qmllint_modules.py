#!/usr/bin/env python3
"""qmllint over every QML file of the app's built modules.

Runs over the copies the build puts beside each module's qmldir and type information, so that
each module's own C++ types (the view models) are known and every binding on them is checked.
Every warning fails, with two exceptions that the linter of Qt 6.4 cannot judge:
- "deferred-property-id" (an id inside a control's contentItem, which only makes that one
  assignment immediate) is off;
- an unqualified access to an id of the file's own document is let through: the linter sees
  ids only within one component, not from a delegate or an inline component, where QML
  resolves them at run time. Any other unqualified name (a bare property, a misspelt id) fails.

Usage: qmllint_modules.py <qmllint> <import folder> <module folder>
"""

import json
import os
import re
import subprocess
import sys

ID = re.compile(r"\bid\s*:\s*([A-Za-z_]\w*)")
FAILING = {"warning", "critical"}


def lint(qmllint, imports, path):
    run = subprocess.run(
        [qmllint, "-I", imports, "--deferred-property-id", "disable", "--json", "-", path],
        capture_output=True, text=True)
    try:
        report = json.loads(run.stdout)
    except json.JSONDecodeError:
        return [f"{path}: qmllint gave no report: {run.stderr.strip()}"]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    lines = text.split("\n")
    ids = set(ID.findall(text))
    faults = []
    for entry in report.get("files", []):
        for w in entry.get("warnings", []):
            if w.get("type") not in FAILING:
                continue
            line, column = w.get("line", 0), w.get("column", 0)
            source = lines[line - 1] if 0 < line <= len(lines) else ""
            if w.get("message") == "Unqualified access":
                name = source[column - 1:column - 1 + w.get("length", 0)]
                if name in ids:
                    continue
            faults.append(f"{path}:{line}:{column}: {w.get('message')}\n    {source.strip()}")
    return faults


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    qmllint, imports, modules = sys.argv[1:]
    files = []
    for folder, _, names in os.walk(modules):
        if "testdata" in os.path.relpath(folder, modules).split(os.sep):
            continue
        files += [os.path.join(folder, n) for n in names if n.endswith(".qml")]
    faults = []
    for path in sorted(files):
        faults += lint(qmllint, imports, path)
    for fault in faults:
        print(fault)
    print(f"qmllint: {len(files)} files checked, {len(faults)} warnings")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
