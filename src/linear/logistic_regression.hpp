// Two-class logistic regression with an L2 penalty on every parameter, bias included,
// trained by L-BFGS or by Newton-CG on the summed log-loss. Labels are 0 and 1.
#pragma once

#include <cstdint>
#include <vector>

#include "core/estimator.hpp"
#include "core/state_access.hpp"
#include "optim/newton_cg.hpp"

namespace tessark {

// CD trains exactly like LBFGS.
enum class LogisticRegressionSolverType : std::int32_t { LBFGS = 0, NEWTON = 1, CD = 2 };

// The settings' defaults, written once for the constructor, both Python modules and the
// calibrator SVMClassification embeds.
struct LogisticRegressionDefaults {
    static constexpr LogisticRegressionSolverType solver = LogisticRegressionSolverType::LBFGS;
    static constexpr double lambda = 1.0;
    static constexpr double tol = 1e-6;
    static constexpr std::int32_t max_iter = 100;
    // The line search of both minimizers: first step, shrink factor, Armijo constant.
    static constexpr double ls_alpha_init = 1.0;
    static constexpr double ls_rho = 0.5;
    static constexpr double ls_c = 1e-4;
    static constexpr std::int32_t history_size = 10;
    static constexpr std::int32_t lbfgs_k = 1;
};

// The Newton-CG settings of a logistic fit, local or distributed: at most max_iter outer
// iterations to a gradient norm of tol, each solving by at most 50 unpreconditioned CG
// iterations to max(0.1 |g|, tol).
NewtonCGOptions logistic_newton_options(std::int32_t max_iter, double tol, double ls_alpha_init,
                                        double ls_rho, double ls_c);

class LogisticRegression : public ClassificationBase,
                           public PredictsInPlace,
                           public PredictsProbaInPlace,
                           public FitsInPlace {
  public:
    // Settings are stored as given. fit rejects (std::invalid_argument) ls_rho outside (0, 1),
    // a non-finite ls_alpha_init and, for LBFGS and CD, history_size below 1.
    using Defaults = LogisticRegressionDefaults;
    explicit LogisticRegression(LogisticRegressionSolverType solver = Defaults::solver,
                                double lambda = Defaults::lambda, double tol = Defaults::tol,
                                std::int32_t maxIter = Defaults::max_iter,
                                double ls_alpha_init = Defaults::ls_alpha_init,
                                double ls_rho = Defaults::ls_rho, double ls_c = Defaults::ls_c,
                                std::int32_t history_size = Defaults::history_size,
                                std::int32_t lbfgs_k = Defaults::lbfgs_k);
    ~LogisticRegression() override = default;

    // Trains from zero weights; on any exception the previous model stays.
    void fit(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
             std::size_t m) override;
    // The same training, read from X in place: columns or rows that lie contiguously are
    // read where they are, any other layout is copied into columns once.
    void fit(const MatrixView& X, const std::vector<double>& y) override;
    // 1.0 where weights . x + bias >= 0, else 0.0 (NaN scores give 0.0).
    std::vector<double> predict(const std::vector<double>& X, std::size_t n,
                                std::size_t m) override;
    // The same predictions, read from X in place whatever its layout.
    std::vector<double> predict(const MatrixView& X) override;
    // For sample i, (1 - p_i, p_i) at 2i and 2i + 1, p_i the class-1 probability.
    std::vector<double> predict_proba(const std::vector<double>& X, std::size_t n,
                                      std::size_t m) override;
    // The same probabilities, read from X in place whatever its layout.
    std::vector<double> predict_proba(const MatrixView& X) override;

    // Trains on the centred samples x_i - offsets while reading X as it lies, without a
    // centred copy; the model learned is that of the centred samples. Empty offsets stand
    // for the column means of X, taken in the pass over X that checks it for NaN. Returns
    // the offsets used. Throws std::invalid_argument when offsets are given but do not
    // hold m finite values.
    std::vector<double> fit_centred(const MatrixView& X, const std::vector<double>& y,
                                    const std::vector<double>& offsets = {});

    void fit_lbfgs(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                   std::size_t m);
    void fit_newton(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                    std::size_t m);

    std::vector<double> get_weights() const { return weights_; }
    double get_bias() const { return bias_; }

    LogisticRegressionSolverType get_solver() const { return solver_; }
    double get_lambda() const { return lambda_; }
    double get_tol() const { return tol_; }
    std::int32_t get_maxIter() const { return maxIter_; }
    double get_ls_alpha_init() const { return ls_alpha_init_; }
    double get_ls_rho() const { return ls_rho_; }
    double get_ls_c() const { return ls_c_; }
    std::int32_t get_history_size() const { return history_size_; }
    std::int32_t get_lbfgs_k() const { return lbfgs_k_; }
    // Optimizer iterations of the last successful fit.
    std::int32_t n_iter() const { return n_iter_; }

  private:
    friend struct StateAccess<LogisticRegression>;

    static MatrixView training_view(const std::vector<double>& X, std::size_t n, std::size_t m);
    // offsets, when given, centre the samples as fit_centred's do; returns the offsets
    // used (empty without).
    std::vector<double> train_lbfgs(const MatrixView& X, const std::vector<double>& y,
                                    const std::vector<double>* offsets = nullptr);
    std::vector<double> train_newton(const MatrixView& X, const std::vector<double>& y,
                                     const std::vector<double>* offsets = nullptr);
    // weights . x_i + bias for every sample, after checking X against the fitted model.
    std::vector<double> scores(const MatrixView& X) const;
    MatrixView checked_view(const std::vector<double>& X, std::size_t n, std::size_t m) const;
    // Replaces the model by theta (m weights, then the bias) once all of it, and the norm of
    // the gradient there, is finite.
    void commit(std::vector<double> theta, std::size_t m, std::int32_t iterations,
                double grad_norm);

    std::vector<double> weights_;
    double bias_ = 0.0;
    LogisticRegressionSolverType solver_;
    double lambda_;
    double tol_;
    std::int32_t maxIter_;
    double ls_alpha_init_;
    double ls_rho_;
    double ls_c_;
    std::int32_t history_size_;
    std::int32_t lbfgs_k_;  // kept for callers that read it; training does not use it
    bool fitted_ = false;
    std::int32_t n_iter_ = 0;
};

}  // namespace tessark
