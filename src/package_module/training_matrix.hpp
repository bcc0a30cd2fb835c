// Training samples converted once into the column-major layout every estimator's fit
// takes. One conversion then serves several fits: the models of a one-vs-rest classifier.
#pragma once

#include <cstddef>
#include <vector>

#include "binding_common/arrays.hpp"
#include "core/estimator.hpp"

namespace tessark::package_module {

class TrainingMatrix {
  public:
    // Converts X with the interpreter lock released for the copy. Raises ValueError when X
    // is not 2-dimensional.
    explicit TrainingMatrix(const binding_common::InputArray& X);

    const std::vector<double>& values() const { return values_; }
    std::size_t n() const { return n_; }
    std::size_t m() const { return m_; }

  private:
    std::vector<double> values_;
    std::size_t n_ = 0;
    std::size_t m_ = 0;
};

// The fit of fit_xy on samples converted beforehand, so that several fits share one
// conversion; run with the lock released.
void fit_prepared_xy(EstimatorBase& est, const TrainingMatrix& X,
                     const binding_common::InputArray& y);

}  // namespace tessark::package_module
