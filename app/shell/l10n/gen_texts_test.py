#!/usr/bin/env python3
"""The generator refuses every malformed source and accepts a good one."""

import os
import subprocess
import sys
import tempfile

GEN = sys.argv[1]

CASES = [
    # (name, source lines, expected fragment of the error or None for success)
    ("good", ["a\tA\t甲", "s.b(x)\tB {x}\t乙 {x}", "s.t.c(n:int)\t{n} ms\t{n} ms"], None),
    ("missing locale", ["a\tA"], "expected a key and two texts"),
    ("empty english", ["a\t \t甲"], "has no en text"),
    ("empty chinese", ["a\tA\t"], "has no zh_CN text"),
    ("duplicate", ["a\tA\t甲", "a\tB\t乙"], "is repeated"),
    ("placeholder mismatch", ["a(x)\tA {x}\t甲 {y}"], "uses placeholders"),
    ("undeclared placeholder", ["a\tA {x}\t甲 {x}"], "uses placeholders"),
    ("unbalanced", ["a(x)\tA {x\t甲 {x}"], "unbalanced"),
    ("bad key", ["A.b\tA\t甲"], "malformed key"),
    ("text and section", ["a\tA\t甲", "a.b\tB\t乙"], "both a text and a section"),
    ("bad argument", ["a(x:float)\tA {x}\t甲 {x}"], "malformed argument"),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, lines, want in CASES:
            src = os.path.join(tmp, "texts.tsv")
            with open(src, "w", encoding="utf-8") as f:
                f.write("# comment\n" + "\n".join(lines) + "\n")
            out = os.path.join(tmp, name.replace(" ", "_"))
            r = subprocess.run([sys.executable, GEN, src, "--cpp-out", out, "--qml-out", out],
                               capture_output=True, text=True)
            if want is None:
                ok = r.returncode == 0 and os.path.exists(os.path.join(out, "translations.h"))
            else:
                ok = (r.returncode != 0 and want in r.stderr and
                      not os.path.exists(os.path.join(out, "translations.h")))
            print(f"{'ok  ' if ok else 'FAIL'} {name}: rc={r.returncode} {r.stderr.strip()}")
            failures += not ok
    print(f"generator cases: {len(CASES) - failures} ok, {failures} wrong")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
