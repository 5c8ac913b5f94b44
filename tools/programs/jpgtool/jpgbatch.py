"""Helpers shared by the JPEG check scripts (jpgtool's and the codec
component's): the synthetic test picture and the batch runner that spreads
decode jobs over a few ARM processes."""
import concurrent.futures
import os
import re
import subprocess

import numpy as np


def synthetic(seed, edge, noise, h=149, w=227):
    """An h x w picture of smooth colour ramps over a noisy checkerboard of
    +-edge levels (noise: standard deviation), as photos have: sharp edges
    in the brightness, smooth colour."""
    y, x = np.mgrid[0:h, 0:w].astype(float)
    rng = np.random.RandomState(seed)
    luma = np.where((x // 24 + y // 24) % 2 == 0, edge, -edge) + rng.normal(0, noise, (h, w))
    r = 120 + 60 * np.sin(x / 23.0) * np.cos(y / 31.0) + luma
    g = 120 + 50 * np.cos(x / 37.0 + y / 29.0) + luma
    b = 60 + 120 * x / w + luma
    return np.clip(np.dstack([r, g, b]), 0, 255).astype(np.uint8)


def run_batches(arm_run, tool, lines, workdir, timeout=3000, workers=None):
    """Runs `tool batch LIST` over the job lines in a few processes (workers,
    by default one a core); returns [(exit code, output)] in job order. A
    crash ends its batch: the jobs left count as failed (-1) with its
    report."""
    # One process a CPU this process may run on (the machine may have more).
    workers = min(len(lines), workers or max(2, len(os.sched_getaffinity(0))))
    chunks = [list(range(i, len(lines), workers)) for i in range(workers)]

    def run_chunk(k):
        listfile = os.path.join(workdir, "batch%d.txt" % k)
        with open(listfile, "w") as f:
            for i in chunks[k]:
                f.write(lines[i] + "\n")
        p = subprocess.run([arm_run, tool, "batch", listfile], capture_output=True, text=True,
                           timeout=timeout)
        results, text = [], ""
        for line in p.stdout.splitlines():
            m = re.match(r"\[(\d+)\] exit (-?\d+)$", line)
            if m:
                results.append((int(m.group(2)), text))
                text = ""
            else:
                text += line + "\n"
        while len(results) < len(chunks[k]):
            results.append((-1, text + p.stderr[-3000:]))
        return results

    out = [None] * len(lines)
    with concurrent.futures.ThreadPoolExecutor(workers) as ex:
        for k, res in enumerate(ex.map(run_chunk, range(workers))):
            for i, r in zip(chunks[k], res):
                out[i] = r
    return out
