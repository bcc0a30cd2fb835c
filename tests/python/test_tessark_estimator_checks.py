"""scikit-learn's own estimator checks over every estimator of the package.

The checks known to fail are listed with their reason and run as strict expected
failures: a listed check that starts passing fails the run, so no stale reason stays."""
import pytest
from sklearn.utils.estimator_checks import parametrize_with_checks

from estimator_recipes import estimators, quick

# Checks that cannot pass, per estimator, with the reason.
EXPECTED_FAILURES: dict = {}


def expected_failed_checks(estimator):
    return EXPECTED_FAILURES.get(type(estimator).__name__, {})


def strict(parametrization):
    """The parametrization with its expected failures strict (scikit-learn before 1.8
    leaves strictness to pytest's configuration)."""
    names, params = parametrization.mark.args
    kept = []
    for param in params:
        if not hasattr(param, "marks"):  # a plain (estimator, check) pair
            kept.append(param)
            continue
        marks = [
            pytest.mark.xfail(reason=mark.kwargs.get("reason", ""), strict=True)
            if mark.name == "xfail" else mark
            for mark in param.marks
        ]
        kept.append(pytest.param(*param.values, marks=marks, id=param.id))
    return pytest.mark.parametrize(names, kept, **parametrization.mark.kwargs)


@pytest.mark.sklearn_checks
@strict(parametrize_with_checks([quick(cls) for _, cls in estimators()],
                                expected_failed_checks=expected_failed_checks))
def test_sklearn_estimator_checks(estimator, check):
    check(estimator)
