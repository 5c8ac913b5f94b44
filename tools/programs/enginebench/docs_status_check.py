#!/usr/bin/python3
"""Checks that every burst the README's benchmark table times through an
engine (the rows of `bench-engines`) names the result code its run got, as
"result CODE", that the engine benchmark's table in docs/benchmarks.md
gives the same code for that engine, and that the code is one of that
library's codes in docs/camera-libraries.md: a reader must not take the
time of a refused burst (0x8003) for the cost of a removal.
Prints "N passed, N failed"."""
import os
import re
import sys

SRC = os.environ.get("TARVEX_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
ENGINES = ("best shot", "object removal")
CODE = re.compile(r"\bresult (0x[0-9A-F]+|-?\d+)\b")
results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    print("%s %s%s" % ("ok  " if ok else "FAIL", name, (": " + detail) if detail and not ok else ""))


def section(path, heading):
    """The lines of the section of path under heading (to the next heading
    of the same or a higher level)."""
    lines = open(os.path.join(SRC, path)).read().splitlines()
    level = heading.split(" ")[0]
    out, inside = [], False
    for line in lines:
        if line.startswith("#"):
            hashes = line.split(" ")[0]
            if inside and len(hashes) <= len(level):
                break
            inside = inside or line == heading
            continue
        if inside:
            out.append(line)
    return out


def rows(lines):
    """The first cell of each table row (header and rule rows left out)."""
    cells = [[c.strip() for c in l.strip().strip("|").split("|")] for l in lines if l.startswith("|")]
    return [c[0] for c in cells[2:]] if cells else []


def engine(cell):
    return next((e for e in ENGINES if cell.startswith(e)), None)


def codes(path, heading):
    """The codes of a table of codes: the first cell of each row that is a number."""
    found = set()
    for c in rows(section(path, heading)):
        if re.fullmatch(r"0x[0-9A-F]+|-?\d+", c):
            found.add(int(c, 0))
    return found


def main():
    readme = [c for c in rows(section("README.md", "## Benchmark figures")) if "`bench-engines`" in c]
    bench = {engine(c): c for c in rows(section("docs/benchmarks.md", "## Engine benchmark")) if engine(c)}
    tables = {"best shot": codes("docs/camera-libraries.md", "## Best shot"),
              "object removal": codes("docs/camera-libraries.md", "## Object removal")}
    check("the README times a burst of each engine", sorted(filter(None, map(engine, readme))) ==
          sorted(ENGINES), str(readme))
    check("docs/benchmarks.md has a row for each engine", sorted(bench) == sorted(ENGINES), str(bench))
    for cell in readme:
        e = engine(cell)
        m = CODE.search(cell)
        check("the README's row names the result of its burst: %s" % cell[:60], e and m, cell)
        if not (e and m):
            continue
        code = int(m.group(1), 0)
        other = CODE.search(bench.get(e, ""))
        check("%s: the README's result %s is the benchmark page's" % (e, m.group(1)),
              other and int(other.group(1), 0) == code, bench.get(e, "(no row)"))
        check("%s: %s is one of its codes" % (e, m.group(1)), code in tables[e], str(sorted(tables[e])))
        if code != 0:
            # A code other than 0 must not pass for a removal's or a composition's cost.
            check("%s: the README says what result %s means beside the figure" % (e, m.group(1)),
                  re.search(r"refuse|not the cost|nothing (is )?removed", cell), cell)
    print("%d passed, %d failed" % (results.count(True), results.count(False)))
    return 0 if results and all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
