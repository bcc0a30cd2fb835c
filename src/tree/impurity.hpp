// Impurity measures of a class-count vector, shared by the node measure and the split search.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace tessark {

enum class Criterion : std::int32_t { Entropy = 0, Gini = 1, Logloss = 2 };

// True for the three known measures; any other value is refused by the callers.
inline bool known_criterion(Criterion criterion) {
    const auto c = static_cast<std::int32_t>(criterion);
    return c >= 0 && c <= 2;
}

// Impurity of counts[0 .. K) over s samples, with p_k = counts[k] / s and natural logarithms:
//   Entropy  -sum p_k ln p_k over p_k > 0
//   Gini     1 - sum p_k^2
//   Logloss  -sum ln p_k over the present classes (unweighted)
// s may exceed the sum of the counts: samples without a class still count towards s.
// Throws std::runtime_error(unknown_message) for an unknown criterion.
template <typename Count>
double impurity(const Count* counts, std::int32_t K, double s, Criterion criterion,
                const char* unknown_message) {
    const double inv = 1.0 / s;
    double sum = 0.0;
    switch (criterion) {
        case Criterion::Entropy:
            for (std::int32_t k = 0; k < K; ++k) {
                const double p = static_cast<double>(counts[k]) * inv;
                if (p > 0.0) sum -= p * std::log(p);
            }
            return sum;
        case Criterion::Gini:
            for (std::int32_t k = 0; k < K; ++k) {
                const double p = static_cast<double>(counts[k]) * inv;
                sum += p * p;
            }
            return 1.0 - sum;
        case Criterion::Logloss:
            for (std::int32_t k = 0; k < K; ++k) {
                if (counts[k] > 0) sum -= std::log(static_cast<double>(counts[k]) * inv);
            }
            return sum;
    }
    throw std::runtime_error(unknown_message);
}

}  // namespace tessark
