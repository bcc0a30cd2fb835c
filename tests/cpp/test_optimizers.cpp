#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "optim/lbfgs.hpp"
#include "optim/newton_cg.hpp"

namespace tessark {
namespace {

using Vec = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

LBFGSOptions lbfgs_defaults() {
    return LBFGSOptions{100, 1e-6, 10, 1.0, 0.5, 1e-4};
}

NewtonCGOptions newton_defaults() {
    return NewtonCGOptions{100, 1e-6, 50, 1e-6, 0.1, 1.0, 0.5, 1e-4, false};
}

// f(x) = 0.5 (x - x_star)^T Q (x - x_star) with Q = diag(q) + u u^T (positive definite,
// badly scaled): minimum 0 at x_star, so values near it are resolved to full precision.
struct Quadratic {
    Vec q{1.0, 4.0, 0.25, 30.0, 2.0};
    Vec u{0.5, -1.0, 0.3, 0.0, 2.0};
    Vec x_star{1.0, -2.0, 3.0, 0.5, -0.25};

    Vec apply(const Vec& v) const {
        double uv = 0.0;
        for (std::size_t i = 0; i < v.size(); ++i) uv += u[i] * v[i];
        Vec out(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) out[i] = q[i] * v[i] + u[i] * uv;
        return out;
    }
    double operator()(const Vec& x, Vec& g) const {
        Vec e(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) e[i] = x[i] - x_star[i];
        g = apply(e);
        double f = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) f += 0.5 * e[i] * g[i];
        return f;
    }
    void hessian(const Vec&, const Vec& v, Vec& out) const { out = apply(v); }
};

// Chained Rosenbrock: sum over i of 100 (x_{i+1} - x_i^2)^2 + (1 - x_i)^2, minimum at all 1.
double rosenbrock(const Vec& x, Vec& g) {
    double f = 0.0;
    std::fill(g.begin(), g.end(), 0.0);
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        const double a = x[i + 1] - x[i] * x[i];
        const double c = 1.0 - x[i];
        f += 100.0 * a * a + c * c;
        g[i] += -400.0 * a * x[i] - 2.0 * c;
        g[i + 1] += 200.0 * a;
    }
    return f;
}

void rosenbrock_hessian(const Vec& x, const Vec& v, Vec& out) {
    out.assign(x.size(), 0.0);
    for (std::size_t i = 0; i + 1 < x.size(); ++i) {
        const double a = x[i + 1] - x[i] * x[i];
        const double hii = -400.0 * (a - 2.0 * x[i] * x[i]) + 2.0;
        const double hij = -400.0 * x[i];
        out[i] += hii * v[i] + hij * v[i + 1];
        out[i + 1] += hij * v[i] + 200.0 * v[i + 1];
    }
}

// Wraps an objective, recording every point it is evaluated at.
struct Recorder {
    ObjectiveFunction inner;
    std::vector<Vec> points;
    ObjectiveFunction function() {
        return [this](const Vec& x, Vec& g) {
            points.push_back(x);
            return inner(x, g);
        };
    }
};

// Accepts nothing: every call returns a larger value than the one before, with the start's
// gradient.
ObjectiveFunction never_decreasing(Vec g0) {
    auto calls = std::make_shared<int>(0);
    return [calls, g0](const Vec&, Vec& g) {
        g = g0;
        return static_cast<double>(++*calls);
    };
}

// NaN everywhere but at the start.
ObjectiveFunction nan_after_start(const Vec& x0) {
    return [x0](const Vec& x, Vec& g) {
        if (x == x0) {
            g.assign(x.size(), 1.0);
            return 1.0;
        }
        g.assign(x.size(), kNaN);
        return kNaN;
    };
}

void expect_near_vec(const Vec& actual, const Vec& expected, double tol) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tol) << i;
}

TEST(Optimizers, QuadraticMinimumForEverySolver) {
    const Quadratic quad;
    const ObjectiveFunction f = [&quad](const Vec& x, Vec& g) { return quad(x, g); };
    const HessianVectorProduct hv = [&quad](const Vec& x, const Vec& v, Vec& out) {
        quad.hessian(x, v, out);
    };
    for (const int history : {1, 3, 10}) {
        LBFGSOptions o = lbfgs_defaults();
        o.history_size = history;
        o.tol = 1e-10;
        o.max_iter = 1000;
        Vec x(5, 0.0);
        const double value = LBFGSOptimizer(o).minimize(x, f);
        expect_near_vec(x, quad.x_star, 1e-9);
        EXPECT_NEAR(value, 0.0, 1e-18) << "history " << history;
    }
    for (const bool precondition : {false, true}) {
        NewtonCGOptions o = newton_defaults();
        o.use_preconditioner = precondition;
        o.tol = o.cg_tol = 1e-10;
        Vec x(5, 0.0);
        const double value = NewtonCGOptimizer(o).minimize(x, f, hv);
        expect_near_vec(x, quad.x_star, 1e-9);
        EXPECT_NEAR(value, 0.0, 1e-18) << "preconditioner " << precondition;
    }
}

TEST(Optimizers, RosenbrockMinimum) {
    for (const std::size_t d : {2u, 3u}) {  // from 4 on a second, local minimum exists
        Vec start(d, 0.0);
        start[0] = -1.2;
        start[1] = 1.0;
        LBFGSOptions lo = lbfgs_defaults();
        lo.max_iter = 2000;
        lo.tol = 1e-9;
        Vec x = start;
        EXPECT_LT(LBFGSOptimizer(lo).minimize(x, rosenbrock), 1e-16);
        expect_near_vec(x, Vec(d, 1.0), 1e-7);

        NewtonCGOptions no = newton_defaults();
        no.max_iter = 2000;
        no.tol = no.cg_tol = 1e-9;
        x = start;
        EXPECT_LT(NewtonCGOptimizer(no).minimize(x, rosenbrock, rosenbrock_hessian), 1e-16);
        expect_near_vec(x, Vec(d, 1.0), 1e-7);
    }
}

// A start whose gradient norm is not above tol, and iteration caps of 0 or below: one
// evaluation, x unchanged, no Hessian product.
TEST(Optimizers, StopBeforeTheFirstIteration) {
    struct Case {
        Vec x0;
        int max_iter;
        double tol;
    };
    const Case cases[] = {
        {{1.0, 1.0}, 100, 1e-6},    // the minimum itself: gradient 0
        {{1.0, 1.0001}, 100, 1.0},  // gradient norm 0.02 <= tol
        {{-1.2, 1.0}, 0, 1e-6},    {{-1.2, 1.0}, -5, 1e-6},
        {{-1.2, 1.0}, 100, kNaN},  // nothing is above NaN
    };
    for (const Case& c : cases) {
        Recorder rec{rosenbrock, {}};
        LBFGSOptions lo = lbfgs_defaults();
        lo.max_iter = c.max_iter;
        lo.tol = c.tol;
        Vec x = c.x0;
        Vec g(2);
        LBFGSOptimizer lbfgs(lo);
        EXPECT_EQ(lbfgs.minimize(x, rec.function()), rosenbrock(c.x0, g));
        EXPECT_EQ(x, c.x0);
        EXPECT_EQ(rec.points.size(), 1u);
        EXPECT_TRUE(lbfgs.s_history().empty());

        Recorder rec2{rosenbrock, {}};
        int products = 0;
        const HessianVectorProduct hv = [&products](const Vec& p, const Vec& v, Vec& out) {
            ++products;
            rosenbrock_hessian(p, v, out);
        };
        NewtonCGOptions no = newton_defaults();
        no.max_iter = c.max_iter;
        no.tol = c.tol;
        x = c.x0;
        EXPECT_EQ(NewtonCGOptimizer(no).minimize(x, rec2.function(), hv), rosenbrock(c.x0, g));
        EXPECT_EQ(x, c.x0);
        EXPECT_EQ(rec2.points.size(), 1u);
        EXPECT_EQ(products, 0);
    }
}

// The first iteration searches along -g, trying ls_alpha_init first; for Newton-CG the
// same holds when CG yields no descent direction (a zero result or negative curvature).
TEST(Optimizers, FirstTrialIsAlongMinusGradient) {
    const Vec x0{-1.2, 1.0};
    Vec g0(2);
    rosenbrock(x0, g0);
    const double alpha0 = 1e-3;
    const Vec expected{x0[0] - alpha0 * g0[0], x0[1] - alpha0 * g0[1]};

    Recorder rec{rosenbrock, {}};
    LBFGSOptions lo = lbfgs_defaults();
    lo.ls_alpha_init = alpha0;
    lo.max_iter = 1;
    Vec x = x0;
    LBFGSOptimizer(lo).minimize(x, rec.function());
    ASSERT_GE(rec.points.size(), 2u);
    EXPECT_EQ(rec.points[1], expected);

    const HessianVectorProduct negative = [](const Vec&, const Vec& v, Vec& out) {
        out = {-v[0], -v[1]};
    };
    const HessianVectorProduct exact = rosenbrock_hessian;
    struct Case {
        HessianVectorProduct hv;
        int cg_max_iter;
    };
    for (const Case& c : {Case{negative, 50}, Case{exact, 0}, Case{exact, -1}}) {
        Recorder nrec{rosenbrock, {}};
        NewtonCGOptions no = newton_defaults();
        no.ls_alpha_init = alpha0;
        no.max_iter = 1;
        no.cg_max_iter = c.cg_max_iter;
        x = x0;
        NewtonCGOptimizer(no).minimize(x, nrec.function(), c.hv);
        ASSERT_GE(nrec.points.size(), 2u);
        EXPECT_EQ(nrec.points[1], expected) << "cg_max_iter " << c.cg_max_iter;
    }
}

TEST(Optimizers, ConjugateGradientSolvesASmallSystem) {
    const Quadratic quad;
    const HessianVectorProduct hv = [&quad](const Vec& x, const Vec& v, Vec& out) {
        quad.hessian(x, v, out);
    };
    const Vec b = quad.apply(quad.x_star);
    for (const bool precondition : {false, true}) {
        NewtonCGOptions o = newton_defaults();
        o.use_preconditioner = precondition;
        const Vec p = NewtonCGOptimizer(o).conjugate_gradient(Vec(5, 0.0), b, 5, hv, 1e-12);
        expect_near_vec(p, quad.x_star, 1e-10);
    }
    // One iteration of plain CG is a steepest-descent step with the exact step length.
    NewtonCGOptions o = newton_defaults();
    o.cg_max_iter = 1;
    const Vec p = NewtonCGOptimizer(o).conjugate_gradient(Vec(5, 0.0), b, 5, hv, 1e-12);
    const Vec qb = quad.apply(b);
    double bb = 0.0, bqb = 0.0;
    for (std::size_t i = 0; i < 5; ++i) {
        bb += b[i] * b[i];
        bqb += b[i] * qb[i];
    }
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(p[i], bb / bqb * b[i], 1e-12);
}

// The newest history_size pairs are kept: running with one more iteration pushes the oldest
// pair out. Each run with max_iter = k is a prefix of the run with k + 1.
TEST(LBFGS, HistoryKeepsTheNewestPairs) {
    for (const int capacity : {1, 3}) {
        LBFGSOptions o = lbfgs_defaults();
        o.history_size = capacity;
        o.tol = 0.0;
        std::vector<Vec> previous_s;
        for (int k = 1; k <= 6; ++k) {
            o.max_iter = k;
            LBFGSOptimizer opt(o);
            Vec x{-1.2, 1.0, 0.5};
            opt.minimize(x, rosenbrock);
            const auto& s = opt.s_history();
            ASSERT_EQ(s.size(), std::min(k, capacity));
            ASSERT_EQ(opt.y_history().size(), s.size());
            ASSERT_EQ(opt.rho_history().size(), s.size());
            for (std::size_t j = 0; j < s.size(); ++j) {
                double sy = 0.0;
                for (std::size_t i = 0; i < 3; ++i) sy += s[j][i] * opt.y_history()[j][i];
                EXPECT_DOUBLE_EQ(opt.rho_history()[j], 1.0 / sy);
            }
            // All pairs of the previous run but its oldest (when full) are still here.
            const std::size_t dropped = previous_s.size() == std::size_t(capacity) ? 1 : 0;
            for (std::size_t j = dropped; j < previous_s.size(); ++j) {
                EXPECT_EQ(s[j - dropped], previous_s[j]);
            }
            previous_s = s;
        }
    }
}

// A line search that gives up ends the run silently, keeping the start with its value: no
// move, no pair. Without a cap on the iterations the result is the same.
TEST(LBFGS, FailedLineSearchEndsTheRunAtTheLastPoint) {
    const Vec x0{0.5, -1.0};
    const Vec g0{3.0, -4.0};
    for (const int max_iter : {1, 4}) {
        Recorder rec{never_decreasing(g0), {}};
        LBFGSOptions o = lbfgs_defaults();
        o.max_iter = max_iter;
        LBFGSOptimizer opt(o);
        Vec x = x0;
        testing::internal::CaptureStderr();
        std::int32_t iterations = 0;
        EXPECT_EQ(opt.minimize(x, rec.function(), &iterations), 1.0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(iterations, 1);
        // Steps 2^0 ... 2^-33 are tried; 2^-34 is below the floor.
        ASSERT_EQ(rec.points.size(), 1u + 34u);
        EXPECT_EQ(rec.points.back()[0], x0[0] - std::ldexp(1.0, -33) * g0[0]);
        EXPECT_EQ(x, x0);
        EXPECT_TRUE(opt.s_history().empty());

        // The search on its own reports a step of 0 and the start's value and gradient.
        Vec g_new(2);
        double f_new = 0.0;
        EXPECT_EQ(opt.line_search(x0, g0, Vec{-3.0, 4.0}, never_decreasing(g0), f_new, 0.5, g_new),
                  0.0);
        EXPECT_EQ(f_new, 0.5);
        EXPECT_EQ(g_new, g0);
    }

    // A smaller factor reaches the floor sooner: 0.1^k < 1e-10 first for k = 11.
    LBFGSOptions o = lbfgs_defaults();
    o.max_iter = 1;
    o.ls_rho = 0.1;
    Recorder rec_rho{never_decreasing(g0), {}};
    Vec x = x0;
    LBFGSOptimizer(o).minimize(x, rec_rho.function());
    EXPECT_EQ(rec_rho.points.size(), 1u + 11u);
}

TEST(LBFGS, NaNObjectiveEndsAfterOneSearch) {
    const Vec x0{0.0, 0.0, 0.0};
    Recorder rec{nan_after_start(x0), {}};
    LBFGSOptimizer opt(lbfgs_defaults());
    Vec x = x0;
    EXPECT_EQ(opt.minimize(x, rec.function()), 1.0);
    EXPECT_EQ(rec.points.size(), 1u + 34u);
    EXPECT_EQ(x, x0);
    EXPECT_TRUE(opt.s_history().empty());
}

// A gradient that rounding keeps above tol (here an offset the value does not show) no longer
// runs the loop to its cap: the first accepted step that lowers the value by rounding only
// ends it. The value 1e6 + x^2 / 2 is 1e6 to the last bit for |x| below 1e-5.
TEST(LBFGS, StopsOnceStepsChangeTheValueByRoundingOnly) {
    const ObjectiveFunction flat = [](const Vec& x, Vec& g) {
        g = {x[0] + 1e-3};
        return 1e6 + 0.5 * x[0] * x[0];
    };
    for (const double x0 : {1e-6, -3e-6}) {
        Recorder rec{flat, {}};
        LBFGSOptions o = lbfgs_defaults();
        o.max_iter = 100;
        Vec x{x0};
        std::int32_t iterations = 0;
        const double value = LBFGSOptimizer(o).minimize(x, rec.function(), &iterations);
        EXPECT_LT(iterations, 10) << x0;
        EXPECT_LT(rec.points.size(), 40u) << x0;
        EXPECT_EQ(value, 1e6) << x0;
        // The value returned is that of x, which a step changing the value by rounding
        // only does not leave.
        EXPECT_LE(std::fabs(x[0]), 1e-4) << x0;
        Vec g{0.0};
        EXPECT_EQ(flat(x, g), value) << x0;
        EXPECT_NE(std::find(rec.points.begin(), rec.points.end(), x), rec.points.end()) << x0;
    }
}

// 1 + x^2 / 2 seen through trial values: counts the gradients taken for accepted trials.
class CountingQuadratic final : public SmoothFunction {
  public:
    int accepted = 0;
    double value_and_gradient(const Vec& x, Vec& grad) override {
        grad = {x[0]};
        return 1.0 + 0.5 * x[0] * x[0];
    }
    double trial_value(const Vec&, const Vec&, double, const Vec& point, double) override {
        return 1.0 + 0.5 * point[0] * point[0];
    }
    double accept_trial(const Vec& point, Vec& grad) override {
        ++accepted;
        return value_and_gradient(point, grad);
    }
};

// A backtracked step that passes but lowers the value by a unit in its last place ends the
// search at x, without the gradient of that step.
TEST(LBFGS, BacktrackedStepOfRoundingOnlyIsNotTaken) {
    CountingQuadratic f;
    // The first step, 3 times the gradient (ls_alpha_init 3), lands on -4e-8, higher; the
    // next on -1e-8, one unit in the last place lower.
    LBFGSOptions o = lbfgs_defaults();
    o.tol = 0.0;
    o.ls_alpha_init = 3.0;
    Vec x{2e-8};
    const double start = f.trial_value(x, x, 0.0, x, 0.0);
    std::int32_t iterations = 0;
    double grad_norm = 0.0;
    const double value = LBFGSOptimizer(o).minimize(x, f, &iterations, &grad_norm);
    EXPECT_EQ(iterations, 1);
    EXPECT_EQ(f.accepted, 0);
    EXPECT_EQ(x, Vec{2e-8});
    EXPECT_EQ(value, start);
    EXPECT_EQ(grad_norm, 2e-8);
}

// Settings with which the line search could not end or no history could be kept are
// refused before the objective is called.
TEST(LBFGS, RejectsUnusableSettings) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int history_size;
        double ls_rho;
        double ls_alpha_init;
        const char* message;
    };
    const Case cases[] = {
        {0, 0.5, 1.0, "history_size must be at least 1"},
        {-3, 0.5, 1.0, "history_size must be at least 1"},
        {10, 1.0, 1.0, "ls_rho must lie strictly between 0 and 1"},
        {10, 2.0, 1.0, "ls_rho must lie strictly between 0 and 1"},
        {10, 0.0, 1.0, "ls_rho must lie strictly between 0 and 1"},
        {10, -0.5, 1.0, "ls_rho must lie strictly between 0 and 1"},
        {10, kNaN, 1.0, "ls_rho must lie strictly between 0 and 1"},
        {10, 0.5, kNaN, "ls_alpha_init must be finite"},
        {10, 0.5, inf, "ls_alpha_init must be finite"},
    };
    for (const Case& c : cases) {
        LBFGSOptions o = lbfgs_defaults();
        o.history_size = c.history_size;
        o.ls_rho = c.ls_rho;
        o.ls_alpha_init = c.ls_alpha_init;
        Recorder rec{rosenbrock, {}};
        Vec x{-1.2, 1.0};
        try {
            LBFGSOptimizer(o).minimize(x, rec.function());
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_TRUE(rec.points.empty());
        EXPECT_EQ(x, (Vec{-1.2, 1.0}));
    }
}

TEST(Optimizers, ExceptionsFromTheCallablesPassThrough) {
    Vec x{1.0, 2.0};
    const ObjectiveFunction empty;
    EXPECT_THROW(LBFGSOptimizer(lbfgs_defaults()).minimize(x, empty), std::bad_function_call);
    EXPECT_THROW(NewtonCGOptimizer(newton_defaults()).minimize(x, rosenbrock, {}),
                 std::bad_function_call);
    const ObjectiveFunction wrong_size = [](const Vec&, Vec& g) {
        g.assign(1, 0.5);
        return 0.0;
    };
    EXPECT_THROW(LBFGSOptimizer(lbfgs_defaults()).minimize(x, wrong_size), std::runtime_error);
    EXPECT_THROW(NewtonCGOptimizer(newton_defaults()).minimize(x, wrong_size, rosenbrock_hessian),
                 std::runtime_error);
}

// A failed search runs exactly 50 trials, warns once on standard error and ends the run at
// the last point, with its value: the next iteration would repeat the same search.
TEST(NewtonCG, FailedLineSearchWarnsOnceAndKeepsThePoint) {
    const std::string warning = "Warning: Line search did not converge after 50 iterations.\n";
    const Vec x0{0.5, -1.0};
    const Vec g0{3.0, -4.0};
    const HessianVectorProduct identity = [](const Vec&, const Vec& v, Vec& out) { out = v; };
    NewtonCGOptions o = newton_defaults();
    o.max_iter = 3;
    Recorder rec{never_decreasing(g0), {}};
    Vec x = x0;
    std::int32_t iterations = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(NewtonCGOptimizer(o).minimize(x, rec.function(), identity, &iterations), 1.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
    EXPECT_EQ(rec.points.size(), 1u + 50u);
    EXPECT_EQ(iterations, 1);
    EXPECT_EQ(x, x0);

    // A NaN objective: the same. ls_rho is not validated: the 50-trial cap ends the search.
    o.max_iter = 100;
    o.ls_rho = 2.0;
    Recorder nan_rec{nan_after_start(x0), {}};
    x = x0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(NewtonCGOptimizer(o).minimize(x, nan_rec.function(), identity), 1.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
    EXPECT_EQ(nan_rec.points.size(), 1u + 50u);
    // p = -g = (-1, -1); the 50th trial was at 2^49.
    EXPECT_EQ(nan_rec.points.back()[0], x0[0] - std::ldexp(1.0, 49));
    EXPECT_EQ(x, x0);

    // The search on its own reports a step of 0 and the start's value and gradient.
    Vec g_new(2);
    double f_new = 0.0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(NewtonCGOptimizer(newton_defaults())
                  .line_search(x0, g0, Vec{-3.0, 4.0}, never_decreasing(g0), f_new, 0.5, g_new),
              0.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
    EXPECT_EQ(f_new, 0.5);
    EXPECT_EQ(g_new, g0);
}

}  // namespace
}  // namespace tessark
