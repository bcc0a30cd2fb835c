"""Finite input whose values overflow what a fit computes: the package refuses it with a
ValueError and keeps the previous model, instead of reporting a model of nothing."""
import numpy as np
import pytest

from tessark.svm import SVC


def _huge_column():
    rng = np.random.default_rng(0)
    X = rng.uniform(-1.0, 1.0, size=(40, 3))
    y = (X[:, 0] > 0).astype(int)
    huge = X.copy()
    huge[:, 1] *= 1e308
    return X, huge, y


@pytest.mark.parametrize(
    "make, fragment",
    [
        # gamma="scale" from a variance that overflowed would be 0: every kernel value equal.
        (lambda: SVC(kernel="poly"), "variance of X overflowed"),
        (lambda: SVC(kernel="rbf"), "variance of X overflowed"),
        # A given gamma: the kernel values themselves overflow.
        (lambda: SVC(kernel="poly", gamma=1.0), "kernel values of X overflowed"),
        (lambda: SVC(kernel="rbf", gamma=1.0), "kernel values of X overflowed"),
    ],
)
def test_overflowing_fit_is_refused_and_the_previous_model_kept(make, fragment):
    X, huge, y = _huge_column()
    model = make().fit(X, y)
    before = model.decision_function(X)
    with pytest.raises(ValueError, match=fragment):
        model.fit(huge, y)
    np.testing.assert_array_equal(model.decision_function(X), before)
