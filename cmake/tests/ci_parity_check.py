#!/usr/bin/python3
"""Checks that CI and a newcomer build and judge the same tests with the same
checks. tools/run-tests configures each preset; under CI (CI set, as .ci/run
does) the build is a CI build (CMakeLists.txt, cmake/tarvex.cmake). Both are
configured here, from the same preset, into folders of their own (nothing
is compiled), and compared:

- every source either compiles, the test sources of a joined CI program
  taken with the program's command, must compile with the same flags in
  both, apart from what a CI build changes in how, not what, it checks:
  the optimisation level (CI compiles test sources at -O0), the debug
  information (-g1) and the precompiled GoogleTest header;
- every test source is compiled into a GoogleTest program in both;
- every test ctest runs besides the GoogleTest programs (script and Java
  tests) is the same test in both: command, environment, pass and fail
  expressions, labels, timeout.

Usage: ci_parity_check.py [PRESET] (default arm-asan, whose sanitizer flags
are the ones most at stake). Prints "N passed, N failed"; exits 1 on any
difference."""
import json
import os
import shlex
import subprocess
import sys
import tempfile

SRC = os.environ.get("TARVEX_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PRESET = sys.argv[1] if len(sys.argv) > 1 else "arm-asan"
results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    print("%s %s%s" % ("ok  " if ok else "FAIL", name, (":\n" + detail) if detail and not ok else ""))


def configure(build, ci):
    env = {k: v for k, v in os.environ.items() if k != "CI"}
    if ci:
        env["CI"] = "true"
    p = subprocess.run(["cmake", "--preset", PRESET, "-B", build, "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
                       cwd=SRC, env=env, capture_output=True, text=True)
    if p.returncode != 0:
        sys.stdout.write(p.stdout + p.stderr)
    return p.returncode == 0


def normalised(command, build):
    """The flags of one compile command that say what is checked: without
    the compiler (and its launcher), the source, the output, the
    optimisation and debug levels and the precompiled header; the build
    folder's path replaced."""
    words = shlex.split(command.replace(build, "BUILD"))
    while words and not words[0].startswith("-"):
        words.pop(0)  # launcher and compiler
    out, skip = [], False
    for i, w in enumerate(words):
        if skip:
            skip = False
            continue
        if w in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if w == "-include" and i + 1 < len(words) and "cmake_pch" in words[i + 1]:
            skip = True
            continue
        if w.startswith(("-O", "-g")) or w in ("-Winvalid-pch", "-MD", "-MMD"):
            continue
        out.append(w)
    return tuple(out)


def compiles(build):
    """{source: normalised flags}: a joined program's flags stand for each of
    its test sources (test-programs.txt)."""
    programs = {}
    with open(os.path.join(build, "test-programs.txt")) as f:
        for line in f:
            prog, src = line.rstrip("\n").split("\t")
            programs.setdefault(prog, []).append(src)
    flags = {}
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    for e in entries:
        src = e["file"]
        name = os.path.basename(src)
        if "cmake_pch" in name or name == "gtest_pch.cpp":
            continue  # the precompiled header's own compile (a CI build only)
        n = normalised(e["command"], build)
        members = programs.get(name[:-len("_unity.cpp")]) if name.endswith("_unity.cpp") else None
        for s in members or [src]:
            flags.setdefault(s, set()).add(n)
    return flags, programs


def tests(build):
    """{name: description} of the tests ctest runs that are not GoogleTest
    programs or their cases, the build folder's path replaced."""
    p = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True, text=True)
    if p.returncode != 0:
        sys.stdout.write(p.stdout + p.stderr)
        return None
    found = {}
    for t in json.loads(p.stdout)["tests"]:
        props = {q["name"]: q["value"] for q in t.get("properties", [])}
        if t["name"].endswith("_NOT_BUILT"):
            continue  # a GoogleTest program listed case by case, before it is built
        found[t["name"]] = json.dumps({"command": t.get("command"), "properties": props},
                                      sort_keys=True).replace(build, "BUILD")
    return found


def main():
    with tempfile.TemporaryDirectory(prefix="ci-parity-") as tmp:
        desk, ci = os.path.join(tmp, "desk"), os.path.join(tmp, "ci")
        if not (configure(desk, False) and configure(ci, True)):
            check("both configure", False)
            return 1
        cache = open(os.path.join(ci, "CMakeCache.txt")).read()
        check("the CI configure is a CI build", "TARVEX_CI:BOOL=ON" in cache)
        dflags, dprogs = compiles(desk)
        cflags, cprogs = compiles(ci)

        dsrc = {s for v in dprogs.values() for s in v}
        csrc = {s for v in cprogs.values() for s in v}
        check("the same %d test sources in the GoogleTest programs" % len(dsrc), dsrc == csrc,
              "only here: %s\nonly in CI: %s" % (sorted(dsrc - csrc), sorted(csrc - dsrc)))

        differ = []
        for s in sorted(set(dflags) | set(cflags)):
            a, b = dflags.get(s), cflags.get(s)
            if a != b:
                diff = ""
                if a and b and len(a) == 1 and len(b) == 1:
                    (x,), (y,) = a, b
                    diff = " (here only: %s; CI only: %s)" % (" ".join(w for w in x if w not in y),
                                                             " ".join(w for w in y if w not in x))
                differ.append(os.path.relpath(s, SRC) + (diff if a and b else
                                                         " (compiled only %s)" % ("here" if a else "in CI")))
        check("every one of %d sources compiled with the same checks" % len(dflags), not differ,
              "\n".join(differ[:40]) + ("\n... %d in all" % len(differ) if len(differ) > 40 else ""))

        dt, ct = tests(desk), tests(ci)
        check("ctest lists the tests of both", dt is not None and ct is not None)
        if dt is not None and ct is not None:
            gtests = set(dprogs) | set(cprogs)
            dt = {k: v for k, v in dt.items() if k not in gtests}
            ct = {k: v for k, v in ct.items() if k not in gtests}
            check("the same %d script and Java tests" % len(dt), set(dt) == set(ct),
                  "only here: %s\nonly in CI: %s" % (sorted(set(dt) - set(ct)), sorted(set(ct) - set(dt))))
            same = [k for k in dt if k in ct and dt[k] != ct[k]]
            check("each run and judged the same way", not same,
                  "\n".join("%s:\n  here  %s\n  CI    %s" % (k, dt[k], ct[k]) for k in same[:10]))
    print("%d passed, %d failed" % (results.count(True), results.count(False)))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
