"""Property-based search over every class: random shapes, dtypes and values (NaN, +-inf,
1e308, subnormals) in random call orders.

The property: each call either raises a Python exception or returns results of the
documented shape, finite wherever the inputs leave no room for overflow; a fitted model's
parameters are always finite; and a failed fit leaves the previous predictions unchanged.

`make test` runs a few dozen examples per class; `make fuzz` runs the long search
(HYPOTHESIS_PROFILE=long, optionally FUZZ_EXAMPLES=<count per class>).
"""
import os

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import c_tessark_core as tc
from hostile_cases import ESTIMATORS, LABELS, MAKERS, UNSUPERVISED

_common = dict(deadline=None, derandomize=True, print_blob=True,
               suppress_health_check=list(HealthCheck))
# Under the sanitizers every call is many times slower: a handful of examples per class.
_sanitized = "libasan" in os.environ.get("LD_PRELOAD", "")
settings.register_profile("bounded", max_examples=5 if _sanitized else 40, **_common)
settings.register_profile(
    "long", max_examples=int(os.environ.get("FUZZ_EXAMPLES", "2000")),
    **dict(_common, derandomize=False, database=None))
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "bounded"))

SPECIAL = [np.nan, np.inf, -np.inf, 1e308, -1e308, 5e-324, -5e-324, 2.2e-308, 0.0, -0.0]
# Values small enough that no sum, square or product of a fit on them can overflow.
MODERATE = 1e6

moderate_values = st.floats(-MODERATE, MODERATE, allow_nan=False, allow_subnormal=False)
any_values = st.one_of(moderate_values, st.sampled_from(SPECIAL),
                       st.floats(allow_nan=True, allow_infinity=True))


@st.composite
def matrices(draw):
    """Mostly 2-D float64 matrices (clean or hostile), sometimes other ranks and dtypes."""
    kind = draw(st.sampled_from(["clean", "clean", "hostile", "odd"]))
    if kind == "odd":
        dtype = draw(st.sampled_from([np.float64, np.float32, np.int64, np.bool_, np.uint8]))
        shape = draw(hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=6))
        return draw(hnp.arrays(dtype, shape))
    shape = (draw(st.integers(0, 14)), draw(st.integers(0, 4)))
    elements = moderate_values if kind == "clean" else any_values
    X = draw(hnp.arrays(np.float64, shape, elements=elements))
    if draw(st.booleans()):
        X = np.asfortranarray(X)
    return X


def labels_for(cls_name, n, draw):
    """Targets in the class's convention most of the time, otherwise anything."""
    if draw(st.integers(0, 4)) == 0:
        size = draw(st.sampled_from([n, max(n - 1, 0), n + 2]))
        return draw(hnp.arrays(np.float64, (size,), elements=any_values))
    if cls_name in LABELS:
        choices = LABELS[cls_name]
    elif "Regression" in cls_name:
        return draw(hnp.arrays(np.float64, (n,), elements=moderate_values))
    else:
        choices = (0.0, 1.0, 2.0, 3.0)
    return np.array(draw(st.lists(st.sampled_from(choices), min_size=n, max_size=n)),
                    dtype=np.float64)


@st.composite
def call_sequences(draw, cls_name):
    methods = [m for m in dir(getattr(tc, cls_name))
               if not m.startswith("_") and callable(getattr(getattr(tc, cls_name), m))]
    calls = []
    for _ in range(draw(st.integers(1, 6))):
        method = draw(st.sampled_from(["fit", "fit"] + methods))
        X = draw(matrices())
        n = X.shape[0] if X.ndim >= 1 else 1
        y = labels_for(cls_name, n, draw) if method == "fit" else None
        calls.append((method, X, y))
    return calls


def _moderate(*arrays):
    for a in arrays:
        a = np.asarray(a)
        if a.dtype.kind not in "fiub" or a.size == 0:
            continue
        if not np.all(np.abs(a.astype(np.float64)) <= MODERATE):
            return False
        nonzero = np.abs(a[a != 0].astype(np.float64))
        if nonzero.size and nonzero.min() < 1e-150:
            return False
    return True


def _outputs(model, cls_name, X_ref):
    """Everything the model answers about X_ref (None where it refuses)."""
    out = {}
    for method in ("predict", "predict_proba", "transform"):
        if hasattr(model, method) and not (cls_name == "RandomForestClassification"
                                           and method == "predict_proba"):
            try:
                out[method] = getattr(model, method)(X_ref)
            except Exception:  # refused: compared as refused
                out[method] = None
    return out


def _same(a, b):
    if a is None or b is None:
        return a is b
    return np.array_equal(np.asarray(a), np.asarray(b), equal_nan=True)


def _check_result(cls_name, method, X, result, model):
    X = np.asarray(X)
    n = X.shape[0]
    k = getattr(model, "get_n_components", lambda: None)()
    if method in ("predict", "fit_predict"):
        assert result.ndim == 1
        expected = n * k if cls_name == "PCA" and method == "predict" else n
        assert result.shape == (expected,), (method, result.shape, X.shape)
    elif method == "predict_proba":
        assert result.shape == (n, 2)
    elif method in ("transform", "fit_transform"):
        width = k if cls_name == "PCA" else 2  # MAKERS builds KMeans with two clusters
        # With no rows the width cannot be told from the result: it is 0.
        assert result.shape == (n, width if n else 0)


def _check_parameters(model):
    for getter in dir(model):
        if getter.startswith("get") or getter == "feature_importances":
            value = getattr(model, getter)()
            if isinstance(value, (list, float)):
                assert np.all(np.isfinite(value)), (getter, value)


def run_sequence(cls_name, calls):
    model = MAKERS[cls_name]()
    X_ref = np.random.default_rng(7).normal(size=(5, 2))
    fitted_on = None  # the data of the last successful fit
    for method, X, y in calls:
        before = _outputs(model, cls_name, X_ref) if method.startswith("fit") else None
        args = (X,) if method != "fit" or cls_name in UNSUPERVISED else (X, y)
        if method.startswith(("get", "check")) or method == "feature_importances":
            args = ()
        elif cls_name == "RandomForestClassification" and method == "predict_proba":
            flat = np.asarray(X, dtype=np.float64)
            if flat.ndim != 2:
                continue
            args = (list(flat.ravel(order="F")), flat.shape[0], flat.shape[1])
        try:
            result = getattr(model, method)(*args)
        except (ValueError, RuntimeError, TypeError, IndexError, OverflowError):
            if method.startswith("fit"):
                after = _outputs(model, cls_name, X_ref)
                for key in before:
                    assert _same(before[key], after[key]), f"failed {method} changed {key}"
            continue
        if method.startswith("fit"):
            fitted_on = (X, y)
            _check_parameters(model)
        if isinstance(result, np.ndarray) and method != "fit":
            _check_result(cls_name, method, X, result, model)
            if fitted_on is not None and _moderate(X, *[a for a in fitted_on if a is not None]):
                if method in ("predict", "fit_predict", "transform", "fit_transform"):
                    assert np.all(np.isfinite(result)), (method, result)


@pytest.mark.parametrize("cls_name", ESTIMATORS)
def test_random_call_sequences(cls_name):
    @given(call_sequences(cls_name))
    def check(calls):
        run_sequence(cls_name, calls)

    check()
