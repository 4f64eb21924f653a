#!/usr/bin/env python3
"""The dependency check over small trees: a clean tree passes, and each way a dependency can
point the wrong way, hidden or plain, fails with the rule's reason printed.

Usage: check_layers_test.py [path of check_layers.py]
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

# A tree in the shape of the real one, every dependency pointing down.
CLEAN = {
    "support/json/json.h": "#pragma once\n",
    "platform/include/korvix/platform/clock.h": '#include "support/json/json.h"\n',
    "platform/linux/clock.cpp": '#include "korvix/platform/clock.h"\n',
    "engine_plugin/core/seam.h": '#include "support/json/json.h"\n',
    "engine_plugin/network/http.h": '#include "engine_plugin/core/seam.h"\n',
    "engine_plugin/client/client.h": '#include "../core/seam.h"\n',
    "engine_plugin/dispatch/table.cpp": '#include "engine_plugin/client/client.h"\n',
    "engine_plugin/library/export.cpp": '#include "engine_plugin/dispatch/table.cpp"\n',
    "engine_plugin/client/client_test.cpp": '#include "tests/support/temp.h"\n',
    "tests/support/temp.h": "#pragma once\n",
    "app/async/task.h": "#pragma once\n",
    "app/business/api/api.h": '#include "app/async/task.h"\n',
    "app/screens/home/CMakeLists.txt":
        "qt_add_qml_module(korvix_home URI Korvix.Home VERSION 1.0)\n"
        "target_link_libraries(korvix_home PRIVATE korvix_api)\n",
    "app/screens/home/Home.qml": "import QtQuick\nimport Korvix.Home\nItem {}\n",
    "app/business/api/CMakeLists.txt": "add_library(korvix_api api.cpp)\n",
    "app/root/startup/CMakeLists.txt":
        "qt_add_qml_module(korvix_app URI Korvix.App VERSION 1.0)\n"
        "target_link_libraries(korvix_app PRIVATE korvix_home)\n",
    "app/root/startup/Main.qml": "import Korvix.Home\nimport Korvix.App\nItem {}\n",
    "app/root/startup/entry.cpp": '#include "app/business/api/api.h"\n',
    "app/testdata/lint/Fixture.qml": "Item {}\n",
    "host/main.cpp": '#include "app/root/startup/entry.cpp"\n',
}

# Each probe adds files to the clean tree; the check must fail, print the place and the reason.
PROBES = [
    ("relative include up the app's layers",
     {"app/business/api/uses_root.cpp": '#include "../../root/startup/entry.cpp"\n'},
     "app/business/api/uses_root.cpp:1", "no part reaches back for the root"),
    ("QML import of a higher layer's module",
     {"app/screens/home/Card.qml": "import QtQuick\nimport Korvix.App 1.0\nItem {}\n"},
     "app/screens/home/Card.qml:2", "no part reaches back for the root"),
    ("a folder under app/ in no layer",
     {"app/helpers/util.h": "#pragma once\n"},
     "app/helpers", "every file of the app lives in one layer"),
    ("a plug-in edge back up",
     {"engine_plugin/network/uses_table.cpp": '#include "engine_plugin/dispatch/table.cpp"\n'},
     "engine_plugin/network/uses_table.cpp:1", "pieces never call the table"),
    ("two plug-in folders through a ring",
     {"engine_plugin/core/up.h": '#include "../library/export.cpp"\n'},
     "folders include each other", "cannot be built, tested or understood one at a time"),
    ("the building blocks reach a program",
     {"support/json/bad.h": '#include "app/async/task.h"\n'},
     "support/json/bad.h:1", "the helper, the plug-in and the app are separate programs"),
    ("one program includes another",
     {"engine_plugin/client/helper_inside.h": '#include "engine_helper/ipc/wire.h"\n',
      "engine_helper/ipc/wire.h": "#pragma once\n"},
     "engine_plugin/client/helper_inside.h:1", "meet only over the wire vocabulary"),
    ("production code ships a test helper",
     {"engine_plugin/client/client.cpp": '#include "tests/support/temp.h"\n'},
     "engine_plugin/client/client.cpp:1", "ships a stand-in"),
    ("a CMake link up the layers",
     {"app/business/api/CMakeLists.txt":
          "add_library(korvix_api api.cpp)\ntarget_link_libraries(korvix_api korvix_home)\n"},
     "app/business/api/CMakeLists.txt", "they are made, not making"),
]


def write(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def run(files):
    with tempfile.TemporaryDirectory() as root:
        write(root, files)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


class LayerCheckTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, out = run(CLEAN)
        self.assertEqual(code, 0, out)

    def test_each_probe_fails_with_its_place_and_reason(self):
        for name, extra, place, reason in PROBES:
            with self.subTest(name):
                code, out = run({**CLEAN, **extra})
                self.assertEqual(code, 1, out)
                self.assertIn(place, out)
                self.assertIn("why: ", out)
                self.assertIn(reason, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
