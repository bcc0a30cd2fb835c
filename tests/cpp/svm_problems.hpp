// Training problems shared by the SVM solver tests.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace tessark::svm_test {

struct Problem {
    std::vector<double> X;  // column-major n x m
    std::vector<double> y;
    std::size_t n = 0;
    std::size_t m = 0;
};

// Two overlapping Gaussian classes of alternating labels, the first two features shifted by
// +-shift, so that some coefficients end at C, some strictly inside the box and most at 0.
inline Problem overlapping_classes(std::size_t n, std::size_t m, unsigned seed,
                                   double shift = 0.8) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Problem p;
    p.n = n;
    p.m = m;
    p.X.resize(n * m);
    p.y.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        p.y[i] = i % 2 == 0 ? 1.0 : -1.0;
        for (std::size_t d = 0; d < m; ++d) {
            p.X[i + d * n] = normal(engine) + (d < 2 ? shift * p.y[i] : 0.0);
        }
    }
    return p;
}

}  // namespace tessark::svm_test
