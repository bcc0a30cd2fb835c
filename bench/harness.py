"""Side-by-side timing of our estimators and their scikit-learn counterparts."""
import gc
import time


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


class Report:
    def __init__(self):
        self.rows = []
        self.package_rows = []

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

    def compare_three(self, label, package, native, peer, repeat=5, note=None):
        """Times the package, the raw module and scikit-learn on one workload, taking
        turns so that a busy spell on the machine hits all three alike; note(package
        result, peer result) adds a remark."""
        best = [float("inf")] * 3
        results = [None] * 3
        for _ in range(repeat):
            for k, fn in enumerate((package, native, peer)):
                start = time.perf_counter()
                results[k] = fn()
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
        if self.package_rows:
            lines += [
                "",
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
        return "\n".join(lines) + "\n"
