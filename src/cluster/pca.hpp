// Principal component analysis: per-feature means, the sample covariance (divisor n - 1)
// and its symmetric eigendecomposition; the eigenvectors of the n_components largest
// eigenvalues are kept as axes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/estimator.hpp"
#include "core/state_access.hpp"

namespace tessark {

class PCA : public UnsupervisedEstimatorBase,
            public FitsInPlace,
            public TransformsInPlace,
            public PredictsInPlace {
  public:
    // Stored as given; fit checks it against the data.
    explicit PCA(int n_components) : n_components_(n_components) {}
    ~PCA() override = default;

    using UnsupervisedEstimatorBase::fit;
    // Throws std::invalid_argument, keeping the previous model, when n_components is not in
    // [0, m], n < 2, X does not hold n * m values, holds NaN or infinity, or values whose
    // squares overflow; std::runtime_error("Eigen decomposition failed") when the
    // eigensolver fails.
    void fit(const std::vector<double>& X, std::size_t n, std::size_t m) override;
    // The same fit, read from X in place whatever its layout; y is not used.
    void fit(const MatrixView& X, const std::vector<double>& y) override;
    // Projections of the centred samples on the axes, sample by sample (n * nc values).
    std::vector<double> transform(const std::vector<double>& X, std::size_t n,
                                  std::size_t m) override;
    std::vector<double> transform(const MatrixView& X) override;
    std::vector<double> predict(const std::vector<double>& X, std::size_t n,
                                std::size_t m) override {
        return transform(X, n, m);
    }
    std::vector<double> predict(const MatrixView& X) override { return transform(X); }
    std::vector<double> fit_transform(const std::vector<double>& X, std::size_t n,
                                      std::size_t m) override {
        fit(X, n, m);
        return transform(X, n, m);
    }

    int get_n_components() const { return n_components_; }
    const std::vector<double>& get_mean() const { return mean_; }
    // nc axes of m loadings, axis c at [c * m, (c + 1) * m), ordered from the smallest kept
    // eigenvalue to the largest: the last axis is the leading principal direction.
    const std::vector<double>& get_components() const { return components_; }
    // The variances along the axes (the kept eigenvalues), in the axes' order.
    const std::vector<double>& explained_variance() const { return variances_; }
    // The sum of the variances of all m features (the trace of the covariance) in the data
    // of the last fit; 0 before any fit.
    double total_variance() const { return total_variance_; }
    // True once any fit has passed its checks of the settings and of X.
    bool check_initialize() const { return initialized_; }

  private:
    friend struct StateAccess<PCA>;

    std::int32_t n_components_;
    std::vector<double> mean_;
    std::vector<double> components_;
    std::vector<double> variances_;
    double total_variance_ = 0.0;
    bool initialized_ = false;
    bool fitted_ = false;  // mean_ and components_ hold a model
};

}  // namespace tessark
