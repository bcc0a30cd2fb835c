"""Exact values the standard iteration must reproduce: centroids are cluster sums taken
in sample order, scaled by the reciprocal of the count."""
import numpy as np
import pytest
from sklearn.datasets import load_wine

import c_tessark_core as tc


def in_order_means(X, labels, k):
    means = np.zeros((k, X.shape[1]))
    for c in range(k):
        rows = X[labels == c]
        for j in range(X.shape[1]):
            total = 0.0
            for v in rows[:, j]:
                total += float(v)
            means[c, j] = (1.0 / len(rows)) * total
    return means


@pytest.mark.parametrize("kdtree", [False, True])
def test_converged_centroids_are_in_order_means_bit_for_bit(kdtree):
    # Wine: 178 samples, 13 features of very different scales, so the order of the
    # additions shows in the last bits of the sums.
    X = load_wine().data
    k = 4
    model = tc.KMeans(k, 300, 0.0, tc.STANDARD, kdtree)
    model.fit(X)
    labels = model.predict(X).astype(int)
    C = np.asarray(model.get_centroids()).reshape(X.shape[1], k).T
    # With tol = 0 the loop ends only when the labels no longer change, so the centroids
    # are the means of exactly the labels predict gives.
    np.testing.assert_array_equal(C, in_order_means(X, labels, k))
