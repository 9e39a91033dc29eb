#!/usr/bin/env python3
"""Each program's --help against its manual page, so that neither drifts from the other.

    check_manpages.py MAN_DIR PROGRAM=PATH...

For every program: each option --help names is in the page (its option list, or the commands
of tavolin-cli), each option the page lists is in --help, and the options of the page's list
are in its synopsis (tavolin-cli's command options in its commands); every command of
tavolin-cli's --help is a command of the page and the other way round; the exit codes of
--help are those of the page's EXIT STATUS.
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z-]*|-h)(?![\w-])")


def roff_text(line):
    line = re.sub(r"\\f[BIRP]", "", line)
    line = line.replace("\\-", "-").replace("\\e", "\\").replace("\\ ", " ")
    line = re.sub(r"\\\(\w\w", " ", line).replace("\\%", "").replace('"', "")
    return re.sub(r"^\.(B|I|BI|IB|BR|RB|IR|RI|TP|TQ|PP|EX|EE|br)\b\s*", "", line)


def sections(page):
    found = {}
    name = None
    for line in open(page, encoding="utf-8").read().split("\n"):
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            found[name] = []
        elif name:
            found[name].append(line)
    return found


def tags(lines):
    """The first line after each .TP or .TQ: what the paragraph is about."""
    result = []
    for i, line in enumerate(lines):
        if line.startswith((".TP", ".TQ")) and i + 1 < len(lines):
            result.append(roff_text(lines[i + 1]))
    return result


def help_parts(text):
    options, commands, codes = set(), {}, set()
    part = "options"
    for line in text.split("\n"):
        if line.startswith("Команды:"):
            part = "commands"
            continue
        if line.startswith("Коды завершения"):
            part = "codes"
            codes.update(int(c) for c in re.findall(r"[:,] (\d+) - ", line))
            continue
        if part == "commands" and re.match(r"^  \S", line):
            words = re.match(r"^  ((?:[a-z][a-z-]*)(?: [a-z][a-z-]*)?)", line).group(1)
            commands[words] = set(OPTION.findall(line))
        elif part == "codes":
            match = re.match(r"^  (\d+)  ", line)
            if match:
                codes.add(int(match.group(1)))
            codes.update(int(c) for c in re.findall(r"(?:^|, )(\d+) - ", line))
        elif re.match(r"^  -", line):
            options.update(OPTION.findall(line.split("  ")[1] if line.startswith("  -h,") else
                                          line.strip().split(" ")[0]))
            if line.startswith("  -h,"):
                options.update(OPTION.findall(line))
    return options, commands, codes


def without_short(options):
    """-h is --help's other name; the pages and the help texts name --help."""
    return {o for o in options if o != "-h"}


def check(man_dir, program, path):
    problems = []
    help_text = subprocess.run([path, "--help"], capture_output=True, text=True,
                               env={**os.environ, "QT_QPA_PLATFORM": "offscreen"},
                               check=True).stdout
    help_options, help_commands, help_codes = help_parts(help_text)
    help_options = without_short(help_options)
    page = sections(os.path.join(man_dir, program + ".1"))
    synopsis = " ".join(roff_text(l) for l in page.get("SYNOPSIS", []))
    option_tags = tags(page.get("OPTIONS", []))
    page_options = without_short({o for tag in option_tags for o in OPTION.findall(tag)})
    command_lines = page.get("COMMANDS", [])
    command_text = " ".join(roff_text(l) for l in command_lines)
    command_tags = [t for t in tags(command_lines)]
    for option in sorted(help_options | {o for c in help_commands.values() for o in c}):
        if option not in page_options and option not in command_text:
            problems.append(f"{option} of --help is not in the manual page")
    for option in sorted(page_options - help_options):
        problems.append(f"{option} of the manual page's options is not in --help")
    synopsis_options = set(OPTION.findall(synopsis))
    command_options = {o for c in help_commands.values() for o in c}
    for option in sorted(page_options - synopsis_options - command_options):
        problems.append(f"{option} is not in the synopsis")
    page_commands = set()
    for tag in command_tags:
        match = re.match(r"^((?:[a-z][a-z-]*)(?: [a-z][a-z-]*)?)", tag.strip())
        if match:
            words = match.group(1)
            page_commands.add(words if words in help_commands else words.split(" ")[0])
    for command in sorted(set(help_commands) - page_commands):
        problems.append(f"command {command!r} of --help is not in the manual page")
    for command in sorted(page_commands - set(help_commands)):
        problems.append(f"command {command!r} of the manual page is not in --help")
    page_codes = {int(t) for t in tags(page.get("EXIT STATUS", [])) if t.strip().isdigit()}
    if help_codes != page_codes:
        problems.append(f"exit codes: --help {sorted(help_codes)}, manual page {sorted(page_codes)}")
    return problems


def main():
    man_dir = sys.argv[1]
    failures = 0
    for argument in sys.argv[2:]:
        program, path = argument.split("=", 1)
        problems = check(man_dir, program, path)
        for problem in problems:
            print(f"{program}: {problem}")
        failures += len(problems)
        if not problems:
            print(f"{program}: --help and {program}(1) agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
