#!/usr/bin/env python3
"""Dependencies point one way: through the tree, inside each deliverable and across the app's layers.

Includes are resolved as the compiler resolves a quoted include (the including file's folder
first, then the source root, then platform/include), so a relative path names the same header
as the full one. QML imports are resolved to the module that defines the URI, CMake links to
the target's definition. Each rule below carries the reason it exists; a break of a rule is
printed with its place and that reason, and the check fails.

Usage: check_layers.py [source root]   (default: the tree this file sits in)
"""

import os
import re
import sys

# The deliverables and the building blocks under them, from the bottom up. A production file
# may include its own folder and the ranks below it, never a rank beside or above it.
TOP_RANKS = [
    ("support", "Qt-free building blocks that every program shares; they know no program"),
    ("platform toolkit", "one header per system facility, and the UI toolkit's embedding: "
                         "they serve the programs and know none of them"),
    ("engine_helper engine_plugin app", "the helper, the plug-in and the app are separate "
                                        "programs that meet only over the wire vocabulary "
                                        "in support/engine_wire and the method channels"),
    ("host", "the host program loads the app and the plug-in; nothing loads the host"),
]
TOP_REASON_TESTS = ("test code (tests/, tools/, bench/, fuzz/) is not shipped: a production "
                    "file that includes it ships a stand-in")
TEST_TREES = ("tests", "tools", "bench", "fuzz")

# The app's layers, from the bottom up. Includes, CMake links and QML imports obey them.
APP_LAYERS = [
    ("async", "the coroutine toolkit knows nothing of the app"),
    ("business", "the service client, models and sessions run without a screen or a shell"),
    ("shell", "the shell runtime drives the business layer and shows no page of its own"),
    ("screens", "the pages and dialogs bind to view models; they are made, not making"),
    ("root", "the composition root makes every part; no part reaches back for the root"),
]
# Folders under app/ that hold no layer's code, and why they may.
APP_EXTRA_FOLDERS = {
    "testdata": "fixtures of the app's lint tests; no source file is built from them",
}

# The plug-in's inside, from the bottom up: its seam, the pieces that do the work, the table
# that routes calls to them, and the library that composes them.
PLUGIN_RANKS = [
    ("core operations", "the plug-in's seam and event posting: every piece builds on them"),
    ("network", "the physical-network stack serves the pieces above it and knows none of them"),
    ("client", "the helper's command client speaks the wire; it neither finds nor starts the helper"),
    ("launch", "finding, starting and retiring the helper uses the client, never the reverse"),
    ("tunnel_state", "the tunnel-state verdict reads the launch record and the client"),
    ("foreign recovery", "foreign tunnels and network recovery act on the verdict; neither "
                         "knows the other"),
    ("dispatch", "the method table routes a call to a piece; pieces never call the table"),
    ("library", "the library composes the pieces for the host and exports the entry"),
]
PLUGIN_TEST_FOLDERS = {"testhost": "a test host that loads the plug-in as the host does"}

RING_REASON = ("folders that include each other, directly or through a ring, cannot be "
               "built, tested or understood one at a time")

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".inc")
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
QML_IMPORT = re.compile(r"^\s*import\s+([A-Za-z][A-Za-z0-9_.]*)\s*(?:[0-9.]+)?\s*(?:as\s+\w+)?\s*$")
TARGET_DEFINITION = re.compile(
    r"^\s*(korvix_add_library|qt_add_library|add_library|qt_add_qml_module)\s*\(\s*([A-Za-z0-9_]+)",
    re.MULTILINE)
QML_URI = re.compile(r"qt_add_qml_module\s*\(\s*([A-Za-z0-9_]+)[^)]*?\bURI\s+([A-Za-z0-9_.]+)", re.S)
TOKEN = re.compile(r"[A-Za-z0-9_]+")
SKIPPED_FOLDERS = {".git", "build", "node_modules", "__pycache__"}


def ranks_of(table):
    rank = {}
    for index, (names, _) in enumerate(table):
        for name in names.split():
            rank[name] = index
    return rank


def is_test_file(rel):
    parts = rel.split("/")
    name = parts[-1]
    stem = name.rsplit(".", 1)[0]
    return (stem.endswith("_test") or stem.startswith(("test_", "fake_")) or
            any(p in ("testing", "testhost", "fake", "testdata") for p in parts[:-1]) or
            "_test_" in stem or stem.endswith(("_testing", "_fixture")))


def source_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_FOLDERS and not d.startswith("build"))
        for name in sorted(files):
            yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolve(root, rel, target):
    """The file a quoted include names, as the compiler finds it, relative to root; or None."""
    bases = [os.path.dirname(rel), "", "platform/include"]
    for base in bases:
        candidate = os.path.normpath(os.path.join(base, target)).replace(os.sep, "/")
        if candidate.startswith("../"):
            continue
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def owner(rel):
    """The top-level folder a file belongs to, with platform/include counted as platform."""
    return rel.split("/", 1)[0] if "/" in rel else None


def second(rel):
    parts = rel.split("/")
    return parts[1] if len(parts) > 2 else None


def strip_comments(cmake_text):
    return "\n".join(line.split("#", 1)[0] for line in cmake_text.splitlines())


def find_rings(edges):
    """Strongly connected groups of more than one folder (Tarjan), each as a sorted list."""
    index, low, stack, on_stack, rings = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                item = stack.pop()
                on_stack.discard(item)
                group.append(item)
                if item == node:
                    break
            if len(group) > 1:
                rings.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return rings


class Check:
    def __init__(self, root):
        self.root = root
        self.faults = []

    def fault(self, place, what, reason):
        self.faults.append(f"{place}: {what}\n    why: {reason}")

    def run(self):
        files = list(source_files(self.root))
        includes = []  # (file, line, resolved target)
        for rel in files:
            if not rel.endswith(SOURCE_ENDINGS):
                continue
            with open(os.path.join(self.root, rel), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = QUOTED_INCLUDE.match(line)
                    if not m:
                        continue
                    target = resolve(self.root, rel, m.group(1))
                    if target is not None and target != rel:
                        includes.append((rel, number, target))
        self.check_top(includes)
        self.check_rings(includes)
        self.check_ranks(includes, "engine_plugin", PLUGIN_RANKS, PLUGIN_TEST_FOLDERS)
        self.check_app(files, includes)
        return self.faults

    def check_top(self, includes):
        rank = ranks_of(TOP_RANKS)
        for rel, number, target in includes:
            here, there = owner(rel), owner(target)
            if here is None or there is None or here == there:
                continue
            if there in TEST_TREES and here not in TEST_TREES and not is_test_file(rel):
                self.fault(f"{rel}:{number}", f"production code includes {target}",
                           TOP_REASON_TESTS)
                continue
            if here not in rank or there not in rank or is_test_file(rel):
                continue
            if rank[there] >= rank[here]:
                self.fault(f"{rel}:{number}", f"{here} includes {target} of {there}",
                           TOP_RANKS[rank[here]][1] if rank[there] == rank[here]
                           else TOP_RANKS[rank[there]][1])

    def check_rings(self, includes):
        groups = {}
        for rel, number, target in includes:
            if is_test_file(rel):
                continue
            here, there = owner(rel), owner(target)
            if here is None or there is None:
                continue
            if here != there:
                groups.setdefault("", {}).setdefault(here, {}).setdefault(there, (rel, number))
            elif here == "app" or second(rel) is None or second(target) is None:
                continue
            elif second(rel) != second(target):
                groups.setdefault(here, {}).setdefault(second(rel), {}).setdefault(
                    second(target), (rel, number))
        app_groups = {}
        for rel, number, target in includes:
            if is_test_file(rel) or owner(rel) != "app" or owner(target) != "app":
                continue
            a, b = rel.split("/"), target.split("/")
            if len(a) > 3 and len(b) > 3 and a[1] == b[1] and a[2] != b[2]:
                app_groups.setdefault(f"app/{a[1]}", {}).setdefault(a[2], {}).setdefault(
                    b[2], (f"{rel}", number))
        groups.update(app_groups)
        for scope, graph in sorted(groups.items()):
            edges = {k: set(v) for k, v in graph.items()}
            for ring in find_rings(edges):
                places = []
                for a in ring:
                    for b in ring:
                        if b in graph.get(a, {}):
                            rel, number = graph[a][b]
                            places.append(f"{a} -> {b} ({rel}:{number})")
                where = scope or "the top of the tree"
                self.fault(where, "folders include each other: " + ", ".join(places), RING_REASON)

    def check_ranks(self, includes, top, table, test_folders):
        rank = ranks_of(table)
        present = sorted({second(rel) for rel, _, _ in includes
                          if owner(rel) == top and second(rel) is not None})
        for folder in present:
            if folder not in rank and folder not in test_folders:
                self.fault(f"{top}/{folder}", "a folder in no rank of the plug-in's order",
                           "every folder of the plug-in has a place in its order, so that "
                           "the check knows which way its includes may point")
        for rel, number, target in includes:
            if owner(rel) != top or owner(target) != top or is_test_file(rel):
                continue
            here, there = second(rel), second(target)
            if here is None or there is None or here == there:
                continue
            if here in rank and there in rank and rank[there] >= rank[here]:
                reason = table[rank[there]][1] if rank[there] > rank[here] else table[rank[here]][1]
                self.fault(f"{rel}:{number}", f"{top}/{here} includes {target}", reason)

    def check_app(self, files, includes):
        rank = ranks_of(APP_LAYERS)
        app = os.path.join(self.root, "app")
        if not os.path.isdir(app):
            return
        for name in sorted(os.listdir(app)):
            if os.path.isdir(os.path.join(app, name)) and name not in rank \
                    and name not in APP_EXTRA_FOLDERS and name not in SKIPPED_FOLDERS:
                self.fault(f"app/{name}", "a folder in none of the app's layers",
                           "every file of the app lives in one layer, so that the direction of "
                           "its dependencies can be checked: " +
                           " -> ".join(n for n, _ in APP_LAYERS))

        def layer(rel):
            parts = rel.split("/")
            return rank.get(parts[1]) if len(parts) > 2 and parts[0] == "app" else None

        for rel, number, target in includes:
            here, there = layer(rel), layer(target)
            if here is not None and there is not None and there > here:
                self.fault(f"{rel}:{number}",
                           f"{APP_LAYERS[here][0]} includes {target} of {APP_LAYERS[there][0]}",
                           APP_LAYERS[here][1] if there == here + 1 else APP_LAYERS[there][1])

        cmake_files = [f for f in files if f.startswith("app/") and f.endswith("CMakeLists.txt")]
        target_layer, uri_layer = {}, {}
        texts = {}
        for rel in cmake_files:
            with open(os.path.join(self.root, rel), encoding="utf-8") as f:
                texts[rel] = strip_comments(f.read())
            for kind, name in TARGET_DEFINITION.findall(texts[rel]):
                target_layer[name] = layer(rel)
                if kind == "qt_add_qml_module":
                    target_layer[name + "plugin"] = layer(rel)
            for _, uri in QML_URI.findall(texts[rel]):
                uri_layer[uri] = layer(rel)
        for rel, text in texts.items():
            here = layer(rel)
            if here is None:
                continue
            defined = {name for _, name in TARGET_DEFINITION.findall(text)}
            for token in sorted(set(TOKEN.findall(text)) - defined):
                there = target_layer.get(token)
                if there is not None and there > here:
                    self.fault(rel, f"{APP_LAYERS[here][0]} links {token} of "
                               f"{APP_LAYERS[there][0]}", APP_LAYERS[there][1])

        for rel in files:
            if not (rel.startswith("app/") and rel.endswith(".qml")):
                continue
            here = layer(rel)
            if here is None:
                continue
            with open(os.path.join(self.root, rel), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = QML_IMPORT.match(line)
                    if not m or m.group(1) not in uri_layer:
                        continue
                    there = uri_layer[m.group(1)]
                    if there is not None and there > here:
                        self.fault(f"{rel}:{number}",
                                   f"{APP_LAYERS[here][0]} imports {m.group(1)} of "
                                   f"{APP_LAYERS[there][0]}", APP_LAYERS[there][1])


def main():
    if len(sys.argv) > 2:
        print(__doc__)
        return 2
    default = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    root = os.path.abspath(sys.argv[1]) if len(sys.argv) == 2 else default
    if os.path.basename(root) == "app":
        root = os.path.dirname(root)
    faults = Check(root).run()
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} dependencies break the order of the tree")
        return 1
    print("dependencies: every include, link and import points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
