"""Side-by-side timing of our estimators and their scikit-learn counterparts."""
import gc
import os
import threading
import time

PAGE = os.sysconf("SC_PAGE_SIZE")


def _rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


class PeakMemory:
    """Peak resident memory above the level at entry, sampled every millisecond."""

    def __enter__(self):
        gc.collect()
        self.base = _rss_bytes()
        self.peak = self.base
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()
        return self

    def _sample(self):
        while not self._stop.is_set():
            self.peak = max(self.peak, _rss_bytes())
            time.sleep(0.001)

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.peak = max(self.peak, _rss_bytes())

    @property
    def megabytes(self):
        return (self.peak - self.base) / 2**20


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


class Report:
    def __init__(self):
        self.rows = []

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

    def markdown(self):
        lines = [
            "| case | ours (ms) | scikit-learn (ms) | ratio ours/theirs | peak MB ours | "
            "peak MB theirs | notes |",
            "|---|---:|---:|---:|---:|---:|---|",
        ]
        for label, t1, t2, ratio, m1, m2, remark in self.rows:
            lines.append(
                f"| {label} | {t1 * 1e3:.2f} | {t2 * 1e3:.2f} | {ratio:.3f} | {m1:.1f} | "
                f"{m2:.1f} | {remark} |"
            )
        return "\n".join(lines) + "\n"
