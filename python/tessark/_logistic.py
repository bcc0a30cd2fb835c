"""What only LogisticRegression uses: its solver names, the penalty strengths of its
objective, and pickling of a model that is nothing but its arrays."""
from __future__ import annotations

from typing import Any, Dict, Tuple

import numpy as np

from ._base import _FORMAT_KEY, STATE_FORMAT
from ._publishing import publish_through

#: The native solvers: code of the package module's fit_logistic.
NATIVE_SOLVERS = {"lbfgs": 0, "newton-cg": 1, "fista": 2, "owlqn": 3, "proximal-newton": 4}

#: scikit-learn's solver names this package accepts because a native solver reaches the
#: same model (the minimum of the same objective), and the native solver each runs.
SOLVER_ALIASES = {"sag": "lbfgs", "saga": "proximal-newton", "newton-cholesky": "newton-cg"}

#: Solvers that handle the smooth penalties only.
SMOOTH_SOLVERS = ("lbfgs", "newton-cg")


def native_solver(solver: str) -> str:
    """The native solver that runs for the accepted name ``solver``."""
    return SOLVER_ALIASES.get(solver, solver)


def penalty_strengths(penalty, C: float, l1_ratio, n_samples: float) -> Tuple[float, float]:
    """(l2, l1) of the native objective ``mean loss + l2/2 |W|^2 + l1 |W|_1``: scikit-learn's
    ``C sum loss + penalty`` divided by ``C n``; for a weighted fit, ``n_samples`` is the sum
    of the weights and the mean loss the weighted one."""
    if penalty is None or np.isinf(C):
        return 0.0, 0.0
    scale = 1.0 / (float(C) * (n_samples if n_samples > 0 else 1))
    if penalty == "l2":
        return scale, 0.0
    if penalty == "l1":
        return 0.0, scale
    ratio = float(l1_ratio)
    return scale * (1.0 - ratio), scale * ratio


def check_solver_penalty(solver: str, penalty, l1_ratio) -> None:
    """Raises ValueError, in scikit-learn's words, for a penalty the solver cannot handle."""
    if penalty in ("l1", "elasticnet") and native_solver(solver) in SMOOTH_SOLVERS:
        raise ValueError(
            f"Solver {solver} supports only 'l2' or None penalties, got {penalty} penalty."
        )
    if penalty == "elasticnet" and l1_ratio is None:
        raise ValueError("l1_ratio must be specified when penalty is elasticnet.")


class ArrayModelMixin:
    """Fits published in one step (see _publishing) and pickling for an estimator whose
    model is its fitted arrays: the pickled state is the attribute dictionary and a format
    number; a state from a newer version, or learned arrays that are not finite float64 (or
    float32) of matching shapes, are refused."""

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        publish_through(cls)

    def __getstate__(self) -> Dict[str, Any]:
        state = dict(super().__getstate__())
        state[_FORMAT_KEY] = STATE_FORMAT
        return state

    def __setstate__(self, state: Dict[str, Any]) -> None:
        state = dict(state)
        fmt = state.pop(_FORMAT_KEY, None)
        name = type(self).__name__
        if not isinstance(fmt, int) or fmt < 1:
            raise ValueError(f"{name}: the pickled state has no valid format number")
        if fmt > STATE_FORMAT:
            raise ValueError(
                f"{name} was saved by a newer tessark (state format {fmt}); this version "
                f"reads formats up to {STATE_FORMAT}: upgrade tessark to load it"
            )
        if "coef_" in state:
            _check_learned(name, state.get("coef_"), state.get("intercept_"))
        super().__setstate__(state)


def _check_learned(name: str, coef, intercept) -> None:
    for label, value, ndim in (("coef_", coef, 2), ("intercept_", intercept, 1)):
        if (not isinstance(value, np.ndarray) or value.dtype not in (np.float64, np.float32)
                or value.ndim != ndim):
            raise ValueError(f"{name}: the pickled {label} is not a {ndim}-D float64 or "
                             "float32 array")
        if not np.all(np.isfinite(value)):
            raise ValueError(f"{name}: the pickled {label} is not finite")
    if coef.shape[0] != intercept.shape[0]:
        raise ValueError(f"{name}: the pickled coef_ and intercept_ do not match in rows")
