#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "svm/kernel_matrix.hpp"
#include "svm/smo.hpp"
#include "svm_problems.hpp"

namespace tessark {
namespace {

using svm_test::overlapping_classes;
using svm_test::Problem;

// Checks the optimality conditions of the result directly: the box, the equality
// constraint, decision values equal to sum_l a_l y_l K(l, i) + bias, and no pair violating
// the conditions by more than tol.
void expect_optimal(const KernelMatrix& K, const Problem& p, const SmoState& s, double C,
                    double tol) {
    double balance = 0.0;
    double up = -std::numeric_limits<double>::infinity();
    double low = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < p.n; ++i) {
        const double a = s.alphas[i];
        ASSERT_GE(a, 0.0);
        ASSERT_LE(a, C);
        balance += a * p.y[i];
        double f = s.bias;
        for (std::size_t l = 0; l < p.n; ++l) f += s.alphas[l] * p.y[l] * K(l, i);
        ASSERT_NEAR(s.decision[i], f, 1e-9 * (1.0 + std::fabs(f)));
        const double v = p.y[i] - (f - s.bias);
        const bool positive = p.y[i] > 0.0;
        if (positive ? a < C : a > 0.0) up = std::max(up, v);
        if (positive ? a > 0.0 : a < C) low = std::min(low, v);
    }
    EXPECT_NEAR(balance, 0.0, 1e-9 * C * static_cast<double>(p.n));
    EXPECT_LE(up - low, tol);
    EXPECT_LE(s.gap, tol);
}

TEST(Smo, ReachesTheOptimumForEveryKernel) {
    const Problem p = overlapping_classes(700, 5, 11);
    for (const KernelKind kind : {KernelKind::Linear, KernelKind::Poly, KernelKind::Rbf}) {
        KernelParams params;
        params.kind = kind;
        params.gamma = 0.2;
        params.coef0 = 1.0;
        params.degree = 2.0;
        const KernelMatrix K(p.X, p.n, p.m, params);
        SmoSettings settings;
        settings.C = 2.0;
        settings.tol = 1e-3;
        const SmoState s = run_smo(K, p.y, settings);
        expect_optimal(K, p, s, settings.C, settings.tol);
        // 700 samples take more than one working set.
        EXPECT_GT(s.rounds, 1u);
        const std::size_t free = static_cast<std::size_t>(std::count_if(
            s.alphas.begin(), s.alphas.end(), [&](double a) { return a > 0.0 && a < settings.C; }));
        EXPECT_GT(free, 0u);
        // The same inputs give the same model, bit for bit.
        const SmoState again = run_smo(K, p.y, settings);
        EXPECT_EQ(again.alphas, s.alphas);
        EXPECT_EQ(again.bias, s.bias);
    }
}

// Problems where no pair can move, or every pair moves straight to the box edge, end at once
// with a model that meets the conditions.
TEST(Smo, DegenerateProblemsEnd) {
    KernelParams params;
    params.kind = KernelKind::Linear;
    SmoSettings settings;
    {
        Problem one_class = overlapping_classes(20, 2, 3);
        std::fill(one_class.y.begin(), one_class.y.end(), 1.0);
        const KernelMatrix K(one_class.X, one_class.n, one_class.m, params);
        const SmoState s = run_smo(K, one_class.y, settings);
        for (const double a : s.alphas) EXPECT_EQ(a, 0.0);
        for (const double f : s.decision) EXPECT_EQ(f, 1.0);  // every sample on the +1 side
    }
    {
        // Identical rows: no curvature along any pair.
        Problem same = overlapping_classes(9, 2, 4);
        std::fill(same.X.begin(), same.X.end(), 0.0);
        const KernelMatrix K(same.X, same.n, same.m, params);
        const SmoState s = run_smo(K, same.y, settings);
        expect_optimal(K, same, s, settings.C, settings.tol);
    }
    {
        const std::vector<double> X = {1.0, 2.0};
        const std::vector<double> y = {1.0};
        const KernelMatrix K(X, 1, 2, params);
        const SmoState s = run_smo(K, y, settings);
        EXPECT_EQ(s.alphas, std::vector<double>{0.0});
    }
}

// A problem within one working set solved whole on a kernel held by the caller: the same
// optimum as on the kernel computed from X, and max_steps stops it short, flagged.
TEST(Smo, WholeSetOnAHeldKernelAndAStepBound) {
    const Problem p = overlapping_classes(300, 4, 5);
    KernelParams params;
    params.kind = KernelKind::Rbf;
    params.gamma = 0.5;
    const KernelMatrix fromX(p.X, p.n, p.m, params);
    std::vector<double> gram(p.n * p.n);
    for (std::size_t i = 0; i < p.n; ++i) {
        for (std::size_t j = 0; j < p.n; ++j) gram[j + i * p.n] = fromX(i, j);
    }
    const KernelMatrix held(gram.data(), p.n);
    SmoSettings settings;
    settings.tol = 1e-4;
    settings.gap_fraction = 1.0;
    settings.whole_set_to_tol = true;
    const SmoState s = run_smo(held, p.y, settings);
    expect_optimal(held, p, s, settings.C, settings.tol);
    EXPECT_FALSE(s.capped);
    EXPECT_EQ(s.rounds, 1u);  // one round and the confirmation
    const SmoState reference = run_smo(fromX, p.y, settings);
    EXPECT_NEAR(s.bias, reference.bias, 1e-3);

    settings.max_steps = 3;
    const SmoState stopped = run_smo(held, p.y, settings);
    EXPECT_EQ(stopped.steps, 3u);
    EXPECT_TRUE(stopped.capped);
}

// The general form: bounds of their own, and variables sharing kernel rows. Each sample split
// into two halves on its row, each half with half the bound, is the same problem in the
// samples' coefficients a_l y_l; bounds all equal to C are the shared C, exactly; and a
// variable of bound 0 never moves.
TEST(Smo, OwnBoundsAndSharedRowsGiveTheSamplesModel) {
    const Problem p = overlapping_classes(700, 5, 21);
    KernelParams params;
    params.kind = KernelKind::Rbf;
    params.gamma = 0.2;
    const KernelMatrix K(p.X, p.n, p.m, params);
    SmoSettings settings;
    settings.C = 2.0;
    settings.tol = 1e-6;
    const SmoState whole = run_smo(K, p.y, settings);

    const std::vector<double> same(p.n, settings.C);
    SmoProblem uniform(p.y);
    uniform.upper = &same;
    const SmoState own = run_smo(K, uniform, settings);
    EXPECT_EQ(own.alphas, whole.alphas);
    EXPECT_EQ(own.bias, whole.bias);

    std::vector<double> y2(2 * p.n);
    std::vector<double> half(2 * p.n, 0.5 * settings.C);
    std::vector<std::size_t> rows(2 * p.n);
    for (std::size_t l = 0; l < p.n; ++l) {
        y2[l] = y2[p.n + l] = p.y[l];
        rows[l] = rows[p.n + l] = l;
    }
    half[3] = 0.0;  // sample 3's first half cannot move; its second keeps half the bound
    SmoProblem split(y2);
    split.upper = &half;
    split.rows = &rows;
    const SmoState halves = run_smo(K, split, settings);
    EXPECT_EQ(halves.alphas[3], 0.0);
    for (std::size_t l = 0; l < p.n; ++l) {
        ASSERT_LE(halves.alphas[l], half[l]);
        ASSERT_LE(halves.alphas[p.n + l], half[p.n + l]);
    }
    // Sample 3 may take at most half of C: the reference is the samples' problem with that
    // bound.
    std::vector<double> bounds(p.n, settings.C);
    bounds[3] = 0.5 * settings.C;
    SmoProblem reference(p.y);
    reference.upper = &bounds;
    const SmoState expected = run_smo(K, reference, settings);
    for (std::size_t l = 0; l < p.n; ++l) {
        const double decision = halves.decision[l];
        ASSERT_NEAR(decision, expected.decision[l], 1e-4);
        ASSERT_NEAR(halves.decision[p.n + l], decision, 1e-12);
    }
}

}  // namespace
}  // namespace tessark
