#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "linear/logistic_loss.hpp"

namespace tessark {
namespace {

using Vec = std::vector<double>;

// A deterministic n x m column-major matrix with labels from a noisy linear rule.
struct Data {
    std::size_t n, m;
    Vec X, y;
    Data(std::size_t n_, std::size_t m_) : n(n_), m(m_), X(n_ * m_), y(n_) {
        for (std::size_t k = 0; k < X.size(); ++k) X[k] = std::sin(0.7 * double(k) + 0.3);
        for (std::size_t i = 0; i < n; ++i) {
            const double first = m > 0 ? X[i] : 0.0;
            y[i] = std::cos(1.3 * double(i)) + first > 0 ? 1 : 0;
        }
    }
    double score(const Vec& theta, std::size_t i) const {
        double s = theta[m];
        for (std::size_t j = 0; j < m; ++j) s += X[j * n + i] * theta[j];
        return s;
    }
};

// The loss, gradient and Hessian product written out sample by sample.
double naive_loss(const Data& D, const Vec& theta, double lambda, Vec& grad) {
    grad.assign(D.m + 1, 0.0);
    double loss = 0.0;
    for (std::size_t i = 0; i < D.n; ++i) {
        const double p = 1.0 / (1.0 + std::exp(-D.score(theta, i)));
        loss += -D.y[i] * std::log(p + 1e-15) - (1 - D.y[i]) * std::log(1 + 1e-15 - p);
        for (std::size_t j = 0; j < D.m; ++j) grad[j] += (p - D.y[i]) * D.X[j * D.n + i];
        grad[D.m] += p - D.y[i];
    }
    for (std::size_t j = 0; j <= D.m; ++j) {
        loss += 0.5 * lambda * theta[j] * theta[j];
        grad[j] += lambda * theta[j];
    }
    return loss;
}

Vec naive_hv(const Data& D, const Vec& theta, const Vec& v, double lambda) {
    Vec out(D.m + 1, 0.0);
    for (std::size_t i = 0; i < D.n; ++i) {
        const double p = 1.0 / (1.0 + std::exp(-D.score(theta, i)));
        const double w = p * (1 - p) * D.score(v, i);
        for (std::size_t j = 0; j < D.m; ++j) out[j] += w * D.X[j * D.n + i];
        out[D.m] += w;
    }
    for (std::size_t j = 0; j <= D.m; ++j) out[j] += lambda * v[j];
    return out;
}

void expect_close(const Vec& a, const Vec& b, double rel) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t j = 0; j < a.size(); ++j) {
        EXPECT_NEAR(a[j], b[j], rel * (1.0 + std::fabs(b[j]))) << j;
    }
}

// Sample counts within one chunk of rows and across several.
TEST(LogisticLoss, MatchesTheSampleBySampleSums) {
    const double lambda = 0.7;
    for (const std::size_t n : {0u, 1u, 7u, 2049u, 5000u, 40000u}) {
        for (const std::size_t m : {0u, 1u, 3u}) {
            const Data D(n, m);
            LogisticLoss loss(D.X, D.y, int(n), int(m + 1), lambda);
            Vec theta(m + 1), v(m + 1);
            for (std::size_t j = 0; j <= m; ++j) {
                theta[j] = 0.4 * double(j) - 0.5;
                v[j] = 1.0 - 0.3 * double(j);
            }
            Vec grad(m + 1), expected_grad;
            const double expected = naive_loss(D, theta, lambda, expected_grad);
            EXPECT_NEAR(loss.loss_and_gradient(theta, grad), expected, 1e-12 * (1 + expected));
            expect_close(grad, expected_grad, 1e-12);

            Vec hv;
            loss.hessian_vector_product(theta, v, hv);  // at the point just evaluated
            expect_close(hv, naive_hv(D, theta, v, lambda), 1e-12);
            Vec other = theta;
            other[0] += 0.25;  // a point the loss has not been evaluated at
            loss.hessian_vector_product(other, v, hv);
            expect_close(hv, naive_hv(D, other, v, lambda), 1e-12);
            loss.hessian_vector_product(theta, v, hv);
            expect_close(hv, naive_hv(D, theta, v, lambda), 1e-12);
        }
    }
}

// X read in place row by row (C order), through strides that leave gaps, and copied from a
// layout with neither its rows nor its columns contiguous: the same loss, gradient and
// Hessian product as the column-major X, across chunk boundaries and for feature counts
// below, at and past the vector kernels' widths, and past what the fused sweep keeps in
// registers.
TEST(LogisticLoss, EveryLayoutGivesTheSameValues) {
    const double lambda = 0.3;
    for (const std::size_t m : {1u, 3u, 8u, 9u, 50u, 64u, 70u, 71u, 72u, 130u}) {
        const std::size_t n = 3001;
        const Data D(n, m);
        Vec theta(m + 1), v(m + 1);
        for (std::size_t j = 0; j <= m; ++j) {
            theta[j] = 0.1 * std::cos(double(j)) - 0.05;
            v[j] = 0.5 - 0.02 * double(j);
        }
        LogisticLoss columns(D.X, D.y, int(n), int(m + 1), lambda);
        Vec grad(m + 1), hv;
        const double value = columns.loss_and_gradient(theta, grad);
        columns.hessian_vector_product(theta, v, hv);

        const std::size_t pad = 3;
        Vec rows((m + pad) * n), wide(2 * n * m);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < m; ++j) {
                rows[i * (m + pad) + j] = D.X[j * n + i];
                wide[2 * (i * m + j)] = D.X[j * n + i];  // every other value, row by row
            }
        }
        const MatrixView views[] = {
            MatrixView(rows.data(), n, m, std::ptrdiff_t(m + pad), 1),
            MatrixView(wide.data(), n, m, std::ptrdiff_t(2 * m), 2),
            MatrixView::column_major(D.X.data(), n, m),
        };
        for (const MatrixView& X : views) {
            LogisticLoss loss(X, D.y, lambda);
            Vec g(m + 1), h;
            EXPECT_NEAR(loss.loss_and_gradient(theta, g), value, 1e-12 * value) << m;
            expect_close(g, grad, 1e-12);
            loss.hessian_vector_product(theta, v, h);
            expect_close(h, hv, 1e-12);
        }
    }
}

// A line-search trial combines the scores of the two ends of its segment: its value agrees
// with the full evaluation there to rounding, and without both ends' scores it is the full
// evaluation.
TEST(LogisticLoss, TrialValuesAgreeWithFullEvaluations) {
    const Data D(5000, 4);
    LogisticLoss loss(D.X, D.y, 5000, 5, 1.0);
    const Vec a{0.1, -0.2, 0.3, 0.0, 0.05};
    const Vec b{-1.0, 2.0, 0.5, 1.5, -0.3};
    Vec g(5);
    loss.loss_and_gradient(a, g);
    loss.loss_and_gradient(b, g);
    for (const double t : {0.5, 0.125, std::ldexp(1.0, -30)}) {
        Vec point(5);
        for (std::size_t j = 0; j < 5; ++j) point[j] = a[j] + t * (b[j] - a[j]);
        const double trial = loss.loss_between(a, b, t, point);
        LogisticLoss fresh(D.X, D.y, 5000, 5, 1.0);
        const double full = fresh.loss_and_gradient(point, g);
        EXPECT_NEAR(trial, full, 1e-13 * full) << t;
        EXPECT_EQ(fresh.loss_between(a, b, t, point), full) << t;  // no scores kept for a, b
    }
}

// A trial told of a bound may stop once its loss is certain to lie above it (+infinity);
// otherwise, and always for a bound above the loss, it gives the trial value itself.
TEST(LogisticLoss, TrialsStopEarlyOnlyAboveTheirBound) {
    const Data D(50000, 4);
    LogisticLoss loss(D.X, D.y, 50000, 5, 1.0);
    const Vec a{0.1, -0.2, 0.3, 0.0, 0.05};
    const Vec b{-10.0, 20.0, 5.0, 15.0, -3.0};
    Vec g(5);
    loss.loss_and_gradient(a, g);
    loss.loss_and_gradient(b, g);
    const double inf = std::numeric_limits<double>::infinity();
    for (const double t : {1.0, 0.5, 1e-3}) {
        Vec point(5);
        for (std::size_t j = 0; j < 5; ++j) point[j] = a[j] + t * (b[j] - a[j]);
        const double value = loss.loss_between(a, b, t, point);
        for (const double bound : {value * (1 + 1e-12), value, std::nextafter(value, inf), inf}) {
            EXPECT_EQ(loss.loss_between(a, b, t, point, bound), value) << t;
        }
        for (const double bound : {value * (1 - 1e-12), std::nextafter(value, 0.0)}) {
            const double trial = loss.loss_between(a, b, t, point, bound);
            EXPECT_TRUE(trial == value || trial == inf) << t;
        }
        // Far below the loss: the pass stops, its value certainly above the bound.
        EXPECT_EQ(loss.loss_between(a, b, t, point, 0.01 * value), inf) << t;
    }
    // Labels other than 0 and 1 give terms of either sign: never an early stop.
    Vec y = D.y;
    y[0] = 0.5;
    LogisticLoss soft(D.X, y, 50000, 5, 1.0);
    soft.loss_and_gradient(a, g);
    soft.loss_and_gradient(b, g);
    const double value = soft.loss_between(a, b, 0.5, a);
    EXPECT_EQ(soft.loss_between(a, b, 0.5, a, -1e300), value);
}

// Chunks are summed in a fixed order: one thread and many give the same bits.
TEST(LogisticLoss, SameBitsOnAnyNumberOfThreads) {
    const Data D(40000, 6);
    const Vec theta{0.2, -0.1, 0.4, 0.0, -0.3, 0.1, 0.05};
    const Vec v{1.0, 0.5, -0.5, 0.25, 0.0, -1.0, 2.0};
    auto run = [&] {
        LogisticLoss loss(D.X, D.y, 40000, 7, 0.5);
        Vec g(7), h;
        const double value = loss.loss_and_gradient(theta, g);
        loss.hessian_vector_product(theta, v, h);
        g.push_back(value);
        g.insert(g.end(), h.begin(), h.end());
        return g;
    };
    const Vec many = run();
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(run(), many);
}

TEST(LogisticLoss, SaturatedProbabilitiesKeepTheLossFinite) {
    const Data D(50, 2);
    LogisticLoss loss(D.X, D.y, 50, 3, 1.0);
    for (const double scale : {1e3, -1e3, 1e6}) {
        const Vec theta{scale, -scale, scale};  // every p_i is exactly 0 or 1
        Vec grad(3);
        const double value = loss.loss_and_gradient(theta, grad);
        EXPECT_TRUE(std::isfinite(value)) << scale;
        for (const double g : grad) EXPECT_TRUE(std::isfinite(g));
        // Each misclassified sample costs -log(1e-15) (up to the 1 + 5 * 2^-52 constant).
        Vec expected_grad;
        EXPECT_NEAR(value, naive_loss(D, theta, 1.0, expected_grad), 1e-9 * value);
    }
}

TEST(LogisticLoss, SizeMessages) {
    const Vec X(12, 0.5), y(4, 1.0);
    struct Case {
        std::size_t x_size, y_size;
        int n, d;
        const char* message;
    };
    const Case cases[] = {
        {11, 4, 4, 4, "X_config size does not match n * m"},
        {12, 4, 4, 3, "X_config size does not match n * m"},
        {11, 3, 4, 4, "X_config size does not match n * m"},  // X is checked first
        {12, 3, 4, 4, "y size does not match n"},
        {0, 0, 0, 0, "X_config size does not match n * m"},  // no bias entry
        {12, 5, 4, 4, "y size does not match n"},
    };
    for (const Case& c : cases) {
        const Vec Xc(c.x_size, 0.5), yc(c.y_size, 1.0);
        try {
            LogisticLoss(Xc, yc, c.n, c.d, 1.0);
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    LogisticLoss loss(X, y, 4, 4, 1.0);
    Vec out;
    const Vec good(4, 0.0), bad(3, 0.0);
    for (const Vec* theta : {&bad, &good}) {
        for (const Vec* v : {&bad, &good}) {
            if (theta == &good && v == &good) continue;
            try {
                loss.hessian_vector_product(*theta, *v, out);
                ADD_FAILURE();
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()),
                          "theta or v size does not match number of features");
            }
        }
    }
    try {
        loss.loss_and_gradient(bad, out);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "theta size does not match number of features");
    }
}

}  // namespace
}  // namespace tessark
