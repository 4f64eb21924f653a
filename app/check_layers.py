#!/usr/bin/env python3
"""The app's layers point one way: async, business, shell, screens, then the composition root.

Every source file of a layer may include headers of its own layer and of the layers below it,
and every CMakeLists.txt of a layer may link targets of its own layer and below. An include or
a link that points up is printed with its place, and the check fails.

Usage: check_layers.py <app folder>
"""

import os
import re
import sys

LAYERS = ["async", "business", "shell", "screens", "root"]
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"app/([^/"]+)/')
TARGET_DEFINITION = re.compile(
    r"^\s*(korvix_add_library|qt_add_library|add_library|qt_add_qml_module)\s*\(\s*([A-Za-z0-9_]+)",
    re.MULTILINE)
TOKEN = re.compile(r"[A-Za-z0-9_]+")


def layer_of(app, path):
    top = os.path.relpath(path, app).split(os.sep)[0]
    return LAYERS.index(top) if top in LAYERS else None


def walk(app):
    for top in LAYERS:
        for folder, _, files in os.walk(os.path.join(app, top)):
            for name in sorted(files):
                yield os.path.join(folder, name)


def strip_comments(cmake_text):
    return "\n".join(line.split("#", 1)[0] for line in cmake_text.splitlines())


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    app = os.path.abspath(sys.argv[1])
    faults = []

    # Which layer defines each target.
    target_layer = {}
    cmake_files = [p for p in walk(app) if os.path.basename(p) == "CMakeLists.txt"]
    for path in cmake_files:
        with open(path, encoding="utf-8") as f:
            text = strip_comments(f.read())
        for kind, name in TARGET_DEFINITION.findall(text):
            target_layer[name] = layer_of(app, path)
            if kind == "qt_add_qml_module":
                target_layer[name + "plugin"] = layer_of(app, path)

    for path in walk(app):
        here = layer_of(app, path)
        rel = os.path.relpath(path, os.path.dirname(app))
        if path.endswith(SOURCE_ENDINGS):
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and m.group(1) in LAYERS and LAYERS.index(m.group(1)) > here:
                        faults.append(f"{rel}:{number}: {LAYERS[here]} includes {line.strip()}")
        elif os.path.basename(path) == "CMakeLists.txt":
            with open(path, encoding="utf-8") as f:
                text = strip_comments(f.read())
            defined = {name for _, name in TARGET_DEFINITION.findall(text)}
            for token in sorted(set(TOKEN.findall(text)) - defined):
                there = target_layer.get(token)
                if there is not None and there > here:
                    faults.append(f"{rel}: {LAYERS[here]} links {token} of {LAYERS[there]}")

    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} dependencies point up the layers {' -> '.join(LAYERS)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
