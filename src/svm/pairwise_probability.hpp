// Class probabilities of a one-vs-one classifier. Each pair's decision value f becomes the
// probability 1 / (1 + exp(A f + B)) of its first class (Platt's sigmoid, A and B fitted by
// Newton's method on held-out decision values with regularised targets), and the pairwise
// probabilities of all pairs are coupled into one distribution over the classes by the
// second method of Wu, Lin and Weng (2004): the minimiser of
//   sum_i sum_{j != i} (r_ji p_i - r_ij p_j)^2  subject to  sum_i p_i = 1.
#pragma once

#include <cstddef>
#include <vector>

namespace tessark {

struct SigmoidFit {
    double A = 0.0;
    double B = 0.0;
};

// Fits A and B to decision values f whose true side is positive[l] (first class or not).
SigmoidFit fit_sigmoid(const std::vector<double>& f, const std::vector<char>& positive);

// The first class's probability of decision value f, kept within [1e-7, 1 - 1e-7].
double sigmoid_probability(double f, const SigmoidFit& s);

// p (k values) <- the coupled distribution of the pairwise probabilities r (k x k,
// row-major, r[i * k + j] = P(i | i or j), the diagonal unused).
void couple_pairwise(const double* r, std::size_t k, double* p);

// Probabilities (n x k, row-major) from decision values (n x k(k-1)/2, row-major, pairs
// (0, 1), (0, 2), ..., (k-2, k-1)) and each pair's sigmoid.
std::vector<double> pairwise_probabilities(const std::vector<double>& decisions, std::size_t n,
                                           std::size_t k, const std::vector<SigmoidFit>& sigmoids);

}  // namespace tessark
