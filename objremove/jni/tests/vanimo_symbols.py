#!/usr/bin/python3
"""libtarvex_vanimo exports JNI_OnLoad and nothing else of its own, and carries
no best-shot engine code: no member of the best-shot library in the link
map, and none of the functions that library defines in the symbol table
(binutils' nm reads both). The imaging toolkit's second names of shared
routines (FOTREL...) are toolkit code and may come along with their objects.

usage: vanimo_symbols.py LIBRARY LINK_MAP BESTSHOT_ARCHIVE
"""
import re
import subprocess
import sys

NM = "arm-linux-gnueabihf-nm"
# Symbols the linker itself defines in every shared object.
LINKER = {"__bss_start", "__bss_start__", "__bss_end__", "_bss_end__", "__end__", "_edata", "_end"}


def main():
    lib, linkmap, bestshot = sys.argv[1], sys.argv[2], sys.argv[3]
    passed = failed = 0

    def check(ok, what):
        nonlocal passed, failed
        print(("ok   " if ok else "FAIL ") + what)
        if ok:
            passed += 1
        else:
            failed += 1

    dyn = subprocess.run([NM, "-D", "--defined-only", lib], capture_output=True, text=True, check=True)
    exported = sorted({line.split()[-1] for line in dyn.stdout.splitlines() if line.strip()} - LINKER)
    check(exported == ["JNI_OnLoad"], "exported: %s" % " ".join(exported))
    needed = subprocess.run(["arm-linux-gnueabihf-readelf", "-d", lib], capture_output=True, text=True,
                            check=True).stdout
    check("libjnigraphics.so" in needed and "libtarvex_fotrel" not in needed,
          "links the bitmap library, not the best-shot library")
    members = open(linkmap, encoding="utf-8", errors="replace").read()
    check(re.search(r"libbestshot\.a\(|/bestshot/", members) is None, "no best-shot archive member linked")
    check("libobjremove.a(" in members and "libcodec.a(" in members, "engine and codec members linked")
    def defined(path):
        # External names only: file-local ones (anonymous namespaces, the sanitizer's
        # per-module constructors) can coincide between unrelated objects.
        out = subprocess.run([NM, "--defined-only", path], capture_output=True, text=True, check=True).stdout
        return {ln.split()[-1] for ln in out.splitlines()
                if len(ln.split()) == 3 and ln.split()[1] in "TWDBRV"}

    engine = {n for n in defined(bestshot) if not n.startswith((".", "$"))}
    best = sorted(engine & defined(lib))
    check(len(engine) > 100 and not best,
          "none of the %d best-shot library functions (%d: %s)" % (len(engine), len(best), " ".join(best[:8])))
    syms = subprocess.run([NM, "-C", lib], capture_output=True, text=True, check=True).stdout
    check(re.search(r"\bCVanimo::init\b", syms) is not None and "Init_MOR" in syms,
          "the engine and its wrapper are inside")
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
