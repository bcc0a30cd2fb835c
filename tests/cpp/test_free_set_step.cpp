#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "svm/free_set_step.hpp"
#include "svm/kernel_matrix.hpp"
#include "svm/smo.hpp"
#include "svm_problems.hpp"

namespace tessark {
namespace {

using svm_test::overlapping_classes;
using svm_test::Problem;

KernelParams cubic() {
    KernelParams params;
    params.kind = KernelKind::Poly;
    params.coef0 = 0.0;
    params.degree = 3.0;
    return params;
}

// v_i = y_i - sum_l a_l y_l K(l, i), computed directly.
std::vector<double> violations(const KernelMatrix& K, const Problem& p,
                               const std::vector<double>& a) {
    std::vector<double> v(p.n);
    for (std::size_t i = 0; i < p.n; ++i) {
        double f = 0.0;
        for (std::size_t l = 0; l < p.n; ++l) f += a[l] * p.y[l] * K(l, i);
        v[i] = p.y[i] - f;
    }
    return v;
}

// The dual objective 1/2 c^T K c - sum a with c = a y, from v: c^T K c = sum c (y - v).
double objective(const Problem& p, const std::vector<double>& a, const std::vector<double>& v) {
    double value = 0.0;
    for (std::size_t i = 0; i < p.n; ++i) value += 0.5 * a[i] * p.y[i] * (p.y[i] - v[i]) - a[i];
    return value;
}

void expect_feasible(const Problem& p, const std::vector<double>& a, double C) {
    double balance = 0.0;
    double scale = 0.0;
    for (std::size_t i = 0; i < p.n; ++i) {
        ASSERT_GE(a[i], 0.0);
        ASSERT_LE(a[i], C);
        balance += a[i] * p.y[i];
        scale += a[i];
    }
    EXPECT_NEAR(balance, 0.0, 1e-12 * (1.0 + scale));
}

// From the middle of the box, every step keeps the box and the sum constraint, keeps v equal
// to its definition, and lowers the objective.
TEST(FreeSetStep, LowersTheObjectiveAndKeepsTheConstraints) {
    const Problem p = overlapping_classes(300, 4, 5, 0.5);
    const KernelMatrix K(p.X, p.n, p.m, cubic());
    const double C = 1.0;
    std::vector<double> a(p.n, 0.5 * C);  // balanced: the labels alternate
    std::vector<double> v = violations(K, p, a);
    FreeSetStep step;
    double previous = objective(p, a, v);
    for (int t = 0; t < 5; ++t) {
        if (!step.apply(K, p.y, C, nullptr, p.n, a, v)) break;
        expect_feasible(p, a, C);
        const std::vector<double> exact = violations(K, p, a);
        for (std::size_t i = 0; i < p.n; ++i) {
            ASSERT_NEAR(v[i], exact[i], 1e-8 * (1.0 + std::fabs(exact[i])));
        }
        const double value = objective(p, a, exact);
        EXPECT_LT(value, previous);
        previous = value;
    }
}

// Near the optimum, with the free set already right, one step lands on it: every free
// coefficient then meets y f = 1 with one bias, which pairwise steps reach only slowly.
TEST(FreeSetStep, LandsOnTheOptimumOfTheFreeSet) {
    // Ten features: the cubic kernel's feature space (220 dimensions) is larger than the
    // free set, so K on it is not singular.
    const Problem p = overlapping_classes(300, 10, 6, 0.5);
    const KernelMatrix K(p.X, p.n, p.m, cubic());
    SmoSettings settings;
    settings.C = 1.0;
    settings.tol = 1e-6;
    const SmoState s = run_smo(K, p.y, settings);
    std::vector<double> a = s.alphas;
    // Move pairs of free coefficients of one class against each other, a little.
    std::vector<std::size_t> free;
    for (std::size_t i = 0; i < p.n; ++i) {
        if (a[i] > 0.0 && a[i] < settings.C) free.push_back(i);
    }
    ASSERT_GE(free.size(), 8u);
    for (std::size_t k = 0; k + 1 < free.size(); k += 2) {
        const std::size_t i = free[k];
        const std::size_t j = free[k + 1];
        if (p.y[i] != p.y[j]) continue;
        const double shift = 0.01 * std::min({a[i], settings.C - a[i], a[j], settings.C - a[j]});
        a[i] += shift;
        a[j] -= shift;
    }
    std::vector<double> v = violations(K, p, a);
    FreeSetStep step;
    ASSERT_TRUE(step.apply(K, p.y, settings.C, nullptr, p.n, a, v));
    expect_feasible(p, a, settings.C);
    double lowest = v[free[0]];
    double highest = v[free[0]];
    double range = 0.0;
    for (const std::size_t i : free) {
        ASSERT_GT(a[i], 0.0);
        ASSERT_LT(a[i], settings.C);
        lowest = std::min(lowest, v[i]);
        highest = std::max(highest, v[i]);
    }
    for (const double value : v) range = std::max(range, std::fabs(value));
    EXPECT_LE(highest - lowest, 1e-9 * range);
}

// A free set larger than allowed, or of fewer than two coefficients, is left alone.
TEST(FreeSetStep, DeclinesOutsideItsLimits) {
    const Problem p = overlapping_classes(40, 3, 7, 0.5);
    const KernelMatrix K(p.X, p.n, p.m, cubic());
    std::vector<double> a(p.n, 0.5);
    std::vector<double> v = violations(K, p, a);
    const std::vector<double> a0 = a;
    const std::vector<double> v0 = v;
    FreeSetStep step;
    EXPECT_FALSE(step.apply(K, p.y, 1.0, nullptr, p.n - 1, a, v));
    std::vector<double> bounded(p.n, 0.0);
    bounded[0] = 0.5;
    EXPECT_FALSE(step.apply(K, p.y, 1.0, nullptr, p.n, bounded, v));
    EXPECT_EQ(a, a0);
    EXPECT_EQ(v, v0);
}

}  // namespace
}  // namespace tessark
