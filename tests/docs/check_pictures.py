#!/usr/bin/env python3
"""Every picture the documentation names is one tavolin-screenshots makes, and it makes no other.

    check_pictures.py GENERATOR SOURCE_DIR   runs the generator into a scratch folder and
                                             compares the names (not the pixels)
    check_pictures.py --self-test            the comparison on small made-up trees

The documentation is README.md, CONTRIBUTING.md, docs/*.md and docs/dev/*.md; a picture is
named by any word ending in .png there. Its pictures live in docs/, and the links to them must
lead there.
"""
import pathlib
import re
import subprocess
import sys
import tempfile

PICTURE = re.compile(r"[\w./-]+\.png")
LINK = re.compile(r"\]\(([^)\s#]+\.png)\)")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Pictures of a 1366x768 desk show the whole screen.
NARROW_SCREEN = (1366, 768)


def documents(source):
    root = pathlib.Path(source)
    return [root / "README.md", root / "CONTRIBUTING.md",
            *sorted((root / "docs").glob("*.md")), *sorted((root / "docs" / "dev").glob("*.md"))]


def named_pictures(source):
    """The picture names the documents use, each with where it is named; problems of links."""
    named = {}
    problems = []
    docs = (pathlib.Path(source) / "docs").resolve()
    for document in documents(source):
        if not document.exists():
            continue
        text = document.read_text(encoding="utf-8")
        for number, line in enumerate(text.splitlines(), 1):
            for word in PICTURE.findall(line):
                named.setdefault(pathlib.PurePosixPath(word).name, []).append(
                    f"{document.relative_to(source)}:{number}")
            for target in LINK.findall(line):
                resolved = (document.parent / target).resolve()
                if resolved.parent != docs:
                    problems.append(f"{document.relative_to(source)}:{number}: {target} is "
                                    "not a picture of docs/")
    return named, problems


def png_size(path):
    data = path.read_bytes()[:24]
    if not data.startswith(PNG_SIGNATURE):
        return None
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def compare(source, made_folder, announced):
    """The problems: pictures named but not made, made but not named, stale in docs/, ..."""
    named, problems = named_pictures(source)
    made = {path.name: path for path in pathlib.Path(made_folder).glob("*.png")}
    for name in sorted(set(named) - set(made)):
        problems.append(f"{name} (named at {', '.join(named[name])}) is not made by the "
                        "generator")
    for name in sorted(set(made) - set(named)):
        problems.append(f"{name} is made by the generator but named nowhere in the docs")
    in_docs = {path.name for path in (pathlib.Path(source) / "docs").glob("*.png")}
    for name in sorted(in_docs - set(made)):
        problems.append(f"docs/{name} is not made by the generator")
    for name in sorted(set(made) - in_docs):
        problems.append(f"docs/{name} is missing: the generator makes it, nobody committed it")
    if sorted(announced) != sorted(made):
        problems.append(f"the generator named {sorted(announced)} but wrote {sorted(made)}")
    for name, path in sorted(made.items()):
        size = png_size(path)
        if size is None:
            problems.append(f"{name} is not a PNG")
        elif "-1366" in name and size != NARROW_SCREEN:
            problems.append(f"{name} is {size[0]}x{size[1]}, not the 1366x768 screen")
    return problems


def run(generator, source):
    with tempfile.TemporaryDirectory() as scratch:
        result = subprocess.run([generator, scratch], capture_output=True, text=True,
                                timeout=600, check=False)
        sys.stderr.write(result.stderr)
        if result.returncode != 0:
            print(f"FAIL: {generator} {scratch} exited with {result.returncode}")
            return 1
        problems = compare(source, scratch, result.stdout.split())
    for problem in problems:
        print(f"FAIL: {problem}")
    if not problems:
        print(f"the generator makes exactly the {len(result.stdout.split())} pictures the docs "
              "name")
    return 1 if problems else 0


def self_test():
    """compare() on made-up trees: each fault it exists for is found, a sound tree passes."""
    tiny_png = PNG_SIGNATURE + b"\0\0\0\rIHDR" + (4).to_bytes(4, "big") + (3).to_bytes(4, "big")
    screen_png = (PNG_SIGNATURE + b"\0\0\0\rIHDR" + NARROW_SCREEN[0].to_bytes(4, "big") +
                  NARROW_SCREEN[1].to_bytes(4, "big"))
    cases = [
        # (what the README says, what docs/dev/tests.md says, in docs/, made, expected problem)
        ("![a](docs/a.png)", "", {"a.png"}, {"a.png"}, None),
        ("![a](docs/a.png)", "`b.png`", {"a.png", "b.png"}, {"a.png"}, "b.png (named at"),
        ("![a](docs/a.png)", "", {"a.png"}, {"a.png", "c.png"}, "c.png is made by"),
        ("![a](docs/a.png)", "`c.png`", {"a.png"}, {"a.png", "c.png"}, "docs/c.png is missing"),
        ("![a](docs/a.png)", "", {"a.png", "old.png"}, {"a.png"}, "docs/old.png is not made"),
        ("![a](a.png)", "", {"a.png"}, {"a.png"}, "a.png is not a picture of docs/"),
        ("![s](docs/s-1366.png)", "", {"s-1366.png"}, {"s-1366.png"}, "not the 1366x768"),
    ]
    failures = 0
    for readme, dev, in_docs, made, expected in cases:
        with tempfile.TemporaryDirectory() as source, tempfile.TemporaryDirectory() as out:
            root = pathlib.Path(source)
            (root / "docs" / "dev").mkdir(parents=True)
            (root / "README.md").write_text(readme + "\n", encoding="utf-8")
            (root / "docs" / "dev" / "tests.md").write_text(dev + "\n", encoding="utf-8")
            for name in in_docs:
                (root / "docs" / name).write_bytes(tiny_png)
            for name in made:
                (pathlib.Path(out) / name).write_bytes(tiny_png)
            problems = compare(source, out, made)
            found = any(expected in problem for problem in problems) if expected else not problems
            if not found:
                failures += 1
                print(f"FAIL: README {readme!r}, tests.md {dev!r}, docs {sorted(in_docs)}, made "
                      f"{sorted(made)}: expected {expected or 'no problem'}, got {problems}")
    # A screen picture of the right size passes.
    with tempfile.TemporaryDirectory() as source, tempfile.TemporaryDirectory() as out:
        root = pathlib.Path(source)
        (root / "docs").mkdir()
        (root / "README.md").write_text("![s](docs/s-1366.png)\n", encoding="utf-8")
        (root / "docs" / "s-1366.png").write_bytes(screen_png)
        (pathlib.Path(out) / "s-1366.png").write_bytes(screen_png)
        problems = compare(source, out, ["s-1366.png"])
        if problems:
            failures += 1
            print(f"FAIL: a 1366x768 screen picture was refused: {problems}")
    print("self-test: " + ("failed" if failures else f"{len(cases) + 1} cases as expected"))
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    return run(argv[1], argv[2])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
