/*
 * Checks the value, gradient, Hessian products and dense Hessian of ClassLogLoss against each
 * other, against finite differences, and across memory layouts and sample weights. Data and point
 * supply fixed inputs computed from sines and cosines, so no random seed is needed. Two classes
 * are modelled with one score and K > 2 classes with K scores, and the derivative, Hessian and
 * weight tests build their ClassLossShape by that rule. The remaining tests cover refused labels,
 * softmax overflow, and three L1 solvers run on a Quadratic with a known minimum.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/matrix_view.hpp"
#include "linear/class_log_loss.hpp"
#include "linear/class_scores.hpp"
#include "optim/owlqn.hpp"
#include "optim/proximal_gradient.hpp"
#include "optim/proximal_newton.hpp"

namespace tessark {
namespace {

using Vec = std::vector<double>;

// n x m samples in rows (or columns) and labels 0 ... K - 1 from a noisy rule.
struct Data {
    std::size_t n, m;
    Vec rows, cols, labels;
    Data(std::size_t n_, std::size_t m_, std::size_t classes)
        : n(n_), m(m_), rows(n_ * m_), cols(n_ * m_), labels(n_) {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < m; ++j) {
                const double v = std::sin(0.7 * double(i * m + j) + 0.3);
                rows[i * m + j] = v;
                cols[j * n + i] = v;
            }
            const double s = std::cos(1.3 * double(i)) + rows[i * m];
            // tanh maps s into (-1, 1), and the shift and halving take that to (0, 1); the factor
            // 0.999 keeps the floor below classes even at the top end. With s = 0 and 3 classes:
            // 0.5 * 3 * 0.999 = 1.4985, so label 1.
            labels[i] = std::floor((std::tanh(s) + 1.0) / 2.0 * double(classes) * 0.999);
        }
    }
    MatrixView row_view() const { return {rows.data(), n, m, std::ptrdiff_t(m), 1}; }
    MatrixView col_view() const { return MatrixView::column_major(cols.data(), n, m); }
};

Vec point(std::size_t d, double scale) {
    Vec theta(d);
    for (std::size_t i = 0; i < d; ++i) theta[i] = scale * std::cos(0.9 * double(i) + 0.2);
    return theta;
}

struct Case {
    std::size_t classes;  // 2: the binomial model (one score)
    bool intercept;
};

class ClassLogLossDerivatives : public ::testing::TestWithParam<Case> {};

// The gradient against central differences of the value, the Hessian products against
// central differences of the gradient, and the same numbers from either layout of X.
TEST_P(ClassLogLossDerivatives, MatchFiniteDifferencesInBothLayouts) {
    const Case c = GetParam();
    const Data data(300, 5, c.classes);
    const ClassLossShape shape{c.classes == 2 ? 1 : c.classes, c.intercept};
    ClassLogLoss loss(data.row_view(), data.labels, shape, 0.3, 1.0 / 300.0);
    ClassLogLoss by_columns(data.col_view(), data.labels, shape, 0.3, 1.0 / 300.0);
    const Vec theta = point(loss.size(), 0.5);
    const Vec v = point(loss.size(), -0.8);
    Vec grad;
    Vec grad_cols;
    const double f = loss.value_and_gradient(theta, grad);
    EXPECT_NEAR(by_columns.value_and_gradient(theta, grad_cols), f, 1e-13);
    EXPECT_NEAR(loss.value(theta), f, 1e-13);
    Vec hv;
    loss.hessian_vector_product(theta, v, hv);
    // Central differences err by the order of h^2 = 1e-10, plus rounding of about 1e-16 / h =
    // 1e-11, which leaves room below the tolerances 1e-8 and 1e-7.
    const double h = 1e-5;
    for (std::size_t i = 0; i < theta.size(); ++i) {
        Vec up = theta;
        Vec down = theta;
        up[i] += h;
        down[i] -= h;
        EXPECT_NEAR(grad[i], (loss.value(up) - loss.value(down)) / (2 * h), 1e-8) << i;
        EXPECT_NEAR(grad_cols[i], grad[i], 1e-13) << i;
    }
    // The penalty adds l2 * theta to the weights' entries only, never to the intercepts'.
    ClassLogLoss unpenalised(data.row_view(), data.labels, shape, 0.0, 1.0 / 300.0);
    Vec grad0;
    unpenalised.value_and_gradient(theta, grad0);
    for (std::size_t i = 0; i < theta.size(); ++i) {
        // The expected difference lacks the factor 1 / 300: that scales the sum over the samples,
        // not the penalty.
        EXPECT_NEAR(grad[i] - grad0[i], loss.is_weight(i) ? 0.3 * theta[i] : 0.0, 1e-14) << i;
    }
    Vec plus = theta;
    Vec minus = theta;
    // Moving along v instead of one coordinate at a time makes the difference of two gradients,
    // divided by 2h, approximate the whole product H v at once.
    for (std::size_t i = 0; i < theta.size(); ++i) {
        plus[i] += h * v[i];
        minus[i] -= h * v[i];
    }
    Vec g_plus;
    Vec g_minus;
    loss.value_and_gradient(plus, g_plus);
    loss.value_and_gradient(minus, g_minus);
    for (std::size_t i = 0; i < theta.size(); ++i) {
        EXPECT_NEAR(hv[i], (g_plus[i] - g_minus[i]) / (2 * h), 1e-7) << i;
    }
}

// The dense Hessian against the Hessian products, column by column, for either model, in
// a layout that is gathered row by row (neither rows nor columns contiguous) as well as by
// rows.
TEST(ClassLogLoss, DenseHessianMatchesItsProducts) {
    for (const Case c : {Case{2, true}, Case{2, false}, Case{3, true}, Case{4, false}}) {
        const Data data(300, 5, c.classes);
        const ClassLossShape shape{c.classes == 2 ? 1 : c.classes, c.intercept};
        ClassLogLoss loss(data.row_view(), data.labels, shape, 0.3, 1.0 / 300.0);
        // Every other row of a 600-row column-major copy: strides 2 and 600.
        Vec spread(600 * 5, 0.0);
        // Entry (i, j) lands at j * 600 + 2 * i, so row 1, column 2 is at 1202. The odd rows stay
        // zero, and a wrong stride would read them and change the Hessian.
        for (std::size_t i = 0; i < 300; ++i) {
            for (std::size_t j = 0; j < 5; ++j) spread[j * 600 + 2 * i] = data.rows[i * 5 + j];
        }
        ClassLogLoss gathered(MatrixView(spread.data(), 300, 5, 2, 600), data.labels, shape, 0.3,
                              1.0 / 300.0);
        const Vec theta = point(loss.size(), 0.5);
        const std::size_t d = loss.size();
        Vec H;
        Vec H_gathered;
        loss.dense_hessian(theta, H);
        gathered.dense_hessian(theta, H_gathered);
        ASSERT_EQ(H.size(), d * d);
        for (std::size_t j = 0; j < d; ++j) {
            Vec e(d, 0.0);
            // The product with the unit vector e_j is column j of the Hessian. Running j over all
            // d columns checks both triangles of the dense matrix, not just one.
            e[j] = 1.0;
            Vec column;
            loss.hessian_vector_product(theta, e, column);
            for (std::size_t i = 0; i < d; ++i) {
                EXPECT_NEAR(H[i * d + j], column[i], 1e-13) << c.classes << ": " << i << ", " << j;
                EXPECT_NEAR(H_gathered[i * d + j], H[i * d + j], 1e-13) << i << ", " << j;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ClassLogLossDerivatives,
                         ::testing::Values(Case{2, true}, Case{2, false}, Case{4, true},
                                           Case{3, false}));

// Integer sample weights give the loss of the rows repeated that many times (zero: the
// row left out): value, gradient, Hessian products and the dense Hessian, for the binomial
// and the multinomial model.
TEST(ClassLogLoss, IntegerWeightsRepeatRows) {
    for (const Case c : {Case{2, true}, Case{3, true}, Case{4, false}}) {
        const Data data(200, 4, c.classes);
        const ClassLossShape shape{c.classes == 2 ? 1 : c.classes, c.intercept};
        Vec weights(data.n);
        Vec repeated_rows;
        Vec repeated_labels;
        for (std::size_t i = 0; i < data.n; ++i) {
            // The weights cycle through 0, 1, 2, 3, so the 200 rows become 50 * (0 + 1 + 2 + 3) =
            // 300 repeated ones.
            weights[i] = double(i % 4);
            for (std::size_t r = 0; r < i % 4; ++r) {
                repeated_rows.insert(repeated_rows.end(), data.rows.begin() + i * data.m,
                                     data.rows.begin() + (i + 1) * data.m);
                repeated_labels.push_back(data.labels[i]);
            }
        }
        const std::size_t total = repeated_labels.size();
        // Both losses take the factor 1 / 300 from the repeated count. Using 1 / 200 for the
        // weighted one would scale its data term by 1.5 and break the equality.
        ClassLogLoss weighted(data.col_view(), data.labels, shape, 0.2, 1.0 / double(total),
                              weights.data());
        ClassLogLoss repeated(
            MatrixView(repeated_rows.data(), total, data.m, std::ptrdiff_t(data.m), 1),
            repeated_labels, shape, 0.2, 1.0 / double(total));
        const Vec theta = point(weighted.size(), 0.4);
        const Vec v = point(weighted.size(), -0.7);
        Vec g1, g2, h1, h2, H1, H2;
        EXPECT_NEAR(weighted.value_and_gradient(theta, g1), repeated.value_and_gradient(theta, g2),
                    1e-13);
        EXPECT_NEAR(weighted.value(theta), repeated.value(theta), 1e-13);
        weighted.hessian_vector_product(theta, v, h1);
        repeated.hessian_vector_product(theta, v, h2);
        weighted.dense_hessian(theta, H1);
        repeated.dense_hessian(theta, H2);
        for (std::size_t i = 0; i < g1.size(); ++i) {
            EXPECT_NEAR(g1[i], g2[i], 1e-13) << i;
            EXPECT_NEAR(h1[i], h2[i], 1e-13) << i;
        }
        for (std::size_t i = 0; i < H1.size(); ++i) EXPECT_NEAR(H1[i], H2[i], 1e-13) << i;
    }
}

TEST(ClassLogLoss, RefusesLabelsOutsideTheModel) {
    // Row 0 gets label 2: s = cos 0 + sin 0.3 = 1.30, tanh s = 0.86, and 0.93 * 2.997 = 2.79
    // rounds down to 2. One score allows just the labels 0 and 1, so the first construction must
    // throw.
    const Data data(10, 2, 3);
    EXPECT_THROW(ClassLogLoss(data.col_view(), data.labels, ClassLossShape{1, true}, 0.0, 1.0),
                 std::invalid_argument);
    Vec half = data.labels;
    half[0] = 0.5;
    EXPECT_THROW(ClassLogLoss(data.col_view(), half, ClassLossShape{3, true}, 0.0, 1.0),
                 std::invalid_argument);
}

TEST(ClassScores, SoftmaxStaysFiniteForHugeScores) {
    // exp(1000) and exp(800) overflow a double, so dividing plain exponentials would give inf /
    // inf = NaN. In exact terms the first row is very nearly 1, e^-1000, e^-2000, where the small
    // ones underflow to 0; three equal scores share 1/3 each. The results overwrite z.
    Vec z{1000.0, 0.0, -1000.0, 800.0, 800.0, 800.0};
    probabilities_from_scores(z.data(), 2, 3);
    EXPECT_DOUBLE_EQ(z[0], 1.0);
    EXPECT_DOUBLE_EQ(z[1], 0.0);
    for (std::size_t k = 3; k < 6; ++k) EXPECT_NEAR(z[k], 1.0 / 3.0, 1e-15);
}

// 1/2 |x - c|^2 + l1 |x|: the solution is c soft-thresholded at l1.
class Quadratic final : public SmoothPart {
  public:
    // Holds the smooth term alone; the l1 weights go to the solvers separately.
    explicit Quadratic(Vec c) : c_(std::move(c)) {}
    double value(const Vec& x) override {
        double s = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) s += 0.5 * (x[i] - c_[i]) * (x[i] - c_[i]);
        return s;
    }
    double value_and_gradient(const Vec& x, Vec& grad) override {
        grad.resize(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) grad[i] = x[i] - c_[i];
        return value(x);
    }

  private:
    Vec c_;
};

// The L1 solvers, on a separable problem whose minimum is known exactly.
TEST(L1Solvers, ReachTheSoftThresholdedMinimum) {
    // Soft-thresholding c = (3, -0.5, 0.2, -2) by these weights gives 3 - 1 = 2, then 0 because
    // 0.5 < 1, then 0.2 unchanged because its weight is 0, and -2 + 1 = -1.
    const Vec l1{1.0, 1.0, 0.0, 1.0};
    const DenseHessian identity = [](const Vec& x, Vec& H) {
        H.assign(x.size() * x.size(), 0.0);
        for (std::size_t i = 0; i < x.size(); ++i) H[i * x.size() + i] = 1.0;
    };
    for (int solver = 0; solver < 3; ++solver) {
        // Each solver starts from zero and overwrites x with its answer, so x must be rebuilt
        // inside the loop.
        Quadratic f({3.0, -0.5, 0.2, -2.0});
        Vec x(4, 0.0);
        const ProximalResult result =
            solver == 0 ? minimize_proximal(x, f, l1, ProximalOptions{1000, 1e-12})
            : solver == 1
                ? minimize_owlqn(x, f, l1, OwlqnOptions{1000, 1e-12, 5})
                : minimize_proximal_newton(x, f, identity, l1, ProximalNewtonOptions{1000, 1e-12});
        EXPECT_TRUE(result.converged) << solver;
        EXPECT_NEAR(x[0], 2.0, 1e-10) << solver;
        // Compared exactly: a thresholded coefficient has to be 0 itself, not just small.
        EXPECT_EQ(x[1], 0.0) << solver;
        EXPECT_NEAR(x[2], 0.2, 1e-10) << solver;
        EXPECT_NEAR(x[3], -1.0, 1e-10) << solver;
    }
}

}  // namespace
}  // namespace tessark
