"""Runs one peer's side of the peer table in a process of its own.

    python peer_child.py sklearn|intelex

"intelex" applies scikit-learn-intelex's patches before scikit-learn is imported, so the
same scikit-learn classes run oneDAL's code wherever it has its own. The patches change
scikit-learn for the whole process, so this process never imports the package: the
bench times ours in its own process, beside unpatched scikit-learn.

The bench talks to the process over its standard streams, one JSON object a line: the
first line out describes the peer (versions, oneTBB); then for each workload key read
from stdin, one line with the best fit and predict times, the quality and what
scikit-learn-intelex reported running. Anything else a library prints goes to stderr."""
import json
import logging
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

# Imports neither scikit-learn's estimators nor anything native: the peers' classes are
# looked up only when a workload runs, after the patches are in place.
import peer_workloads as pw  # noqa: E402


class _Reports(logging.Handler):
    """Collects scikit-learn-intelex's "running accelerated version" / "fallback" lines."""

    def __init__(self):
        super().__init__(logging.INFO)
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage().strip())

    def take(self):
        lines, self.lines = self.lines, []
        return lines


def _describe(peer):
    import importlib.metadata as md

    import sklearn

    info = {"peer": peer, "python": sys.version.split()[0], "scikit-learn": sklearn.__version__}
    if peer == "intelex":
        for dist in ("scikit-learn-intelex", "daal", "tbb"):
            try:
                info[dist] = md.version(dist)
            except md.PackageNotFoundError:
                info[dist] = "not installed"
    return info


def _accelerated(lines, method):
    """True when oneDAL ran the method, False when it fell back, None when nothing was
    reported (the class is not one scikit-learn-intelex patches)."""
    mine = [line for line in lines if f".{method}:" in line]
    if not mine:
        return None
    return all("running accelerated" in line for line in mine)


def _run(workload, reports):
    import numpy as np

    data = workload.data()
    fit_s, est = pw.best_time(lambda: workload.peer(data).fit(data["X"], data.get("y")),
                            workload.repeat)
    fit_lines = reports.take()
    out = {"fit_s": fit_s, "accelerated_fit": _accelerated(fit_lines, "fit")}
    if workload.quality_seeds:
        def fit(seed):
            if seed == workload.quality_seeds[0]:
                return est
            return workload.peer(data, seed).fit(data["X"], data.get("y"))
        out["quality"], out["quality_spread"] = pw.seeded_quality(workload, data, fit,
                                                                  workload.peer_output)
    else:
        out["quality"] = workload.quality(data, workload.peer_output(est, data))
    reports.take()
    if workload.predict_label:
        method = getattr(est, workload.predict_method)
        predict_s, _ = pw.best_time(lambda: np.asarray(method(data["X_predict"])),
                                  workload.predict_repeat)
        out["predict_s"] = predict_s
        out["accelerated_predict"] = _accelerated(reports.take(), workload.predict_method)
    out["reports"] = sorted(set(fit_lines))
    return out


def main(peer):
    # Keep our protocol stream to ourselves: fd 1 goes to stderr for everything else.
    protocol = os.fdopen(os.dup(1), "w")
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    reports = _Reports()
    if peer == "intelex":
        from sklearnex import patch_sklearn

        patch_sklearn()
        logger = logging.getLogger("sklearnex")
        logger.setLevel(logging.INFO)
        # Its reports come to us alone, not to its own console handler.
        for handler in list(logger.handlers):
            logger.removeHandler(handler)
        logger.addHandler(reports)
        logger.propagate = False
    import warnings

    warnings.filterwarnings("ignore")
    protocol.write(json.dumps(_describe(peer)) + "\n")
    protocol.flush()
    for line in sys.stdin:
        key = line.strip()
        if not key:
            continue
        try:
            reply = _run(pw.BY_KEY[key], reports)
        except Exception as exc:  # reported in the table rather than ending the bench
            reply = {"error": f"{type(exc).__name__}: {exc}"}
        protocol.write(json.dumps(reply) + "\n")
        protocol.flush()


if __name__ == "__main__":
    main(sys.argv[1])
