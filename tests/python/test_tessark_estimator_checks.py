"""scikit-learn's own estimator checks over every estimator of the package."""
import pytest
from sklearn.utils.estimator_checks import parametrize_with_checks

from tessark.cluster import KMeans
from tessark.decomposition import PCA
from tessark.ensemble import RandomForestClassifier
from tessark.linear_model import ElasticNet, Lasso, LinearRegression, LogisticRegression, Ridge
from tessark.svm import SVC
from tessark.tree import DecisionTreeClassifier

NO_ITERATION_COUNT = "the native solver does not report how many iterations it ran"

# Checks that cannot pass, per estimator, with the reason.
EXPECTED_FAILURES = {
    "Lasso": {"check_non_transformer_estimators_n_iter": NO_ITERATION_COUNT},
    "ElasticNet": {"check_non_transformer_estimators_n_iter": NO_ITERATION_COUNT},
    "RandomForestClassifier": {
        "check_classifiers_train": "predicts by majority vote, which can differ from the "
        "argmax of the averaged class fractions",
    },
}

ESTIMATORS = [
    LinearRegression(),
    Ridge(),
    Lasso(),
    ElasticNet(),
    LogisticRegression(),
    KMeans(n_clusters=3, random_state=0),
    PCA(),
    DecisionTreeClassifier(random_state=0),
    RandomForestClassifier(n_estimators=10, random_state=0),
    SVC(),
]


def _check_name(check):
    return getattr(check, "func", check).__name__


@pytest.mark.sklearn_checks
@parametrize_with_checks(ESTIMATORS)
def test_sklearn_estimator_checks(estimator, check):
    reason = EXPECTED_FAILURES.get(type(estimator).__name__, {}).get(_check_name(check))
    if reason is not None:
        pytest.xfail(reason)
    check(estimator)
