"""What the tree and the forest share: settings in scikit-learn's terms turned into native
ones, labels mapped to the native class indices 0 .. K-1, and prediction."""
from __future__ import annotations

import math
import numbers

import numpy as np
from scipy.sparse import csr_matrix
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.utils._param_validation import Interval, RealNotInt, StrOptions
from sklearn.utils.validation import check_is_fitted

from ._tree_input import ACCEPTED, by_row_blocks, stacked_rows, tree_input
from ._tree_outputs import OutputLayout, has_several_outputs, impurity_scale
from ._weights import check_sample_weight, class_weights
from ._base import (
    LogProbaMixin,
    NativeStateMixin,
    encode_labels,
    native_seed,
    keep_model_on_failure,
    native_count,
    native_enum,
    package_module,
    unlimited,
    validate_data,
)

_CRITERIA = {"gini": "Gini", "entropy": "Entropy", "log_loss": "Logloss"}

#: The regression criteria, in scikit-learn's names, and their native names.
_REGRESSION_CRITERIA = {
    "squared_error": "SquaredError",
    "friedman_mse": "FriedmanMse",
    "poisson": "Poisson",
    "absolute_error": "AbsoluteError",
}

#: The settings every tree takes, in scikit-learn's terms (the forest adds its own).
TREE_PARAMETER_CONSTRAINTS: dict = {
    "criterion": [StrOptions(set(_CRITERIA))],
    # None and depths beyond the native 32-bit range both mean "no limit".
    "max_depth": [Interval(numbers.Integral, 1, None, closed="left"), None],
    "min_samples_split": [
        native_count(2),
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
    ],
    "min_samples_leaf": [
        native_count(1),
        Interval(RealNotInt, 0.0, 1.0, closed="neither"),
    ],
    "min_weight_fraction_leaf": [Interval(numbers.Real, 0.0, 0.5, closed="both")],
    "max_features": [
        Interval(numbers.Integral, 1, None, closed="left"),
        Interval(RealNotInt, 0.0, 1.0, closed="right"),
        StrOptions({"sqrt", "log2"}),
        None,
    ],
    "random_state": ["random_state"],
    "max_leaf_nodes": [Interval(numbers.Integral, 2, None, closed="left"), None],
    "min_impurity_decrease": [Interval(numbers.Real, 0.0, None, closed="left")],
    "max_bins": [native_count(2)],
    "ccp_alpha": [Interval(numbers.Real, 0.0, None, closed="left")],
}


def native_max_features(max_features, n_features: int) -> int:
    """Number of features examined at each node, as scikit-learn reads ``max_features``."""
    if max_features is None:
        return n_features
    if max_features == "sqrt":
        return max(1, int(math.sqrt(n_features)))
    if max_features == "log2":
        return max(1, int(math.log2(n_features)))
    if isinstance(max_features, numbers.Integral):
        return int(min(max_features, n_features))
    return max(1, int(max_features * n_features))


def native_min_samples(value, n_samples: int, least: int) -> int:
    """A node size as scikit-learn reads it: an integer as it is, a float in (0, 1] as
    that fraction of n_samples, rounded up (and at least ``least``)."""
    if isinstance(value, numbers.Integral):
        return int(value)
    return max(least, math.ceil(value * n_samples))


def native_min_samples_leaf(est, n_samples: int, sample_size: int) -> int:
    """The fewest samples of a leaf: ``min_samples_leaf`` as :func:`native_min_samples`
    reads it, raised to ``min_weight_fraction_leaf`` of the tree's sample size. Every
    sample weighs one (a bootstrap's drawn rows their multiplicity), so a leaf's weight is
    its sample count, and a count of at least that fraction of ``sample_size`` is one of
    at least its ceiling."""
    least = native_min_samples(est.min_samples_leaf, n_samples, 1)
    fraction = float(est.min_weight_fraction_leaf)
    if fraction > 0.0:
        least = max(least, math.ceil(fraction * sample_size))
    return least


def common_tree_settings(est, n_samples: int, n_features: int, sample_size=None,
                         outputs: int = 1, weighted: bool = False) -> dict:
    """Native settings every tree takes, converted from validated settings;
    ``sample_size`` is the number of samples each tree is grown on (n_samples by default).
    With several outputs the native tree grows on ``outputs`` stacked copies of the rows
    (:class:`OutputLayout`): its node sizes count every copy and its impurity differences
    are :func:`impurity_scale` times smaller. A ``weighted`` fit bounds its leaves'
    weight natively (``set_min_weight_fraction_leaf``), not through their sample count."""
    sample_size = n_samples if sample_size is None else sample_size
    criterion = _CRITERIA[est.criterion]
    if outputs > 1 and est.criterion == "log_loss":
        criterion = "Entropy"  # scikit-learn's log_loss of a tree is its entropy
    scale = impurity_scale(est.criterion, outputs)
    return dict(
        max_depth=unlimited(est.max_depth),
        min_samples_split=outputs * native_min_samples(est.min_samples_split, n_samples, 2),
        max_bins=int(est.max_bins),
        criterion=native_enum(package_module.Criterion, criterion),
        min_samples_leaf=outputs * (
            native_min_samples(est.min_samples_leaf, n_samples, 1) if weighted
            else native_min_samples_leaf(est, n_samples, sample_size)),
        max_leaf_nodes=unlimited(est.max_leaf_nodes),
        min_impurity_decrease=float(est.min_impurity_decrease) / scale,
        max_features=native_max_features(est.max_features, n_features),
    )


class TreeStructure:
    """A fitted tree's nodes as arrays, laid out as scikit-learn's ``tree_``.

    Node 0 is the root; node ``i`` sends a sample to ``children_left[i]`` when its value of
    ``feature[i]`` is at most ``threshold[i]``, otherwise to ``children_right[i]`` (NaN as
    ``missing_go_to_left[i]`` says). Leaves
    have children -1, feature -2 and threshold -2. ``value[i, 0]`` holds the class
    fractions of the training samples that reached node ``i``, one column per class of the
    estimator's ``classes_`` (``value[i, j]`` those of output ``j`` with several outputs).

    Attributes
    ----------
    node_count : int
        Number of nodes.
    capacity : int
        Same as ``node_count``.
    n_leaves : int
        Number of leaves.
    max_depth : int
        Depth of the deepest leaf (the root has depth 0).
    n_features : int
        Number of features the tree was fitted on.
    n_outputs : int
        Number of outputs.
    n_classes : ndarray of shape (n_outputs,)
        Number of classes of each output.
    children_left, children_right : ndarray of shape (node_count,)
        Children of each node (-1 for a leaf).
    feature : ndarray of shape (node_count,)
        Feature each split tests (-2 for a leaf).
    threshold : ndarray of shape (node_count,)
        Threshold of each split (-2 for a leaf).
    value : ndarray of shape (node_count, n_outputs, max(n_classes))
        Class fractions of the training samples at each node, output by output.
    impurity : ndarray of shape (node_count,)
        Impurity of each node's training samples (the mean over the outputs).
    n_node_samples : ndarray of shape (node_count,)
        Distinct training rows at each node (a row a bootstrap drew several times counts
        once).
    weighted_n_node_samples : ndarray of shape (node_count,)
        Training samples at each node, counted with their bootstrap multiplicities; the
        sum of their weights (times their multiplicities) when fitted with sample or class
        weights, ``value`` then holding weighted class fractions.
    missing_go_to_left : ndarray of shape (node_count,)
        1 where a split sends NaN to its left child (learned where the training samples
        held NaN of the split's feature, otherwise the child more of them reached), 0
        elsewhere.
    """

    def __init__(self, arrays: dict, n_classes):
        self.children_left = arrays["children_left"]
        self.children_right = arrays["children_right"]
        self.feature = arrays["feature"]
        self.threshold = arrays["threshold"]
        self.impurity = arrays["impurity"]
        self.n_node_samples = arrays["n_node_samples"]
        self.weighted_n_node_samples = arrays["weighted_n_node_samples"]
        self.missing_go_to_left = arrays["missing_go_to_left"].astype(np.uint8)
        n_classes = np.atleast_1d(np.asarray(n_classes, dtype=np.intp))
        value = arrays["value"]
        missing = int(n_classes.max()) - value.shape[2]
        if missing > 0:  # classes above the largest one the tree saw have no share
            value = np.concatenate([value, np.zeros(value.shape[:2] + (missing,))], axis=2)
        self.value = value
        self.node_count = self.capacity = len(self.threshold)
        self.n_leaves = int(np.count_nonzero(self.children_left == -1))
        self.max_depth = int(arrays["max_depth"])
        self.n_features = int(arrays["n_features"])
        self.n_outputs = len(n_classes)
        self.n_classes = n_classes
        for name in ("children_left", "children_right", "feature", "threshold", "value",
                     "impurity", "n_node_samples", "weighted_n_node_samples",
                     "missing_go_to_left"):
            getattr(self, name).flags.writeable = False


class TreeBase(NativeStateMixin):
    """What every tree and forest estimator shares: importances, NaN and several outputs
    accepted, and validated input for prediction. Subclasses give
    ``_native_importances``."""

    @property
    def feature_importances_(self):
        """Impurity decrease credited to each feature, normalised to sum 1 (zeros when no
        split decreased the impurity).

        Raises NotFittedError before ``fit``."""
        check_is_fitted(self)
        return np.asarray(self._native_importances(), dtype=np.float64)

    def __getstate__(self):
        state = super().__getstate__()
        state.pop("_structure", None)
        return state

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True  # NaN goes to the side each split learned
        tags.input_tags.sparse = True  # csr and csc, read without densifying at predict
        tags.target_tags.multi_output = True  # y may have several columns
        return tags

    def _more_tags(self):  # scikit-learn before 1.6
        return {"allow_nan": True, "multioutput": True, "X_types": ["2darray", "sparse"]}

    def _validated(self, X, check_finite="allow-nan"):
        check_is_fitted(self)
        return tree_input(validate_data(self, X, reset=False, check_finite=check_finite,
                                        **ACCEPTED))

class TreeClassifierBase(LogProbaMixin, TreeBase, ClassifierMixin, BaseEstimator):
    """Subclasses give ``_new_native(n_samples, n_features)``, ``_native_proba`` and
    ``_native_importances``."""

    def fit(self, X, y, sample_weight=None):
        """Grow the model.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Training data.
        y : array-like of shape (n_samples,) or (n_samples, n_outputs)
            Class labels of any kind (strings, 0/1, -1/+1, any integers); with several
            columns, each column is an output with its own classes.
        sample_weight : array-like of shape (n_samples,), default=None
            Weight of each sample (finite, not negative, not all zero); None weighs every
            sample 1. Class counts, impurities, leaf probabilities, importances and
            pruning use the summed weights, times ``class_weight``'s; a sample of weight 0
            is left out, and integer weights grow the tree of the samples repeated that
            many times. ``min_samples_split`` and ``min_samples_leaf`` still count samples.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        with keep_model_on_failure(self):
            self._validate_params()
            layout = None
            if has_several_outputs(y):
                X, y = validate_data(self, X, y, check_finite="allow-nan", multi_output=True,
                                     **ACCEPTED)
                X = tree_input(X)
                self._check_several_outputs(y)
                encoded = [encode_labels(y[:, j]) for j in range(y.shape[1])]
                classes = [c for c, _ in encoded]
                indices = np.column_stack([i for _, i in encoded])
                weights = self._sample_weights(sample_weight, classes, indices)
                layout = OutputLayout(classes, self.criterion)
                model = self._grow(stacked_rows(X, layout.outputs),
                                   layout.stacked_targets(indices), classes, layout, weights)
            else:
                X, y = validate_data(self, X, y, check_finite="allow-nan", **ACCEPTED)
                X = tree_input(X)
                classes, indices = encode_labels(y)
                weights = self._sample_weights(sample_weight, [classes], indices[:, None])
                model = self._grow(X, indices.astype(np.float64), classes, None, weights)
            if model is None:  # nothing new to grow
                return self
            self.__dict__.pop("_structure", None)
            self._native = model
            self.classes_ = classes
            if layout is None:
                self.n_classes_ = len(classes)
                self.n_outputs_ = 1
            else:
                self.n_classes_ = [len(c) for c in classes]
                self.n_outputs_ = layout.outputs
            self._outputs = layout
            self._after_fit(indices if layout is not None else y)
        return self

    def _check_several_outputs(self, y):
        """Refuses, before anything is grown, a y of several columns the settings cannot
        take."""

    def _class_weight_in_python(self):
        """The ``class_weight`` multiplied into the sample weights here (a subclass may
        leave one to its native fit)."""
        return self.class_weight

    def _sample_weights(self, sample_weight, classes, indices):
        """Each sample's weight, checked before anything is grown: ``sample_weight``
        times the weight ``class_weight`` gives the sample's class in every output
        (``'balanced'`` counts the classes unweighted, as scikit-learn's trees do); None
        when there are neither. ``classes`` holds each output's classes, ``indices`` each
        sample's class index per output, (n_samples, n_outputs)."""
        weights = check_sample_weight(sample_weight, indices.shape[0])
        class_weight = self._class_weight_in_python()
        if class_weight is None:
            return weights
        outputs = len(classes)
        if outputs > 1 and not (class_weight == "balanced" or isinstance(class_weight, list)):
            raise ValueError(
                "For multi-output, class_weight should be a list of dicts, or the string "
                '"balanced".'
            )
        if isinstance(class_weight, list):
            if len(class_weight) != outputs:
                raise ValueError(
                    "For multi-output, number of elements in class_weight should match "
                    "number of outputs."
                )
            per_output = class_weight
        else:
            per_output = [class_weight] * outputs
        product = np.ones(indices.shape[0])
        for j, (weight, known) in enumerate(zip(per_output, classes)):
            product *= class_weights(weight, known, indices[:, j])[indices[:, j]]
        if weights is not None:
            product *= weights
        return np.ascontiguousarray(product, dtype=np.float64)

    def _grow(self, X, targets, classes, layout, weights=None):
        """A native model fitted on X and the class indices ``targets`` (with several
        outputs, on the stacked rows and labels of ``layout``), original row i weighing
        ``weights[i]`` (None: unweighted)."""
        outputs = 1 if layout is None else layout.outputs
        model = self._new_native(X.shape[0] // outputs, X.shape[1], outputs,
                                 weighted=weights is not None)
        model.fit_weighted(X, targets, None if weights is None else np.tile(weights, outputs))
        return model

    def _after_fit(self, y=None):
        """Learned attributes a subclass derives from the fitted native model and the
        training labels."""

    def predict(self, X):
        """Predict class labels.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        y_pred : ndarray of shape (n_samples,) or (n_samples, n_outputs)
            Predicted labels, taken from ``classes_`` (column j from ``classes_[j]`` with
            several outputs).
        """
        X = self._validated(X)
        layout = self.__dict__.get("_outputs")
        if layout is not None:
            return self._predict_outputs(layout, X)
        return self.classes_[by_row_blocks(X, self._native.predict).astype(np.intp)]

    def _predict_outputs(self, layout, X):
        """Each output's class of highest fraction (the first among equals), (n, k)."""
        parts = layout.split_fractions(by_row_blocks(X, self._native_proba))
        return np.column_stack([classes[np.argmax(part, axis=1)]
                                for classes, part in zip(self.classes_, parts)])

    def predict_proba(self, X):
        """Class probabilities: the class fractions of the training samples in the
        leaves each sample reaches (averaged over the trees of a forest).

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        proba : ndarray of shape (n_samples, n_classes), or a list of n_outputs such arrays
            Columns follow ``classes_`` (output j's follow ``classes_[j]``).
        """
        X = self._validated(X)
        layout = self.__dict__.get("_outputs")
        if layout is not None:
            return layout.split_fractions(
                np.asarray(by_row_blocks(X, self._native_proba),
                           dtype=np.float64).reshape(X.shape[0], -1))
        proba = np.asarray(by_row_blocks(X, self._native_proba),
                           dtype=np.float64).reshape(X.shape[0], -1)
        missing = self.n_classes_ - proba.shape[1]
        if missing > 0:  # classes above the largest one a model saw get no share
            proba = np.hstack([proba, np.zeros((proba.shape[0], missing))])
        return proba


#: The settings every regression tree takes (the classifiers' with the regression criteria).
REGRESSION_TREE_PARAMETER_CONSTRAINTS: dict = {
    **TREE_PARAMETER_CONSTRAINTS,
    "criterion": [StrOptions(set(_REGRESSION_CRITERIA))],
}


def regression_tree_settings(est, n_samples: int, n_features: int, random_splits: bool,
                             seed: int = -1):
    """The native settings of a regression tree (or of each tree of a forest) from
    validated settings; ``seed`` seeds the tree's feature draws (-1: the random device)."""
    s = package_module.RegressionTreeSettings()
    s.max_depth = unlimited(est.max_depth)
    s.min_samples_split = native_min_samples(est.min_samples_split, n_samples, 2)
    s.min_samples_leaf = native_min_samples(est.min_samples_leaf, n_samples, 1)
    s.max_leaf_nodes = unlimited(est.max_leaf_nodes)
    s.min_impurity_decrease = float(est.min_impurity_decrease)
    s.max_features = native_max_features(est.max_features, n_features)
    s.max_bins = int(est.max_bins)
    s.criterion = native_enum(package_module.RegressionCriterion,
                              _REGRESSION_CRITERIA[est.criterion])
    s.random_splits = bool(random_splits)
    s.min_weight_fraction_leaf = float(est.min_weight_fraction_leaf)
    s.random_seed = int(seed)
    return s


def check_poisson_targets(y) -> None:
    """scikit-learn's refusals of targets the Poisson criterion cannot fit."""
    if np.any(y < 0):
        raise ValueError(
            "Some value(s) of y are negative which is not allowed for Poisson regression."
        )
    if np.sum(y) <= 0:
        raise ValueError(
            "Sum of y is not positive which is necessary for Poisson regression."
        )


class TreeRegressorBase(TreeBase, RegressorMixin, BaseEstimator):
    """The regression tree and forests: targets of one or several numeric columns, leaves
    holding the weighted mean of each, ``score`` the R² of the prediction. Subclasses give
    ``_grow(X, Y, weights)`` (a fitted native model, or None when nothing new was grown)
    and ``_native_importances``."""

    def fit(self, X, y, sample_weight=None):
        """Grow the model.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Training data; NaN goes to the side of each split the training samples showed
            best (or the side more of them reached).
        y : array-like of shape (n_samples,) or (n_samples, n_outputs)
            Targets; with several columns, each is an output and a split lowers the sum of
            the outputs' impurities.
        sample_weight : array-like of shape (n_samples,), default=None
            Weight of each sample (finite, not negative, not all zero); None weighs every
            sample 1. Means, impurities, importances and pruning use the summed weights;
            integer weights grow the tree of the samples repeated that many times.
            ``min_samples_split`` and ``min_samples_leaf`` still count samples.

        Returns
        -------
        self : object
            The fitted estimator.
        """
        with keep_model_on_failure(self):
            self._validate_params()
            X, y = validate_data(self, X, y, check_finite="allow-nan", multi_output=True,
                                 y_numeric=True, **ACCEPTED)
            X = tree_input(X)
            y = np.asarray(y, dtype=np.float64)
            targets = np.ascontiguousarray(y.reshape(y.shape[0], -1))
            weights = check_sample_weight(sample_weight, X.shape[0])
            if self.criterion == "poisson":
                check_poisson_targets(targets)
            model = self._grow(X, targets, weights)
            if model is None:  # nothing new to grow
                return self
            self.__dict__.pop("_structure", None)
            self._native = model
            self.n_outputs_ = targets.shape[1]
            self._after_fit(y)
        return self

    def _after_fit(self, y):
        """Learned attributes a subclass derives from the fitted native model and y."""

    def predict(self, X):
        """Predict the targets: the weighted mean of the training targets in each
        sample's leaf (averaged over the trees of a forest).

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Samples.

        Returns
        -------
        y_pred : ndarray of shape (n_samples,) or (n_samples, n_outputs)
            Predicted targets.
        """
        X = self._validated(X)
        return self._shaped(by_row_blocks(X, self._native.predict))

    def _shaped(self, values):
        """Predictions of shape (n, n_outputs) as scikit-learn returns them: one
        dimension for one output."""
        values = np.asarray(values, dtype=np.float64)
        return values.ravel() if self.n_outputs_ == 1 else values


def draw_forest_seed(random_state) -> int:
    """The native seed of a forest's draws: from ``random_state``, or drawn afresh for
    None (a forest's trees always follow from one seed, so that trees added later continue
    its draws)."""
    seed = native_seed(random_state)
    if seed < 0:
        seed = int(np.random.default_rng().integers(2**31 - 1))
    return seed
