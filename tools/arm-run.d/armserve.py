"""Many runs of one ARM tool in one process.

A process start under qemu (dynamic linking, and the sanitizers' set-up in
the arm-asan build) costs 0.3 to 1 s of CPU, more than most of the small
commands a test oracle runs. A tool with a `serve` command (pptool) reads
"OUT TAB ERR TAB ARG TAB ARG..." lines, runs each command as a run of its own
would, with its standard output and error in the files OUT and ERR, and
answers with the exit status on a line. Server(...).run(args) returns what
subprocess.run([arm-run, TOOL] + args, capture_output=True, text=True) would;
when a command ends the process (a crash, a sanitizer report) its status is
the process's, and the next command starts a new one. Each thread gets a
process of its own.
"""
import atexit
import os
import shutil
import subprocess
import tempfile
import threading

ARM_RUN = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "arm-run")


class Server:
    def __init__(self, tool):
        self.tool = tool
        self.local = threading.local()
        self.lock = threading.Lock()
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="armserve")
        atexit.register(self.close)

    def _proc(self):
        p = getattr(self.local, "proc", None)
        if p is None or p.poll() is not None:
            p = subprocess.Popen([ARM_RUN, self.tool, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True, bufsize=1)
            self.local.proc = p
            with self.lock:
                self.procs.append(p)
        return p

    def run(self, args):
        args = [str(a) for a in args]
        if any("\t" in a or "\n" in a for a in args):
            raise ValueError("arguments with tabs or line feeds cannot be served: %r" % (args,))
        p = self._proc()
        out = os.path.join(self.tmp, "%d.out" % threading.get_ident())
        err = os.path.join(self.tmp, "%d.err" % threading.get_ident())
        for f in (out, err):
            if os.path.exists(f):
                os.unlink(f)
        try:
            p.stdin.write("\t".join([out, err] + args) + "\n")
            p.stdin.flush()
            line = p.stdout.readline()
        except BrokenPipeError:
            line = ""
        if line:
            rc = int(line)
        else:
            rc = p.wait()
            self.local.proc = None
        texts = []
        for f in (out, err):
            try:
                with open(f, errors="replace") as fh:
                    texts.append(fh.read())
            except FileNotFoundError:
                texts.append("")
        return subprocess.CompletedProcess([self.tool] + args, rc, texts[0], texts[1])

    def close(self):
        with self.lock:
            procs, self.procs = self.procs, []
        for p in procs:
            if p.poll() is None:
                try:
                    p.stdin.close()
                except BrokenPipeError:
                    pass
                p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


_shared = {}
_shared_lock = threading.Lock()


def shared(tool):
    """The one Server of `tool` for the whole check: every run of it goes to the same ARM process."""
    with _shared_lock:
        if tool not in _shared:
            _shared[tool] = Server(tool)
        return _shared[tool]
