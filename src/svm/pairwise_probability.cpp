/*
 * Turns the decision values of pairwise classifiers into one probability per class. For each pair,
 * fit_sigmoid fits a slope A and offset B by Newton steps with a halving line search, and
 * sigmoid_probability evaluates the result. For each sample, pairwise_probabilities builds a k x k
 * table of pair probabilities from these sigmoids, and couple_pairwise reduces it to a single
 * distribution over the k classes. The sigmoids must therefore be fitted first, in the same pair
 * order as the decision values.
 */
#include "svm/pairwise_probability.hpp"

#include <algorithm>
#include <cmath>

#include "core/parallel.hpp"

namespace tessark {
namespace {

// Keeps both r_ij and 1 - r_ij above zero, so for two or more classes the diagonal of Q in
// couple_pairwise stays positive and can be divided by.
constexpr double kMinProbability = 1e-7;

// log(1 + exp(-|z|)) + max(z, 0) = log(1 + exp(z)), without overflow.
double softplus(double z) {
    // At z = 800, exp(z) would overflow; here the first term is 0 and the sum is 800.
    return std::log1p(std::exp(-std::fabs(z))) + std::max(z, 0.0);
}

}  // namespace

SigmoidFit fit_sigmoid(const std::vector<double>& f, const std::vector<char>& positive) {
    constexpr int kMaxIter = 100;
    constexpr double kMinStep = 1e-10;
    constexpr double kRidge = 1e-12;  // keeps the Hessian positive definite
    constexpr double kGradTol = 1e-5;
    const std::size_t n = f.size();
    double n_pos = 0.0;
    for (const char c : positive) n_pos += c ? 1.0 : 0.0;
    const double n_neg = static_cast<double>(n) - n_pos;
    // Targets moved off 0 and 1 by the class counts, so a separable fold does not send the
    // slope to infinity.
    const double hi = (n_pos + 1.0) / (n_pos + 2.0);
    // With 8 positives and 2 negatives, hi = 9/10 and lo = 1/4.
    const double lo = 1.0 / (n_neg + 2.0);
    std::vector<double> t(n);
    for (std::size_t l = 0; l < n; ++l) t[l] = positive[l] ? hi : lo;

    // Negative log-likelihood of p = 1 / (1 + exp(z)), z = A f + B.
    const auto objective = [&](double A, double B) {
        double sum = 0.0;
        for (std::size_t l = 0; l < n; ++l) {
            const double z = A * f[l] + B;
            // Equals -t log(p) - (1 - t) log(1 - p), because softplus(z) - softplus(-z) = z.
            sum += t[l] * z + softplus(-z);
        }
        return sum;
    };
    // With A = 0 every sample starts at p = (n_pos + 1) / (n + 2): 0.75 for 8 positives and 2
    // negatives.
    SigmoidFit s{0.0, std::log((n_neg + 1.0) / (n_pos + 1.0))};
    double value = objective(s.A, s.B);
    for (int it = 0; it < kMaxIter; ++it) {
        double h11 = kRidge, h22 = kRidge, h21 = 0.0, g1 = 0.0, g2 = 0.0;
        for (std::size_t l = 0; l < n; ++l) {
            const double z = s.A * f[l] + s.B;
            // p = 1 / (1 + exp(z)) and 1 - p, each without overflow.
            const double e = std::exp(-std::fabs(z));
            const double p = z >= 0.0 ? e / (1.0 + e) : 1.0 / (1.0 + e);
            const double q = 1.0 - p;
            const double d2 = p * q;
            h11 += f[l] * f[l] * d2;
            h22 += d2;
            h21 += f[l] * d2;
            // The objective's derivative in z is t - p and its second derivative p (1 - p); the
            // factors f and 1 carry them over to A and B.
            const double d1 = t[l] - p;
            g1 += f[l] * d1;
            g2 += d1;
        }
        if (std::fabs(g1) < kGradTol && std::fabs(g2) < kGradTol) break;
        const double det = h11 * h22 - h21 * h21;
        const double dA = -(h22 * g1 - h21 * g2) / det;
        const double dB = -(-h21 * g1 + h11 * g2) / det;
        const double slope = g1 * dA + g2 * dB;
        double step = 1.0;
        bool moved = false;
        while (step >= kMinStep) {
            const double A = s.A + step * dA;
            const double B = s.B + step * dB;
            const double next = objective(A, B);
            // Accepts only a sufficient decrease, slope being negative along a descent direction.
            // A NaN objective fails the comparison, so the step is halved instead.
            if (next < value + 1e-4 * step * slope) {
                s = {A, B};
                value = next;
                moved = true;
                break;
            }
            step *= 0.5;
        }
        if (!moved) break;
    }
    return s;
}

double sigmoid_probability(double f, const SigmoidFit& s) {
    const double z = s.A * f + s.B;
    if (std::isnan(z)) return 0.5;  // an overflowed decision value says nothing
    const double e = std::exp(-std::fabs(z));
    const double p = z >= 0.0 ? e / (1.0 + e) : 1.0 / (1.0 + e);
    return std::min(std::max(p, kMinProbability), 1.0 - kMinProbability);
}

void couple_pairwise(const double* r, std::size_t k, double* p) {
    const std::size_t max_iter = std::max<std::size_t>(100, k);
    const double eps = 0.005 / static_cast<double>(k);
    // Q_tt = sum_{j != t} r_jt^2, Q_tj = -r_jt r_tj: the objective is p' Q p.
    std::vector<double> Q(k * k, 0.0);
    for (std::size_t t = 0; t < k; ++t) {
        for (std::size_t j = 0; j < k; ++j) {
            if (j == t) continue;
            Q[t * k + t] += r[j * k + t] * r[j * k + t];
            Q[t * k + j] = -r[j * k + t] * r[t * k + j];
        }
    }
    std::vector<double> Qp(k);
    for (std::size_t t = 0; t < k; ++t) p[t] = 1.0 / static_cast<double>(k);
    for (std::size_t iter = 0; iter < max_iter; ++iter) {
        double pQp = 0.0;
        for (std::size_t t = 0; t < k; ++t) {
            double s = 0.0;
            for (std::size_t j = 0; j < k; ++j) s += Q[t * k + j] * p[j];
            Qp[t] = s;
            pQp += p[t] * s;
        }
        // At the optimum every (Q p)_t equals p' Q p (the constraint's multiplier).
        double worst = 0.0;
        for (std::size_t t = 0; t < k; ++t) worst = std::max(worst, std::fabs(Qp[t] - pQp));
        if (worst < eps) break;
        // Coordinate by coordinate: the exact minimiser along p_t, then the renormalisation
        // to sum 1, with Q p and p' Q p updated to match.
        for (std::size_t t = 0; t < k; ++t) {
            const double Qtt = Q[t * k + t];
            if (!(Qtt > 0.0)) continue;
            // Chosen so that (Q p)_t + diff Q_tt equals the current p' Q p. Off-diagonal entries
            // of Q are not positive, so p_t does not become negative.
            const double diff = (pQp - Qp[t]) / Qtt;
            p[t] += diff;
            // The entries sum to 1 + diff after the change, hence the divisor. This must precede
            // the loop below, which overwrites the Qp[t] read here.
            pQp = (pQp + diff * (diff * Qtt + 2.0 * Qp[t])) / ((1.0 + diff) * (1.0 + diff));
            for (std::size_t j = 0; j < k; ++j) {
                Qp[j] = (Qp[j] + diff * Q[t * k + j]) / (1.0 + diff);
                p[j] /= 1.0 + diff;
            }
        }
    }
}

// decisions holds one row of k (k - 1) / 2 values per sample, in the order (0,1), (0,2), ...,
// (1,2), ...: for k = 4, pair 3 is (1,2). The result is n x k, one row per sample.
std::vector<double> pairwise_probabilities(const std::vector<double>& decisions, std::size_t n,
                                           std::size_t k, const std::vector<SigmoidFit>& sigmoids) {
    const std::size_t pairs = k * (k - 1) / 2;
    std::vector<double> out(n * k);
    parallel_for(0, n, 256, [&](std::size_t begin, std::size_t end) {
        // One table per task: each sample overwrites all off-diagonal entries, and the diagonal is
        // never read.
        std::vector<double> r(k * k, 0.0);
        for (std::size_t s = begin; s < end; ++s) {
            std::size_t pair = 0;
            for (std::size_t i = 0; i < k; ++i) {
                for (std::size_t j = i + 1; j < k; ++j, ++pair) {
                    const double rij =
                        sigmoid_probability(decisions[s * pairs + pair], sigmoids[pair]);
                    r[i * k + j] = rij;
                    r[j * k + i] = 1.0 - rij;
                }
            }
            // For two classes p = (r_01, r_10) already brings the coupling objective to zero, so
            // no iteration is needed.
            if (k == 2) {
                out[s * k] = r[1];
                out[s * k + 1] = r[2];
            } else {
                couple_pairwise(r.data(), k, out.data() + s * k);
            }
        }
    });
    return out;
}

}  // namespace tessark
