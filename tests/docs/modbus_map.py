#!/usr/bin/env python3
"""The register map of docs/modbus.md, as `tavolin-cli modbus-map` prints it.

    modbus_map.py TAVOLIN_CLI DOC --check   fails when the table between the markers differs
    modbus_map.py TAVOLIN_CLI DOC --write   puts the program's table between the markers

The table is made from the program's own output, so the document cannot drift from the map.
"""
import re
import subprocess
import sys
import tempfile

BEGIN = "<!-- modbus-map: begin (tests/docs/modbus_map.py --write) -->"
END = "<!-- modbus-map: end -->"


def program_rows(cli):
    with tempfile.TemporaryDirectory() as folder:
        open(folder + "/ObjectsConfig.dat", "wb").close()  # a station without objects
        text = subprocess.run([cli, "--dir", folder, "modbus-map"],
                              check=True, capture_output=True, text=True).stdout
    rows = []
    in_table = False
    for line in text.splitlines():
        if re.match(r"Регистр\s{2,}Поле", line):
            in_table = True
            continue
        if in_table:
            if not line.strip():
                break
            cells = re.split(r"\s{2,}", line.strip(), maxsplit=3)
            if len(cells) != 4:
                raise SystemExit(f"unexpected line of modbus-map: {line!r}")
            register = cells[0].replace("место", "slot").replace("порт", "port")
            rows.append(f"| {register} | `{cells[1]}` | {cells[2]} | {cells[3]} |")
    if len(rows) < 10:
        raise SystemExit(f"modbus-map printed {len(rows)} registers:\n{text}")
    return ["| register | field | bits | value |", "|---|---|---|---|"] + rows


def main():
    cli, doc, mode = sys.argv[1:4]
    table = program_rows(cli)
    with open(doc, encoding="utf-8") as f:
        lines = f.read().split("\n")
    try:
        begin = lines.index(BEGIN)
        end = lines.index(END, begin)
    except ValueError:
        raise SystemExit(f"{doc}: no lines {BEGIN!r} ... {END!r}")
    current = lines[begin + 1:end]
    if mode == "--write":
        lines[begin + 1:end] = table
        with open(doc, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        return 0
    if current != table:
        import difflib
        sys.stderr.write(f"{doc}: the register map differs from tavolin-cli modbus-map "
                         f"(run tests/docs/modbus_map.py {cli} {doc} --write):\n")
        sys.stderr.writelines(l + "\n" for l in difflib.unified_diff(
            current, table, "document", "modbus-map", lineterm=""))
        return 1
    print(f"{doc}: {len(table) - 2} registers as tavolin-cli modbus-map prints them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
