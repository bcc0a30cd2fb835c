import subprocess
import sys
import textwrap

import numpy as np
import pytest
from sklearn.datasets import load_diabetes


@pytest.fixture(scope="session")
def diabetes():
    X, y = load_diabetes(return_X_y=True)
    return X, y


@pytest.fixture(scope="session")
def rng():
    return np.random.default_rng(12345)


def run_child(code, timeout=300):
    """Run code in a fresh interpreter, so a crash fails one test instead of the run."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "sklearn_checks: scikit-learn's estimator checks over the package (slow under "
        "sanitizers; deselect with -m 'not sklearn_checks')",
    )
    config.addinivalue_line(
        "markers",
        "cluster_seconds(n): how long a Dask test may wait on its cluster (default 120)",
    )
