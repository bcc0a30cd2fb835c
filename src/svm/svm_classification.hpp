// Two-class kernel SVM (labels -1 and +1) trained in the dual by simplified SMO, with
// "linear", "poly" and "rbf" kernels, an optional random Fourier feature map (after which
// the model is linear in the features) and Platt-style probabilities from an embedded
// logistic regression trained on the decision values.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/estimator.hpp"
#include "core/large_buffer.hpp"
#include "core/state_access.hpp"
#include "linear/logistic_regression.hpp"
#include "svm/kernel_matrix.hpp"

namespace tessark {

class SVMClassification : public ClassificationBase,
                          public PredictsInPlace,
                          public PredictsProbaInPlace {
  public:
    // No setting is checked. With gamma_scale, gamma is 0.0 until fit derives it from X.
    SVMClassification(double C, double tol, int max_passes, std::string kernel, bool gamma_scale,
                      double gamma, double coef0, int degree, bool approx_kernel);
    ~SVMClassification() override = default;

    // y holds -1 and +1. Throws std::invalid_argument for other labels, an empty X,
    // non-finite values, a gamma that is not finite, a model that overflowed (keeping the
    // previous one) or an unsupported kernel text (after setting initialized and gamma).
    void fit(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
             std::size_t m) override;
    // -1.0 where the decision value is negative, +1.0 otherwise.
    std::vector<double> predict(const std::vector<double>& X, std::size_t n,
                                std::size_t m) override;
    // Pairs (P(-1), P(+1)) per sample.
    std::vector<double> predict_proba(const std::vector<double>& X, std::size_t n,
                                      std::size_t m) override;
    // The same, read from X in place whatever its layout.
    std::vector<double> predict_proba(const MatrixView& X) override;
    // The n decision values. Throws std::invalid_argument when m differs from the fitted
    // feature count, or before fit for the linear kernel and the approximate mode.
    std::vector<double> predict_score(const std::vector<double>& X, std::size_t n, std::size_t m);
    // The labels and the decision values, read from X in place whatever its layout (the
    // approximate mode takes one column-major copy for its feature map).
    std::vector<double> predict(const MatrixView& X) override;
    std::vector<double> predict_score(const MatrixView& X);

    // Z (n x rff_dim, column-major) <- the random features of X (n x m, column-major).
    void compute_approx_features(const std::vector<double>& X, std::vector<double>& Z,
                                 std::size_t n, std::size_t m) const;

    double getC() const { return C_; }
    double getTol() const { return tol_; }
    int getMaxPasses() const { return max_passes_; }
    std::string getKernel() const { return kernel_; }
    double getGamma() const { return gamma_; }
    double getCoef0() const { return coef0_; }
    int getDegree() const { return degree_; }
    bool getApproxKernel() const { return approx_kernel_; }
    bool check_initialize() const { return initialized_; }

  private:
    // Two class probabilities per decision value s, sample by sample: calibrated when fit
    // calibrated them, the logistic of s otherwise.
    std::vector<double> probabilities_of(const std::vector<double>& s);
    friend struct StateAccess<SVMClassification>;

    bool uses_primal() const { return kernel_ == "linear" || approx_kernel_; }
    KernelParams kernel_params(double gamma) const;
    double derived_gamma(const std::vector<double>& X, std::size_t n, std::size_t m) const;
    // Support vectors (row-major), their coefficients a_i y_i and squared norms, for
    // kernel-expansion predictions.
    void keep_support_vectors();
    std::vector<double> kernel_expansion(const MatrixView& X) const;
    // Throws std::invalid_argument when X does not fit the model.
    void check_query(const MatrixView& X) const;
    // Decision values in approximate mode: the linear form on the random features of X
    // (n x m, column-major).
    std::vector<double> approximate_scores(const std::vector<double>& X, std::size_t n,
                                           std::size_t m) const;

    double C_;
    double tol_;
    int max_passes_;
    std::string kernel_;
    bool gamma_scale_;
    double gamma_;
    double coef0_;
    int degree_;
    bool approx_kernel_;
    bool initialized_ = false;
    std::vector<double> alphas_;
    double bias_ = 0.0;
    std::vector<double> primal_weights_;
    std::vector<double> error_cache_;
    std::vector<double> active_;
    std::vector<double> X_train_;
    std::vector<double> y_train_;
    std::size_t n_train_ = 0;
    std::size_t m_train_ = 0;
    std::size_t n_features_ = 0;  // input features at fit time (m_train_ unless approximate)
    std::vector<double> rff_weights_;
    std::vector<double> rff_offsets_;
    std::size_t rff_dim_ = 100;
    LogisticRegression calibrator_;
    bool calibrated_ = false;
    std::vector<double> sv_rows_;
    std::vector<double> sv_coef_;
    std::vector<double> sv_sq_norms_;
};

}  // namespace tessark
