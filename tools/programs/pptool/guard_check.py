#!/usr/bin/python3
"""pptool's buffers lie against inaccessible pages so that an access past
them faults. With every mprotect made to fail (a preloaded library), each
command that makes such buffers must stop with a message and write nothing,
rather than run over buffers that are not guarded; without the library the
same commands succeed and write their output.

usage: guard_check.py PPTOOL NOGUARD.so
Prints "N passed, N failed".
"""
import os
import resource
import subprocess
import sys
import tempfile

ROOT = os.environ.get("TARVEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
ARM_RUN = os.path.join(ROOT, "tools", "arm-run")
TOOL, NOGUARD = sys.argv[1], sys.argv[2]


def run(args, preload):
    env = dict(os.environ)
    if preload:
        env["TARVEX_QEMU_ENV"] = (env.get("TARVEX_QEMU_ENV", "") + " LD_PRELOAD=" + NOGUARD).strip()
    return subprocess.run([ARM_RUN, TOOL] + args, env=env, capture_output=True,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))


def main():
    passed, failed = 0, []
    work = tempfile.mkdtemp(prefix="pptool-guard-")
    src = os.path.join(work, "in.raw")
    with open(src, "wb") as f:
        f.write(bytes(range(5 * 3 * 3)))  # 5 x 3 RGB888
    commands = [
        ("convert", ["convert", "RGB888", "5x3", src, "RGB565", "5x3"]),
        ("convert --guard-front", ["convert", "RGB888", "5x3", src, "RGB565", "5x3"], ["--guard-front"]),
        ("edit crop", ["edit", "crop", "16000777", "5x3", src, "16000777", "5x3"]),
        # red, 0x00RRGGBB in decimal
        ("edit fill", ["edit", "fill", "16000777", "5x3", src], ["16711680", "0,0,5,3", "50"]),
    ]
    for case in commands:
        name, head = case[0], case[1]
        tail = case[2] if len(case) > 2 else []
        for preload in (False, True):
            out = os.path.join(work, "%s-%d.raw" % (name.replace(" ", "_"), preload))
            r = run(head + [out] + tail, preload)
            err = r.stderr.decode(errors="replace")
            if preload:
                ok = r.returncode != 0 and "cannot make a guard page" in err and not os.path.exists(out)
            else:
                ok = r.returncode == 0 and os.path.exists(out) and os.path.getsize(out) > 0
            what = "%s %s: exit %d %s" % (name, "mprotect failing" if preload else "plain", r.returncode,
                                          err.strip()[:200])
            if ok:
                passed += 1
            else:
                failed.append(what)
                print("FAIL:", what, flush=True)
    print("%d passed, %d failed" % (passed, len(failed)))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
