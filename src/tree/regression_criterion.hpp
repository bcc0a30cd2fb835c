// The regression criteria of a tree: sums of a side's targets, the impurity they give and
// the score that ranks the splits of one node.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tessark {

enum class RegressionCriterion : std::int32_t {
    SquaredError = 0,
    FriedmanMse = 1,
    Poisson = 2,
    AbsoluteError = 3
};

// True for the known criteria.
inline bool known_regression_criterion(RegressionCriterion criterion) {
    const auto c = static_cast<std::int32_t>(criterion);
    return c >= 0 && c <= 3;
}

// The sums of one side of a split over D outputs, stored as 2 + 2 D doubles:
//   [0]         the samples, counted with their multiplicities
//   [1]         their weight W
//   [2 + d]     sum of w y_d
//   [2 + D + d] sum of w phi(y_d): y^2 for the squared errors, y ln y for Poisson
// A node's sums are the sums of its sides, so one side's follow from the node's and the
// other's.
inline std::size_t side_width(std::size_t outputs) {
    return 2 + 2 * outputs;
}

inline double second_moment(RegressionCriterion criterion, double y) {
    if (criterion == RegressionCriterion::Poisson) return y > 0.0 ? y * std::log(y) : 0.0;
    return y * y;
}

// Impurity of a side: the mean over the outputs of the weighted variance of y (half the
// Poisson deviance of the mean for Poisson). 0 for a side of no weight.
inline double side_impurity(RegressionCriterion criterion, const double* sums,
                            std::size_t outputs) {
    const double w = sums[1];
    if (!(w > 0.0)) return 0.0;
    double total = 0.0;
    for (std::size_t d = 0; d < outputs; ++d) {
        const double mean = sums[2 + d] / w;
        const double moment = sums[2 + outputs + d] / w;
        if (criterion == RegressionCriterion::Poisson) {
            total += moment - (mean > 0.0 ? mean * std::log(mean) : 0.0);
        } else {
            total += moment - mean * mean;
        }
    }
    return total / static_cast<double>(outputs);
}

// The score of a split into left and right (larger is better), which differs from the
// decrease of the weighted child impurity by a constant of the node: the sum of squares
// over the side weights for the squared error, Friedman's improvement for friedman_mse,
// and the sides' y-sum log-likelihood terms for Poisson (minus infinity when a side sums to
// zero or less, as no log-link mean exists there).
inline double split_score(RegressionCriterion criterion, const double* left, const double* right,
                          std::size_t outputs) {
    const double wL = left[1];
    const double wR = right[1];
    if (criterion == RegressionCriterion::FriedmanMse) {
        double sL = 0.0;
        double sR = 0.0;
        for (std::size_t d = 0; d < outputs; ++d) {
            sL += left[2 + d];
            sR += right[2 + d];
        }
        const double diff = wR * sL - wL * sR;
        return diff * diff / (wL * wR);
    }
    double score = 0.0;
    for (std::size_t d = 0; d < outputs; ++d) {
        const double sL = left[2 + d];
        const double sR = right[2 + d];
        if (criterion == RegressionCriterion::Poisson) {
            constexpr double kLeast = std::numeric_limits<double>::epsilon();
            if (sL <= kLeast || sR <= kLeast) return -std::numeric_limits<double>::infinity();
            score += sL * std::log(sL / wL) + sR * std::log(sR / wR);
        } else {
            score += sL * sL / wL + sR * sR / wR;
        }
    }
    return score;
}

}  // namespace tessark
