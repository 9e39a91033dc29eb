#!/usr/bin/env python3
"""Prints how the source folders depend on each other and any circle among them.

A unit is one file. A unit depends on a header when it includes it or forward-declares a
class the header defines. Folders ("rooms") get an arrow when any of their files depends on a
header of the other. A circle is a strongly connected set of more than one file (only headers
can be in one, as nothing includes a source file), or two rooms with arrows both ways; any
circle is a fault.

    scripts/layers.py                rooms, arrows and circles
    scripts/layers.py --units        also each circle's files
    scripts/layers.py --root DIR     of another tree
"""
import os
import re
import sys

ROOT = (sys.argv[sys.argv.index("--root") + 1] if "--root" in sys.argv
        else os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FOLDERS = ["platform", "data", "comm", "alarms", "app", "mqtt", "modbus", "station", "cli",
           "ui", "gui", "sim", "bench"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+/[A-Za-z0-9_]+\.h)"', re.M)
FORWARD = re.compile(r'^\s*(?:class|struct)\s+([A-Za-z_][A-Za-z0-9_]*)\s*;', re.M)
DEFINES = re.compile(r'^(?:class|struct)\s+([A-Za-z_][A-Za-z0-9_]*)\b[^;]*$', re.M)


def units():
    found = {}
    for folder in FOLDERS:
        path = os.path.join(ROOT, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if os.path.splitext(name)[1] in (".h", ".cpp"):
                found[f"{folder}/{name}"] = [os.path.join(path, name)]
    return found


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def main():
    all_units = units()
    texts = {u: strip_comments("".join(open(f, encoding="utf-8").read() for f in files))
             for u, files in all_units.items()}
    definer = {}
    for unit, files in all_units.items():
        for f in files:
            if f.endswith(".h"):
                for cls in DEFINES.findall(strip_comments(open(f, encoding="utf-8").read())):
                    definer.setdefault(cls, unit)
    edges = {u: set() for u in all_units}
    for unit, text in texts.items():
        for target in INCLUDE.findall(text):
            if target in all_units and target != unit:
                edges[unit].add(target)
        for cls in FORWARD.findall(text):
            target = definer.get(cls)
            if target and target != unit:
                edges[unit].add(target)

    room = lambda u: u.split("/")[0]
    arrows = {}
    for unit, targets in edges.items():
        for target in targets:
            if room(unit) != room(target):
                arrows.setdefault(room(unit), set()).add(room(target))
    print("rooms:", " ".join(f for f in FOLDERS if any(room(u) == f for u in all_units)))
    print("arrows:")
    for source in FOLDERS:
        if source in arrows:
            print(f"  {source} -> {' '.join(sorted(arrows[source], key=FOLDERS.index))}")

    # Tarjan's strongly connected components over the units.
    index, low, stack, on_stack, circles = {}, {}, [], set(), []
    counter = [0]
    sys.setrecursionlimit(10000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in edges[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                circles.append(sorted(component))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    room_circles = [r for r in FOLDERS
                    if any(r in arrows.get(t, ()) for t in arrows.get(r, ()))]
    print(f"circles among files: {len(circles)}"
          + "".join(f"\n  {len(c)} files in {' '.join(sorted({room(u) for u in c}))}"
                    + ("".join(f"\n    {u}" for u in c) if "--units" in sys.argv else "")
                    for c in circles))
    print(f"rooms in a two-way arrow: {' '.join(room_circles) or 'none'}")
    return 1 if circles or room_circles else 0


if __name__ == "__main__":
    sys.exit(main())
