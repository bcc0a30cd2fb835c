/*
 * Fits the coefficients of a log-loss classifier, with optional L1 and L2 penalties, by handing
 * one loss object to a choice of minimizers. fit_logistic checks the settings, builds the loss
 * with its L2 term and its scale, and wraps it in an adapter that both the smooth and the
 * L1-capable minimizers accept. The chosen minimizer works in place on the result's theta, which
 * starts from the caller's coefficients or from zero. The intercepts are then centred where the
 * model has several scores, and a result that is not finite throws instead of being returned.
 */
#include "linear/logistic_fit.hpp"

#include <cmath>
#include <stdexcept>

#include "core/checks.hpp"
#include "linear/logistic_regression.hpp"
#include "optim/lbfgs.hpp"
#include "optim/newton_cg.hpp"
#include "optim/objective.hpp"
#include "optim/owlqn.hpp"
#include "optim/proximal_gradient.hpp"
#include "optim/proximal_newton.hpp"

namespace tessark {
namespace {

// The loss as both kinds of minimizer see it. Line-search trials are valued in full,
// without their gradient; the accepted one is evaluated again with it.
class LossAdapter final : public SmoothFunction, public SmoothPart {
  public:
    explicit LossAdapter(ClassLogLoss& loss) : loss_(loss) {}
    double value(const std::vector<double>& x) override { return loss_.value(x); }
    double value_and_gradient(const std::vector<double>& x, std::vector<double>& grad) override {
        return loss_.value_and_gradient(x, grad);
    }
    // Only the trial point matters here: the loss is recomputed from it, so the other arguments
    // stay unnamed.
    double trial_value(const std::vector<double>&, const std::vector<double>&, double,
                       const std::vector<double>& point, double) override {
        return loss_.value(point);
    }
    double accept_trial(const std::vector<double>& point, std::vector<double>& grad) override {
        return loss_.value_and_gradient(point, grad);
    }

  private:
    // Held by reference, so the loss must outlive the adapter; fit_logistic keeps both as locals,
    // the loss declared first.
    ClassLogLoss& loss_;
};

// Subtracts the intercepts' mean from each of the K intercepts (the last entry of each of
// the K rows of theta, ld values each).
void center_intercepts(std::vector<double>& theta, std::size_t K, std::size_t ld) {
    // With K = 2 and ld = 3 the intercepts sit at theta[2] and theta[5]; values 1 and 3 have mean
    // 2 and become -1 and 1.
    double mean = 0.0;
    for (std::size_t k = 0; k < K; ++k) mean += theta[k * ld + ld - 1];
    mean /= static_cast<double>(K);
    for (std::size_t k = 0; k < K; ++k) theta[k * ld + ld - 1] -= mean;
}

// Passed to L-BFGS and Newton-CG only; the L1-capable solvers are given no such values.
constexpr double kAlphaInit = 1.0;
constexpr double kRho = 0.5;
constexpr double kArmijo = 1e-4;

}  // namespace

LogisticFitResult fit_logistic(const ClassInput& X, const std::vector<double>& labels,
                               const LogisticFitSettings& settings, std::vector<double> theta0) {
    // Written so that a NaN penalty fails as well.
    require(settings.l1 >= 0.0 && settings.l2 >= 0.0, "penalties must not be negative");
    // The loss receives only l2, so L-BFGS and Newton-CG would drop a nonzero l1 without a word.
    require(settings.l1 == 0.0 || settings.solver == LogisticFitSolver::Proximal ||
                settings.solver == LogisticFitSolver::Owlqn ||
                settings.solver == LogisticFitSolver::ProximalNewton,
            "an L1 penalty needs the proximal solver or OWL-QN");
    require(settings.history_size >= 1, "history_size must be at least 1");
    const std::size_t n = input_rows(X);
    double total_weight = static_cast<double>(n);
    if (settings.sample_weight != nullptr) {
        total_weight = 0.0;
        for (std::size_t i = 0; i < n; ++i) total_weight += settings.sample_weight[i];
        // Also keeps the division below away from zero; a NaN total fails too.
        require(total_weight > 0.0, "the sample weights must not all be zero");
    }
    // Turns the summed loss into a weighted mean: weights 1, 1 and 2 give a scale of 0.25.
    // Unweighted input without rows gets 0 instead of a division by zero.
    const double scale = n > 0 ? 1.0 / total_weight : 0.0;
    ClassLogLoss loss(X, labels, settings.shape, settings.l2, scale, settings.sample_weight);
    LogisticFitResult result;
    // An empty theta0 asks for a start at zero; any other must match the loss's size exactly.
    if (theta0.empty()) theta0.assign(loss.size(), 0.0);
    require(theta0.size() == loss.size(), "the starting coefficients have the wrong shape");
    result.theta = std::move(theta0);
    LossAdapter function(loss);
    double grad_norm = 0.0;
    switch (settings.solver) {
        case LogisticFitSolver::LBFGS: {
            const LBFGSOptions options{settings.max_iter, settings.tol, settings.history_size,
                                       kAlphaInit,        kRho,         kArmijo};
            LBFGSOptimizer(options).minimize(result.theta, function, &result.n_iter, &grad_norm);
            // Stopping before the limit counts as converged. The gradient test covers a run that
            // meets the tolerance on its very last iteration, where n_iter equals max_iter.
            result.converged = result.n_iter < settings.max_iter || grad_norm <= settings.tol;
            break;
        }
        case LogisticFitSolver::NewtonCG: {
            const NewtonCGOptions options =
                logistic_newton_options(settings.max_iter, settings.tol, kAlphaInit, kRho, kArmijo);
            const HessianVectorProduct hessian =
                [&loss](const std::vector<double>& x, const std::vector<double>& v,
                        std::vector<double>& out) { loss.hessian_vector_product(x, v, out); };
            NewtonCGOptimizer(options).minimize(result.theta, function, hessian, &result.n_iter,
                                                &grad_norm);
            result.converged = result.n_iter < settings.max_iter || grad_norm <= settings.tol;
            break;
        }
        case LogisticFitSolver::Proximal:
        case LogisticFitSolver::Owlqn:
        case LogisticFitSolver::ProximalNewton: {
            // One L1 strength per coefficient: entries that are not weights, such as intercepts,
            // keep 0 and stay unpenalised.
            std::vector<double> l1(loss.size(), 0.0);
            for (std::size_t i = 0; i < l1.size(); ++i) {
                if (loss.is_weight(i)) l1[i] = settings.l1;
            }
            // A dense Hessian grows with the square of the coefficient count, so above the size
            // limit a ProximalNewton request falls through to OWL-QN below.
            const bool newton = settings.solver == LogisticFitSolver::ProximalNewton &&
                                loss.size() <= kProximalNewtonMaxSize;
            const DenseHessian hessian = [&loss](const std::vector<double>& x,
                                                 std::vector<double>& H) {
                loss.dense_hessian(x, H);
            };
            const ProximalResult run =
                settings.solver == LogisticFitSolver::Proximal
                    ? minimize_proximal(result.theta, function, l1,
                                        ProximalOptions{settings.max_iter, settings.tol})
                : newton ? minimize_proximal_newton(
                               result.theta, function, hessian, l1,
                               ProximalNewtonOptions{settings.max_iter, settings.tol})
                         : minimize_owlqn(result.theta, function, l1,
                                          OwlqnOptions{settings.max_iter, settings.tol,
                                                       settings.history_size});
            // These solvers report convergence themselves, so it is not derived from the iteration
            // count as above.
            result.n_iter = run.iterations;
            result.converged = run.converged;
            break;
        }
        default:
            throw std::invalid_argument("unknown solver");
    }
    // The softmax gives the same probabilities when one constant is added to every class's
    // intercept, and the intercepts are not penalised: of all these minima, the one whose
    // intercepts sum to zero is returned, whichever path the solver took.
    if (settings.shape.n_scores >= 2 && settings.shape.fit_intercept) {
        // Both conditions matter: with a single score the shift would change the probabilities,
        // and without intercepts the last entry of each row would not be one.
        center_intercepts(result.theta, settings.shape.n_scores, loss.row_stride());
    }
    require(all_finite(result.theta),
            "LogisticRegression: fit overflowed: the learned coefficients are not finite");
    return result;
}

}  // namespace tessark
