#!/usr/bin/python3
"""Checks cmake/unity_tests.py with the host compiler: sources joined into one
keep their own names and macros, find their quoted includes beside them,
report errors at their own file and line, and sources it cannot keep apart
are refused with the file and line and leave the output as it was.
Prints "N passed, N failed"."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "unity_tests.py")
results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    print("%s %s%s" % ("ok  " if ok else "FAIL", name, (": " + detail) if detail and not ok else ""))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def join(out, *sources):
    return subprocess.run([sys.executable, TOOL, out, *sources], capture_output=True, text=True)


def compile_run(unity, work, extra=()):
    exe = os.path.join(work, "prog")
    p = subprocess.run(["g++", "-std=c++17", "-Wall", "-o", exe, unity, *extra], capture_output=True,
                       text=True)
    if p.returncode != 0:
        return None, p.stderr
    r = subprocess.run([exe], capture_output=True, text=True)
    return r.stdout, r.stderr


REGISTRY = """#pragma once
#include <string>
#include <vector>
inline std::vector<std::string>& seen() { static std::vector<std::string> s; return s; }
struct Add { explicit Add(std::string v) { seen().push_back(std::move(v)); } };
"""

# Two sources with the same helper, constant and type names (in an anonymous
# namespace and at file scope), a macro of the same name with different
# values, and a third that must not see either macro.
SRC_A = """// first
#include "registry.h"
#include <string>
#define WIDTH 3
namespace {
int helper() { return WIDTH; }
}
constexpr int kSize = 10;
struct Frame { int w = 1; };
static Add a("a" + std::to_string(helper() + kSize + Frame().w));
"""
SRC_B = """/* second,
   a comment of two lines */
#include "registry.h"

#include <string>
#define WIDTH 5
namespace {
int helper() { return WIDTH * 2; }
}
constexpr int kSize = 20;
struct Frame { int h = 7; };
static Add b("b" + std::to_string(helper() + kSize + Frame().h));
"""
SRC_C = """#include "registry.h"
static Add c(
#ifdef WIDTH
    "c saw a macro of another source"
#else
    "c"
#endif
);
"""
MAIN = """#include "registry.h"
#include <cstdio>
int main() { for (auto& s : seen()) std::printf("%s\\n", s.c_str()); }
"""


def main():
    with tempfile.TemporaryDirectory() as work:
        inc = os.path.join(work, "src")
        write(os.path.join(inc, "registry.h"), REGISTRY)
        write(os.path.join(inc, "a.cpp"), SRC_A)
        write(os.path.join(inc, "b.cpp"), SRC_B)
        write(os.path.join(inc, "c.cpp"), SRC_C)
        write(os.path.join(work, "main.cpp"), MAIN.replace('"registry.h"', '"src/registry.h"'))
        out = os.path.join(work, "joined.cpp")
        p = join(out, *(os.path.join(inc, n) for n in ("a.cpp", "b.cpp", "c.cpp")))
        check("three sources joined", p.returncode == 0, p.stderr)
        got, err = compile_run(out, work, [os.path.join(work, "main.cpp")])
        # Each source's values from its own helper, constant and type; the
        # quoted include found beside the sources (the output is elsewhere).
        check("each source keeps its names and macros", got == "a14\nb37\nc\n", repr(got) + err)

        # An error is reported at its source's own file and line.
        bad = os.path.join(inc, "bad.cpp")
        write(bad, "#include <cstdio>\n\nint f() {\n  return undeclared_name;\n}\n")
        p = join(out, os.path.join(inc, "a.cpp"), bad)
        c = subprocess.run(["g++", "-std=c++17", "-fsyntax-only", out], capture_output=True, text=True)
        check("errors at the source's file and line", p.returncode == 0 and "bad.cpp:4:" in c.stderr,
              c.stderr[-400:])

        # Layouts that cannot be kept apart: refused with the place, and the
        # output that was there stays.
        refusals = (
            ("late.cpp", "#include <cstdio>\nint x;\n#include <vector>\n", "late.cpp:3:"),
            ("cfunc.cpp", '#include <cstdio>\nextern "C" int open(const char*, int, ...);\n', "cfunc.cpp:2:"),
            ("open.cpp", "#ifdef X\n#include <cstdio>\nint y;\n#endif\n", "open.cpp:3:"),
        )
        for name, text, where in refusals:
            path = os.path.join(inc, name)
            write(path, text)
            write(out, "kept\n")
            p = join(out, os.path.join(inc, "a.cpp"), path)
            with open(out) as f:
                kept = f.read() == "kept\n"
            check("refused: %s" % name, p.returncode != 0 and where in p.stderr and kept,
                  "rc %d, %s, output %s" % (p.returncode, p.stderr.strip(), "kept" if kept else "changed"))
        leftovers = [n for n in os.listdir(work) if n.startswith("joined.cpp.tmp")]
        check("no temporary files left", not leftovers, str(leftovers))
    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
