"""Side-by-side timing of our estimators and their scikit-learn counterparts."""
import gc
import sys
import time
from dataclasses import dataclass
from typing import Optional

# Pause before each timed turn of a side-by-side comparison, so that the threads of the
# call before (BLAS and oneTBB workers spin for a while once a call returns) are idle.
SETTLE_S = 0.1


def _status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


class PeakMemory:
    """Peak resident memory above the level at entry, from the kernel's high-water mark.

    Writing 5 to clear_refs resets the mark, so native work that holds the interpreter
    lock is counted too."""

    def __enter__(self):
        gc.collect()
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        self.base = _status_kb("VmRSS:")
        return self

    def __exit__(self, *exc):
        self.peak = _status_kb("VmHWM:")

    @property
    def megabytes(self):
        return max(0, self.peak - self.base) / 1024


def measure(fn, repeat):
    """Best wall time over `repeat` calls, peak extra memory of the first, last result."""
    best = float("inf")
    result = None
    peak = 0.0
    for k in range(repeat):
        with PeakMemory() as mem:
            start = time.perf_counter()
            result = fn()
            elapsed = time.perf_counter() - start
        if k == 0:
            peak = mem.megabytes
        best = min(best, elapsed)
    return best, peak, result


def _ms(seconds):
    return "" if seconds is None else f"{seconds * 1e3:.2f}"


def _ratio(a, b):
    if a is None or not b:
        return ""
    r = a / b
    return f"{r:.2f}" if r >= 0.01 else f"{r:.2g}"


@dataclass
class PeerRow:
    label: str
    ours: float
    sklearn: Optional[float]
    intelex: Optional[float]
    floor: Optional[tuple]
    quality: str
    notes: str

    @property
    def best_peer(self):
        times = [t for t in (self.sklearn, self.intelex) if t is not None]
        return min(times) if times else None


class Report:
    def __init__(self):
        self.rows = []
        self.package_rows = []
        self.peer_rows = []
        self.peer_notes = []
        self.peer_sections = []
        # Tables of other shapes, each a (title, markdown) pair, written after the others.
        self.tables = []

    def compare(self, label, ours, theirs, repeat=3, note=None):
        """Times ours() and theirs(); note(ours_result, theirs_result) adds a remark."""
        t_ours, m_ours, r_ours = measure(ours, repeat)
        t_theirs, m_theirs, r_theirs = measure(theirs, repeat)
        remark = note(r_ours, r_theirs) if note else ""
        row = (label, t_ours, t_theirs, t_ours / t_theirs, m_ours, m_theirs, remark)
        self.rows.append(row)
        print(
            f"{label:<44} ours {t_ours * 1e3:9.2f} ms  sklearn {t_theirs * 1e3:9.2f} ms  "
            f"ratio {row[3]:6.3f}  peak MB {m_ours:7.1f} / {m_theirs:7.1f}  {remark}",
            flush=True,
        )
        return r_ours, r_theirs

    def compare_three(self, label, package, native, peer, repeat=10, note=None):
        """Times the package, the raw module and scikit-learn on one workload, taking
        turns so that a busy spell on the machine hits all three alike; note(package
        result, peer result) adds a remark. The order of the turn rotates from one repeat
        to the next, and every turn starts with the cores idle: whichever runs right after
        another library's call can find that library's idle BLAS threads still spinning
        on them."""
        best = [float("inf")] * 3
        results = [None] * 3
        fns = (package, native, peer)
        for r in range(repeat):
            for k in ((r + t) % 3 for t in range(3)):
                time.sleep(SETTLE_S)
                start = time.perf_counter()
                results[k] = fns[k]()
                best[k] = min(best[k], time.perf_counter() - start)
        t_pkg, t_nat, t_peer = best
        remark = note(results[0], results[2]) if note else ""
        row = (label, t_pkg, t_nat, t_peer, t_pkg / t_nat, t_pkg / t_peer, remark)
        self.package_rows.append(row)
        print(
            f"{label:<44} tessark {t_pkg * 1e3:9.2f} ms  c_tessark_core {t_nat * 1e3:9.2f} ms  "
            f"sklearn {t_peer * 1e3:9.2f} ms  overhead {row[4]:6.3f}  {remark}",
            flush=True,
        )

    def add_peer_row(self, label, ours, sklearn, intelex, floor, quality, notes):
        """A row of the peer table: times in seconds (None where a side did not run), floor
        a (seconds, how it was computed) pair or None."""
        row = PeerRow(label, ours, sklearn, intelex, floor, quality, notes)
        self.peer_rows.append(row)
        text = f"{label:<58} ours {_ms(ours)} ms  sklearn {_ms(sklearn)} ms  " \
               f"intelex {_ms(intelex)} ms  ours/best {_ratio(ours, row.best_peer)}"
        if floor:
            text += f"  ours/floor {_ratio(ours, floor[0])}"
        print(f"{text}  {quality}", flush=True)

    def peer_markdown(self):
        lines = [
            "| workload | ours (ms) | scikit-learn (ms) | intelex (ms) | ours / scikit-learn | "
            "ours / intelex | ours / best peer | floor (ms) | ours / floor | quality | notes |",
            "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---|",
        ]
        for r in self.peer_rows:
            floor_ms = f"{r.floor[0] * 1e3:.2f} ({r.floor[1]})" if r.floor else ""
            floor_ratio = _ratio(r.ours, r.floor[0]) if r.floor else ""
            lines.append(
                f"| {r.label} | {_ms(r.ours)} | {_ms(r.sklearn)} | {_ms(r.intelex)} | "
                f"{_ratio(r.ours, r.sklearn)} | {_ratio(r.ours, r.intelex)} | "
                f"{_ratio(r.ours, r.best_peer)} | {floor_ms} | {floor_ratio} | {r.quality} | "
                f"{r.notes} |"
            )
        for title, body in self.peer_sections:
            lines += ["", f"### {title}", ""] + list(body)
        if self.peer_notes:
            lines += ["", "Set-up of this run:", ""] + [f"- {note}" for note in self.peer_notes]
        return "\n".join(lines) + "\n"

    def markdown(self):
        """The side-by-side tables of the rows this report holds: only those that have
        rows, so "" when it holds none."""
        lines = []
        if self.rows:
            lines += [
                "| case | ours (ms) | scikit-learn (ms) | ratio ours/theirs | peak MB ours | "
                "peak MB theirs | notes |",
                "|---|---:|---:|---:|---:|---:|---|",
            ]
            for label, t1, t2, ratio, m1, m2, remark in self.rows:
                lines.append(
                    f"| {label} | {t1 * 1e3:.2f} | {t2 * 1e3:.2f} | {ratio:.3f} | {m1:.1f} | "
                    f"{m2:.1f} | {remark} |"
                )
        if self.package_rows:
            if lines:
                lines.append("")
            lines += [
                "The `tessark` package beside the raw module it runs on and scikit-learn:",
                "",
                "| case | tessark (ms) | c_tessark_core (ms) | scikit-learn (ms) | "
                "tessark / c_tessark_core | tessark / scikit-learn | notes |",
                "|---|---:|---:|---:|---:|---:|---|",
            ]
            for label, t1, t2, t3, r_native, r_peer, remark in self.package_rows:
                lines.append(
                    f"| {label} | {t1 * 1e3:.2f} | {t2 * 1e3:.2f} | {t3 * 1e3:.2f} | "
                    f"{r_native:.3f} | {r_peer:.3f} | {remark} |"
                )
        return "\n".join(lines) + "\n" if lines else ""


_INTELEX_CHILD = """
import json, sys
import numpy as np
sys.path.insert(0, {here!r})
from sklearnex import patch_sklearn
patch_sklearn()
import {module} as bench
arrays = np.load({path!r})
print(json.dumps(bench.intelex_side(**{{name: arrays[name] for name in arrays.files}})))
"""


def intelex_log(side):
    """For a child process timing one side: patches scikit-learn with scikit-learn-intelex
    when side is "intelex", and returns the buffer that receives the sklearnex logger's
    INFO messages (it says there when it hands a fit back to scikit-learn); an empty
    buffer for the other sides."""
    import io
    import logging

    log = io.StringIO()
    if side == "intelex":
        from sklearnex import patch_sklearn

        logger = logging.getLogger("sklearnex")
        logger.addHandler(logging.StreamHandler(log))
        logger.setLevel(logging.INFO)
        patch_sklearn(verbose=False)
    return log


def intelex_accelerated(fn):
    """(fn(), whether scikit-learn-intelex ran oneDAL's code for it): True when every fit it
    reported ran accelerated, False when one fell back to scikit-learn, None when it reported
    nothing. For an intelex_side, in the patched process."""
    import logging

    lines = []

    class Collect(logging.Handler):
        def emit(self, record):
            lines.append(record.getMessage())

    logger = logging.getLogger("sklearnex")
    handler = Collect(logging.INFO)
    level, propagate = logger.level, logger.propagate
    logger.setLevel(logging.INFO)
    logger.addHandler(handler)
    logger.propagate = False
    try:
        result = fn()
    finally:
        logger.removeHandler(handler)
        logger.setLevel(level)
        logger.propagate = propagate
    fits = [line for line in lines if ".fit:" in line]
    return result, (all("running accelerated" in line for line in fits) if fits else None)


def in_intelex_process(module, arrays):
    """``module.intelex_side(**arrays)`` run in a process of its own with scikit-learn-intelex's
    patches applied (it brings its own oneTBB), on the arrays saved to disk; what it printed
    as JSON, or None when that process failed."""
    import json
    import pathlib
    import subprocess
    import tempfile

    import numpy as np

    with tempfile.TemporaryDirectory() as tmp:
        path = str(pathlib.Path(tmp) / "data.npz")
        np.savez(path, **arrays)
        code = _INTELEX_CHILD.format(here=str(pathlib.Path(__file__).parent), module=module,
                                     path=path)
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
        if done.returncode != 0:
            return None
        return json.loads(done.stdout.strip().splitlines()[-1])

