// Training samples converted once into the column-major layout every estimator's fit
// takes, optionally centred (each feature less its mean). One conversion then serves
// several fits: the models of a one-vs-rest classifier, the restarts of k-means.
#pragma once

#include <cstddef>
#include <vector>

#include "bindings/arrays.hpp"

namespace tessark::package {

class TrainingMatrix {
  public:
    // Converts X with the interpreter lock released for the copy. Raises ValueError when X
    // is not 2-dimensional.
    TrainingMatrix(const bindings::InputArray& X, bool centre);

    const std::vector<double>& values() const { return values_; }
    std::size_t n() const { return n_; }
    std::size_t m() const { return m_; }
    // The feature means subtracted from the values (zeros without samples); empty when not
    // centred.
    const std::vector<double>& means() const { return means_; }

  private:
    std::vector<double> values_;
    std::size_t n_ = 0;
    std::size_t m_ = 0;
    std::vector<double> means_;
};

}  // namespace tessark::package
