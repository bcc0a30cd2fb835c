#include "linear/logistic_regression.hpp"

#include <cmath>
#include <stdexcept>

#include "core/checks.hpp"
#include "core/design_matrix.hpp"
#include "core/parallel.hpp"
#include "linear/logistic_loss.hpp"
#include "optim/lbfgs.hpp"
#include "optim/newton_cg.hpp"

namespace tessark {

NewtonCGOptions logistic_newton_options(std::int32_t max_iter, double tol, double ls_alpha_init,
                                        double ls_rho, double ls_c) {
    constexpr std::int32_t kCgMaxIter = 50;
    constexpr double kCgForcing = 0.1;
    return NewtonCGOptions{max_iter,      tol,    kCgMaxIter, tol,  kCgForcing,
                           ls_alpha_init, ls_rho, ls_c,       false};
}

namespace {

constexpr const char* kSizeMismatch = "Input size does not match dimensions";

// X is checked for NaN and infinity by the loss, in its first pass over X.
void check_training_input(const MatrixView& X, const std::vector<double>& y) {
    require(fits_int32(X.n(), X.m() + 1),
            "Input too large: n * (m + 1) must not exceed 2147483647");
    if (y.size() != X.n()) throw std::runtime_error("y size does not match n");
    require(all_finite(y), "Input contains NaN or infinity");
}

// The loss of a fit: of X as it is, of X - *offsets, or (offsets empty) of X less its
// column means. Each checks X for NaN and infinity in its first pass.
LogisticLoss loss_of(const MatrixView& X, const std::vector<double>& y, double lambda,
                     const std::vector<double>* offsets) {
    if (offsets == nullptr) {
        LogisticLoss loss(X, y, lambda);
        loss.check_finite_in_first_pass();
        return loss;
    }
    if (offsets->empty() && X.m() > 0) {
        return LogisticLoss(X, y, lambda, LogisticLoss::CentreOnMeans{});
    }
    LogisticLoss loss(X, y, lambda, *offsets);
    loss.check_finite_in_first_pass();
    return loss;
}

// Settings with which a line search could not make progress: a factor outside (0, 1) never
// shrinks the step (or flips its sign), a non-finite first step never gives a usable point.
void check_line_search(double alpha_init, double rho) {
    require(rho > 0.0 && rho < 1.0, "ls_rho must lie strictly between 0 and 1");
    require(std::isfinite(alpha_init), "ls_alpha_init must be finite");
}

// The loss as the minimizers see it. A rejected first trial leaves the scores of both ends
// of the segment the search backtracks along, so later trials combine them instead of
// reading X; the trial that is kept is then evaluated in full, and its value and gradient
// are exactly those of loss_and_gradient there.
class LossFunction final : public SmoothFunction {
  public:
    explicit LossFunction(LogisticLoss& loss) : loss_(loss) {}
    double value_and_gradient(const std::vector<double>& x, std::vector<double>& grad) override {
        return loss_.loss_and_gradient(x, grad);
    }
    double trial_value(const std::vector<double>& a, const std::vector<double>& b, double t,
                       const std::vector<double>& point, double reject_above) override {
        return loss_.loss_between(a, b, t, point, reject_above);
    }
    double accept_trial(const std::vector<double>& point, std::vector<double>& grad) override {
        return loss_.loss_and_gradient(point, grad);
    }

  private:
    LogisticLoss& loss_;
};

}  // namespace

LogisticRegression::LogisticRegression(LogisticRegressionSolverType solver, double lambda,
                                       double tol, std::int32_t maxIter, double ls_alpha_init,
                                       double ls_rho, double ls_c, std::int32_t history_size,
                                       std::int32_t lbfgs_k)
    : solver_(solver),
      lambda_(lambda),
      tol_(tol),
      maxIter_(maxIter),
      ls_alpha_init_(ls_alpha_init),
      ls_rho_(ls_rho),
      ls_c_(ls_c),
      history_size_(history_size),
      lbfgs_k_(lbfgs_k) {}

void LogisticRegression::fit(const std::vector<double>& X, const std::vector<double>& y,
                             std::size_t n, std::size_t m) {
    switch (solver_) {
        case LogisticRegressionSolverType::LBFGS:
        case LogisticRegressionSolverType::CD:
            fit_lbfgs(X, y, n, m);
            return;
        case LogisticRegressionSolverType::NEWTON:
            fit_newton(X, y, n, m);
            return;
    }
    throw std::runtime_error("Unknown solver type.");
}

void LogisticRegression::fit(const MatrixView& X, const std::vector<double>& y) {
    switch (solver_) {
        case LogisticRegressionSolverType::LBFGS:
        case LogisticRegressionSolverType::CD:
            train_lbfgs(X, y);
            return;
        case LogisticRegressionSolverType::NEWTON:
            train_newton(X, y);
            return;
    }
    throw std::runtime_error("Unknown solver type.");
}

std::vector<double> LogisticRegression::fit_centred(const MatrixView& X,
                                                    const std::vector<double>& y,
                                                    const std::vector<double>& offsets) {
    if (!offsets.empty()) {
        require(offsets.size() == X.m() && all_finite(offsets),
                "offsets must hold one finite value per feature");
    }
    switch (solver_) {
        case LogisticRegressionSolverType::LBFGS:
        case LogisticRegressionSolverType::CD:
            return train_lbfgs(X, y, &offsets);
        case LogisticRegressionSolverType::NEWTON:
            return train_newton(X, y, &offsets);
    }
    throw std::runtime_error("Unknown solver type.");
}

// The std::vector entry points check the vector's length first, then read it as a view.
MatrixView LogisticRegression::training_view(const std::vector<double>& X, std::size_t n,
                                             std::size_t m) {
    require(fits_int32(n, m + 1), "Input too large: n * (m + 1) must not exceed 2147483647");
    require(holds_exactly(X, n, m), kSizeMismatch);
    return MatrixView::column_major(X.data(), n, m);
}

void LogisticRegression::fit_lbfgs(const std::vector<double>& X, const std::vector<double>& y,
                                   std::size_t n, std::size_t m) {
    require(history_size_ >= 1, "history_size must be at least 1");
    check_line_search(ls_alpha_init_, ls_rho_);
    train_lbfgs(training_view(X, n, m), y);
}

void LogisticRegression::fit_newton(const std::vector<double>& X, const std::vector<double>& y,
                                    std::size_t n, std::size_t m) {
    check_line_search(ls_alpha_init_, ls_rho_);
    train_newton(training_view(X, n, m), y);
}

std::vector<double> LogisticRegression::train_lbfgs(const MatrixView& X,
                                                    const std::vector<double>& y,
                                                    const std::vector<double>* offsets) {
    require(history_size_ >= 1, "history_size must be at least 1");
    check_line_search(ls_alpha_init_, ls_rho_);
    check_training_input(X, y);
    LogisticLoss loss = loss_of(X, y, lambda_, offsets);
    LossFunction function(loss);
    std::vector<double> theta(X.m() + 1, 0.0);

    const LBFGSOptions options{maxIter_, tol_, history_size_, ls_alpha_init_, ls_rho_, ls_c_};
    std::int32_t iterations = 0;
    double grad_norm = 0.0;
    LBFGSOptimizer(options).minimize(theta, function, &iterations, &grad_norm);

    commit(std::move(theta), X.m(), iterations, grad_norm);
    return loss.column_means();
}

std::vector<double> LogisticRegression::train_newton(const MatrixView& X,
                                                     const std::vector<double>& y,
                                                     const std::vector<double>* offsets) {
    check_line_search(ls_alpha_init_, ls_rho_);
    check_training_input(X, y);
    LogisticLoss loss = loss_of(X, y, lambda_, offsets);
    LossFunction function(loss);
    std::vector<double> theta(X.m() + 1, 0.0);

    const NewtonCGOptions options =
        logistic_newton_options(maxIter_, tol_, ls_alpha_init_, ls_rho_, ls_c_);
    const HessianVectorProduct hessian =
        [&loss](const std::vector<double>& x, const std::vector<double>& v,
                std::vector<double>& out) { loss.hessian_vector_product(x, v, out); };
    std::int32_t iterations = 0;
    double grad_norm = 0.0;
    NewtonCGOptimizer(options).minimize(theta, function, hessian, &iterations, &grad_norm);

    commit(std::move(theta), X.m(), iterations, grad_norm);
    return loss.column_means();
}

void LogisticRegression::commit(std::vector<double> theta, std::size_t m, std::int32_t iterations,
                                double grad_norm) {
    // Finite input can still overflow the loss, its gradient or a step; such a model is not
    // kept. A gradient that overflowed leaves every step rejected, and the weights where they
    // started.
    require_finite_learned(theta.data(), m, "LogisticRegression", "weights");
    require_finite_learned(theta[m], "LogisticRegression", "bias");
    require_finite_learned(grad_norm, "LogisticRegression", "weights' gradient");
    n_iter_ = iterations;
    bias_ = theta[m];
    theta.resize(m);
    weights_ = std::move(theta);
    fitted_ = true;
}

std::vector<double> LogisticRegression::scores(const MatrixView& X) const {
    require(fitted_, "LogisticRegression is not fitted: call fit before predicting");
    require(X.m() == weights_.size(), "Feature dimension does not match the trained model");
    require(fits_int32(X.n(), X.m()), "Input too large: n * m must not exceed 2147483647");
    if (X.n() == 0) return {};
    return linear_predict(X, weights_, bias_);
}

// The std::vector entry points check the vector's length first, then read it as a view.
MatrixView LogisticRegression::checked_view(const std::vector<double>& X, std::size_t n,
                                            std::size_t m) const {
    require(fitted_, "LogisticRegression is not fitted: call fit before predicting");
    require(m == weights_.size(), "Feature dimension does not match the trained model");
    require(holds_exactly(X, n, m), kSizeMismatch);
    return MatrixView::column_major(X.data(), n, m);
}

std::vector<double> LogisticRegression::predict(const std::vector<double>& X, std::size_t n,
                                                std::size_t m) {
    return predict(checked_view(X, n, m));
}

std::vector<double> LogisticRegression::predict(const MatrixView& X) {
    std::vector<double> labels = scores(X);
    for (double& s : labels) s = s >= 0.0 ? 1.0 : 0.0;
    return labels;
}

std::vector<double> LogisticRegression::predict_proba(const std::vector<double>& X, std::size_t n,
                                                      std::size_t m) {
    return predict_proba(checked_view(X, n, m));
}

std::vector<double> LogisticRegression::predict_proba(const MatrixView& X) {
    const std::vector<double> s = scores(X);
    const std::size_t n = X.n();
    std::vector<double> proba(2 * n);
    parallel_for(0, n, 1 << 14, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const double p = 1.0 / (std::exp(-s[i]) + 1.0);
            proba[2 * i] = 1.0 - p;
            proba[2 * i + 1] = p;
        }
    });
    return proba;
}

}  // namespace tessark
