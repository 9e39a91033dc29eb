#!/usr/bin/env python3
"""scripts/layers.py over small trees: clean ones pass, each kind of circle fails."""
import os
import subprocess
import sys
import tempfile

LAYERS = sys.argv[1]
CASES = [
    # (what, {file: text}, exit code expected)
    ("one way", {"data/A.h": "", "comm/B.h": '#include "data/A.h"\n'}, 0),
    ("two headers include each other",
     {"comm/A.h": '#include "comm/B.h"\n', "comm/B.h": '#include "comm/A.h"\n'}, 1),
    ("a forward declaration closes the circle",
     {"app/App.h": "class Page;\n", "ui/Page.h": '#include "app/App.h"\nclass Page {\n};\n'}, 1),
    ("two folders reach each other through different files",
     {"app/A.h": '#include "ui/B.h"\n', "ui/B.h": "", "ui/C.h": '#include "app/D.h"\n',
      "app/D.h": ""}, 1),
    ("a source file is no one's dependency", {"comm/A.cpp": '#include "comm/A.h"\n',
                                              "comm/A.h": ""}, 0),
]
failed = 0
for what, files, expected in CASES:
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w", encoding="utf-8") as out:
                out.write(text)
        got = subprocess.run([sys.executable, LAYERS, "--root", root],
                             capture_output=True, text=True).returncode
        if got != expected:
            print(f"FAIL {what}: exit {got}, expected {expected}")
            failed += 1
print(f"{len(CASES) - failed} of {len(CASES)} cases as expected")
sys.exit(1 if failed else 0)
