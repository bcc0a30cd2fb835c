"""Long fits release the interpreter lock and stop on Ctrl-C; each case runs in a child
process, so a hang or a crash fails one test."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

# Fits that take several seconds on one core, with the data they need.
LONG_FITS = {
    "forest": (
        "X = rng.normal(size=(20000, 20)); y = (X[:, 0] + X[:, 1] > 0).astype(int)",
        "RandomForestClassifier(n_estimators=1000, random_state=0)",
    ),
    # So many trees that drawing their bootstrap samples alone takes seconds.
    "forest_many_trees": (
        "X = rng.normal(size=(20000, 20)); y = (X[:, 0] + X[:, 1] > 0).astype(int)",
        "RandomForestClassifier(n_estimators=20000, max_depth=2, random_state=0)",
    ),
    "kmeans": (
        "X = rng.normal(size=(200000, 10)); y = None",
        "KMeans(n_clusters=200, algorithm='lloyd', max_iter=100000, tol=0.0, random_state=0)",
    ),
    "svc": (
        # many samples on the wrong side of a linear boundary keep SMO busy for seconds
        "X = rng.normal(size=(60000, 10)); y = (X[:, 0] + 3 * rng.normal(size=60000) > 0)",
        "SVC(kernel='linear', C=10.0)",
    ),
}

PRELUDE = """
import sys, threading, time
import numpy as np
from tessark.cluster import KMeans
from tessark.ensemble import RandomForestClassifier
from tessark.svm import SVC
rng = np.random.default_rng(0)
"""


@pytest.mark.parametrize("case", sorted(LONG_FITS))
def test_ctrl_c_stops_a_fit_within_a_second_and_keeps_the_model(case):
    data, constructor = LONG_FITS[case]
    code = PRELUDE + data + f"""
model = {constructor}
quick = model.get_params()
model.set_params(**{{k: v for k, v in dict(n_estimators=5, max_iter=5, max_passes=1).items()
                     if k in quick}})
model.fit(X[:300], None if y is None else y[:300])
before = model.predict(X)
state = {{k: v for k, v in vars(model).items() if k.endswith("_")}}
model.set_params(**quick)
print("ready", flush=True)
try:
    model.fit(X, y)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
    assert np.array_equal(model.predict(X), before)
    assert all(np.array_equal(np.asarray(getattr(model, k)), np.asarray(v))
               for k, v in state.items())
    print("kept", flush=True)
"""
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready", child.stderr.read()
        time.sleep(1.0)
        sent = time.monotonic()
        os.kill(child.pid, signal.SIGINT)
        line = child.stdout.readline().strip()
        latency = time.monotonic() - sent
        # The rest through the same buffered stream: communicate() reads the pipe itself and
        # would miss a "kept" that arrived together with "interrupted".
        rest = (child.stdout.read(), child.stderr.read())
        child.wait(timeout=60)
    finally:
        child.kill()
    assert line == "interrupted", (child.returncode, rest[1])
    assert rest[0].strip() == "kept", (child.returncode, rest[1])
    # a second, plus room for a machine shared with other work
    assert latency < 1.5


def test_other_threads_run_during_a_fit_and_fits_overlap():
    code = PRELUDE + textwrap.dedent("""
    import os
    X = rng.normal(size=(3000, 5)); y = (X[:, 0] * X[:, 1] > 0).astype(int)

    def fit():
        SVC(C=10.0).fit(X, y)

    # a Python thread counts while the main thread fits
    counts, stop = [0], threading.Event()
    def count():
        while not stop.is_set():
            counts[0] += 1
    counter = threading.Thread(target=count)
    counter.start()
    fit()
    stop.set()
    counter.join()

    # a short fit on the main thread ends while a long one runs on another thread
    long_fit = threading.Thread(target=lambda: [fit() for _ in range(20)])
    long_fit.start()
    time.sleep(0.2)
    fit()
    overlapped = long_fit.is_alive()
    long_fit.join()

    # two fits on two idle cores take clearly less than twice one fit
    idle = (os.cpu_count() or 1) - os.getloadavg()[0] >= 2
    best_ratio = float("inf")
    for _ in range(2 if idle else 0):
        start = time.perf_counter()
        fit(); fit()
        sequential = time.perf_counter() - start
        threads = [threading.Thread(target=fit) for _ in range(2)]
        start = time.perf_counter()
        for t in threads: t.start()
        for t in threads: t.join()
        best_ratio = min(best_ratio, (time.perf_counter() - start) / sequential)
    print(counts[0], overlapped, best_ratio if idle else 0.0)
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            timeout=600)
    assert result.returncode == 0, result.stderr
    counted, overlapped, ratio = result.stdout.split()
    # Holding the lock, the counter would hardly move during the fit.
    assert int(counted) > 100_000
    assert overlapped == "True"
    # Only measurable on a machine with two cores to spare (0.0 means it was busy).
    assert float(ratio) < 0.8
