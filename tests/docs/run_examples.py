#!/usr/bin/env python3
"""Runs the marked shell examples of README.md and docs/ as a reader would type them.

    run_examples.py SOURCE_DIR BUILD_DIR [FILE...]

A fenced ```sh block right after a line "<!-- docs-test -->" is run; "<!-- docs-test: demo -->"
runs it with the demo folder of scripts/run.sh in build/demo and the simulator on its lines.
Each block runs under `bash -e -o pipefail` in a scratch copy of the source folder whose build/
holds the programs of BUILD_DIR, with HOME in the scratch folder (where ~/.local/share/tavolin
is an installed station made from the demo data) and build/cli, build/sim on PATH. Whatever a
block leaves running in the background is ended with it. A block fails on a non-zero status.
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MARK = re.compile(r"^<!-- docs-test(?::\s*(\w+))?\s*-->$")
BLOCK_TIMEOUT = 90


def blocks_of(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        mark = MARK.match(lines[i].strip())
        if mark:
            if i + 1 >= len(lines) or lines[i + 1].strip() != "```sh":
                raise SystemExit(f"{path}:{i + 1}: the mark is not followed by a ```sh block")
            end = lines.index("```", i + 2)
            found.append((i + 3, mark.group(1) or "", "\n".join(lines[i + 2:end])))
            i = end
        i += 1
    return found


def end_group(process):
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    for _ in range(50):
        try:
            os.killpg(process.pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def main():
    source, build = (os.path.abspath(p) for p in sys.argv[1:3])
    files = sys.argv[3:] or ([os.path.join(source, "README.md")] +
                             sorted(glob.glob(os.path.join(source, "docs", "**", "*.md"),
                                              recursive=True)))
    work = tempfile.mkdtemp(prefix="tavolin-docs-")
    demo_sim = None
    failures = 0
    count = 0
    try:
        tree = os.path.join(work, "src")
        os.makedirs(os.path.join(tree, "build"))
        for name in os.listdir(source):
            if name != ".git" and not name.startswith("build"):
                os.symlink(os.path.join(source, name), os.path.join(tree, name))
        for program in ("cli", "sim"):
            os.symlink(os.path.join(build, program), os.path.join(tree, "build", program))
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY", "CDPATH")}
        env.update(HOME=home, LC_ALL="C.UTF-8", QT_QPA_PLATFORM="offscreen",
                   PATH=f"{build}/cli:{build}/sim:{env.get('PATH', '/usr/bin:/bin')}")
        cli = os.path.join(build, "cli", "tavolin-cli")
        sim = os.path.join(build, "sim", "tavolin-sim")

        # The demo folder as scripts/run.sh makes it, its simulator without the wire's time
        # (the same bytes, sooner), and an installed station made of the same data.
        demo = os.path.join(tree, "build", "demo")
        subprocess.run([os.path.join(source, "scripts", "make-demo.sh"), demo, cli],
                       check=True, env=env, cwd=tree)
        station = os.path.join(home, ".local", "share", "tavolin")
        os.makedirs(os.path.dirname(station))
        shutil.copytree(demo, station, ignore=shutil.ignore_patterns("scenario.json"))
        scenario = open(os.path.join(demo, "scenario.json"), encoding="utf-8").read()
        with open(os.path.join(demo, "scenario.json"), "w", encoding="utf-8") as f:
            f.write(scenario.replace('"wireTime": true', '"wireTime": false'))
        sim_out = open(os.path.join(demo, "sim.out"), "w")
        demo_sim = subprocess.Popen(
            [sim, "--scenario", "build/demo/scenario.json", "--workdir", "build/demo",
             "--control", "build/demo/sim.control", "--log", "build/demo/frames.jsonl"],
            cwd=tree, env=env, stdout=sim_out, stderr=subprocess.STDOUT,
            start_new_session=True)
        for _ in range(300):
            if "ready" in open(os.path.join(demo, "sim.out")).read():
                break
            if demo_sim.poll() is not None:
                raise SystemExit("the demo simulator ended: " +
                                 open(os.path.join(demo, "sim.out")).read())
            time.sleep(0.1)
        else:
            raise SystemExit("the demo simulator did not come up")

        for path in files:
            for line, kind, text in blocks_of(path):
                if kind not in ("", "demo"):
                    raise SystemExit(f"{path}:{line}: unknown kind of example {kind!r}")
                count += 1
                where = f"{os.path.relpath(path, source)}:{line}"
                log_path = os.path.join(work, f"block-{count}.log")
                started = time.monotonic()
                with open(log_path, "w") as log:
                    process = subprocess.Popen(
                        ["bash", "-e", "-o", "pipefail", "-c", text], cwd=tree, env=env,
                        stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                        start_new_session=True)
                    try:
                        status = process.wait(timeout=BLOCK_TIMEOUT)
                    except subprocess.TimeoutExpired:
                        status = f"timeout after {BLOCK_TIMEOUT} s"
                    end_group(process)
                output = open(log_path, encoding="utf-8", errors="replace").read()
                if status == 0:
                    print(f"ok   {where} ({time.monotonic() - started:.1f} s)")
                else:
                    failures += 1
                    print(f"FAIL {where}: exit status {status}\n{text}\n--- output:\n{output}")
                if os.environ.get("DOCS_EXAMPLES_VERBOSE"):
                    print(output)
    finally:
        if demo_sim:
            end_group(demo_sim)
        shutil.rmtree(work, ignore_errors=True)
    if count == 0:
        print("no marked examples found")
        return 1
    print(f"{count} examples, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
