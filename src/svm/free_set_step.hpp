// A Newton step on the coefficients strictly inside the box. With the bounded coefficients
// held, the dual restricted to the free ones is an equality-constrained quadratic whose
// minimiser one linear solve gives; pairwise steps reach it only slowly when the kernel is
// badly conditioned (a polynomial kernel's values span many orders of magnitude). The step
// moves along that solve's direction to the exact minimum on the line, stopped where a
// coefficient meets its bound, so the objective never rises and the box and sum_i a_i y_i = 0
// still hold: the solver's stopping test, not this step, decides the optimum.
#pragma once

#include <cstddef>
#include <vector>

#include "svm/kernel_matrix.hpp"

namespace tessark {

class FreeSetStep {
  public:
    // Tries the step on the free coefficients of a (0 < a_i < C_i) when there are between 2
    // and max_free of them; v (r_i - sum_l a_l y_l K(l, i) of every sample) follows the
    // change. C_i is each[i], or C when each is null. Returns whether the coefficients moved.
    bool apply(const KernelMatrix& K, const std::vector<double>& y, double C, const double* each,
               std::size_t max_free, std::vector<double>& a, std::vector<double>& v);

  private:
    // K on the free set into block_, and the Cholesky factor of it (slightly ridged) into
    // factor_. Returns false when the factorisation fails.
    bool factorise(const KernelMatrix& K);
    // B (q x columns) <- K^-1 B with the factor.
    bool solves(std::size_t columns, double* B) const;
    // The bound of sample l.
    double upper(std::size_t l) const { return each_ ? each_[l] : C_; }
    bool solve_with_bounds(const std::vector<double>& y, const std::vector<double>& a,
                           const std::vector<double>& v);
    bool take_step(const KernelMatrix& K, const std::vector<double>& y, std::vector<double>& a,
                   std::vector<double>& v);

    double C_ = 0.0;
    const double* each_ = nullptr;

    std::vector<std::size_t> free_;   // the free samples
    std::vector<double> block_;       // K on them, q x q
    std::vector<double> factor_;      // its Cholesky factor, lower triangle
    std::vector<double> u_;           // K^-1 v_F
    std::vector<double> W_;           // K^-1 A, one column per constraint
    std::vector<std::size_t> fixed_;  // members sent to a bound, by position in free_
    std::vector<double> fixed_change_;
    std::vector<char> is_fixed_;
    std::vector<double> small_;  // the constraints' system
    std::vector<double> rhs_;
    std::vector<double> direction_;  // change of a_l y_l of each member
    std::vector<double> product_;
    std::vector<double> change_;
};

}  // namespace tessark
