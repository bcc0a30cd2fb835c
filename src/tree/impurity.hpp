// Impurity measures of a class-count vector, shared by the node measure and the split search.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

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
// C must be one of the three known measures.
template <Criterion C, typename Count>
inline double impurity_of(const Count* counts, std::int32_t K, double s) {
    const double inv = 1.0 / s;
    double sum = 0.0;
    if (C == Criterion::Entropy) {
        for (std::int32_t k = 0; k < K; ++k) {
            const double p = static_cast<double>(counts[k]) * inv;
            if (p > 0.0) sum -= p * std::log(p);
        }
        return sum;
    }
    if (C == Criterion::Gini) {
        for (std::int32_t k = 0; k < K; ++k) {
            const double p = static_cast<double>(counts[k]) * inv;
            sum += p * p;
        }
        return 1.0 - sum;
    }
    for (std::int32_t k = 0; k < K; ++k) {
        if (counts[k] > 0) sum -= std::log(static_cast<double>(counts[k]) * inv);
    }
    return sum;
}

// Calls run(std::integral_constant<Criterion, C>{}) for the known criterion C, so that loops
// over many class-count vectors choose their measure once; throws
// std::runtime_error(unknown_message) for any other value.
template <typename Run>
decltype(auto) with_criterion(Criterion criterion, const char* unknown_message, Run&& run) {
    switch (criterion) {
        case Criterion::Entropy:
            return run(std::integral_constant<Criterion, Criterion::Entropy>{});
        case Criterion::Gini:
            return run(std::integral_constant<Criterion, Criterion::Gini>{});
        case Criterion::Logloss:
            return run(std::integral_constant<Criterion, Criterion::Logloss>{});
    }
    throw std::runtime_error(unknown_message);
}

// impurity_of for a criterion known at run time.
template <typename Count>
double impurity(const Count* counts, std::int32_t K, double s, Criterion criterion,
                const char* unknown_message) {
    return with_criterion(criterion, unknown_message,
                          [&](auto c) { return impurity_of<decltype(c)::value>(counts, K, s); });
}

}  // namespace tessark
