// Abstract estimator interfaces shared by every model and by the Python bindings.
//
// Data convention: X holds n samples by m features in column-major order (feature j of
// sample i at X[j * n + i]); y holds n values. Multi-value results hold k values per
// sample, sample by sample.
#pragma once

#include <cstddef>
#include <vector>

#include "core/checks.hpp"
#include "core/matrix_view.hpp"

namespace tessark {

class EstimatorBase {
  public:
    virtual ~EstimatorBase() = default;
    virtual void fit(const std::vector<double>& X, const std::vector<double>& y, std::size_t n,
                     std::size_t m) = 0;
    virtual std::vector<double> predict(const std::vector<double>& X, std::size_t n,
                                        std::size_t m) = 0;
};

class RegressionBase : public EstimatorBase {};

class ClassificationBase : public EstimatorBase {
  public:
    virtual std::vector<double> predict_proba(const std::vector<double>& X, std::size_t n,
                                              std::size_t m) = 0;
};

class UnsupervisedEstimatorBase : public EstimatorBase {
  public:
    // Unsupervised models ignore y.
    void fit(const std::vector<double>& X, const std::vector<double>& /*y*/, std::size_t n,
             std::size_t m) override {
        fit(X, n, m);
    }
    std::vector<double> predict(const std::vector<double>& X, std::size_t n,
                                std::size_t m) override = 0;
    virtual void fit(const std::vector<double>& X, std::size_t n, std::size_t m) = 0;
    virtual std::vector<double> transform(const std::vector<double>& X, std::size_t n,
                                          std::size_t m) = 0;
    virtual std::vector<double> fit_transform(const std::vector<double>& X, std::size_t n,
                                              std::size_t m) {
        fit(X, n, m);
        return transform(X, n, m);
    }
    virtual std::vector<double> fit_predict(const std::vector<double>& X, std::size_t n,
                                            std::size_t m) {
        fit(X, n, m);
        return predict(X, n, m);
    }
};

// Estimators whose predictions read the input where it lies, in any layout. The Python
// module hands them a view of the caller's array instead of a column-major copy, and their
// std::vector entry points forward here. It stands apart from the bases above so that
// their virtual operations stay as they are.
class PredictsInPlace {
  public:
    virtual ~PredictsInPlace() = default;
    virtual std::vector<double> predict(const MatrixView& X) = 0;
};

// Classifiers whose class probabilities read the input where it lies, in the same way.
class PredictsProbaInPlace {
  public:
    virtual ~PredictsProbaInPlace() = default;
    virtual std::vector<double> predict_proba(const MatrixView& X) = 0;
};

// Estimators whose fit reads X where it lies, taking a copy only of what the layout does not
// give them. Unsupervised models ignore y.
class FitsInPlace {
  public:
    virtual ~FitsInPlace() = default;
    virtual void fit(const MatrixView& X, const std::vector<double>& y) = 0;
};

// A model that predicts from a view, its std::vector predict a thin entry point: it checks
// that X holds n * m values and hands the column-major values on as a view. A class
// deriving from it names `using PredictsFromView<Base>::predict;` so that both overloads
// stay visible.
template <typename Base>
class PredictsFromView : public Base, public PredictsInPlace {
  public:
    using PredictsInPlace::predict;
    std::vector<double> predict(const std::vector<double>& X, std::size_t n,
                                std::size_t m) override {
        require(holds_at_least(X, n, m), short_input_message());
        return predict(MatrixView::column_major(X.data(), n, m));
    }

  protected:
    // The message for a std::vector X of fewer than n * m values.
    virtual const char* short_input_message() const = 0;
};

// The same for unsupervised models' transform.
class TransformsInPlace {
  public:
    virtual ~TransformsInPlace() = default;
    virtual std::vector<double> transform(const MatrixView& X) = 0;
};

}  // namespace tessark
