#include "package_module/linear_solvers.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "binding_common/arrays.hpp"
#include "core/column_means.hpp"
#include "core/gram.hpp"
#include "linear/coordinate_descent.hpp"
#include "linear/least_squares_solve.hpp"
#include "package_module/linear_sample_weight.hpp"
#include "package_module/native_call.hpp"

namespace tessark::package_module {
namespace {

namespace py = pybind11;
using binding_common::InputArray;
using binding_common::InputMatrix;

constexpr const char* kSolverNot2d = "X must be a 2-D array";

// Runs work() with the lock released, Ctrl-C ending it at its checkpoints with
// KeyboardInterrupt, as the estimators' fits do.
template <typename Work>
void run_interruptible(Work&& work) {
    PythonSignals signals;
    try {
        const ReleasedLock release;
        const InterruptScope scope(signals);
        tbb::this_task_arena::isolate(work);
    } catch (const Interrupted&) {
        raise_interrupted();
    }
}

// The square roots of the n sample weights of `sample_weight` (none for None): the row
// scale that turns each weighted squared residual into a plain one.
std::vector<double> row_scale_of(const py::object& sample_weight, std::size_t n) {
    std::vector<double> scale = linear_sample_weight(sample_weight, n);
    for (double& v : scale) v = std::sqrt(v);
    return scale;
}

// The m x m symmetric matrix G's values, whatever its layout (row- and column-major agree).
std::vector<double> square_values(const InputArray& G, std::size_t m) {
    std::vector<double> values(m * m);
    const auto g = G.unchecked<2>();
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = 0; i < m; ++i) values[j * m + i] = g(i, j);
    return values;
}

}  // namespace

std::vector<double> solver_offsets(const py::object& offsets, std::size_t m) {
    if (offsets.is_none()) return {};
    const auto values = offsets.cast<InputArray>();
    if (values.ndim() != 1 || static_cast<std::size_t>(values.size()) != m)
        throw std::invalid_argument("offsets must hold one value per feature");
    return binding_common::first_values(values, m);
}

const double* data_or_null(const std::vector<double>& values) {
    return values.empty() ? nullptr : values.data();
}

cd::Settings descent_settings(double l1, double l2, int max_iter, double tol, bool positive,
                              bool optimality_stop) {
    cd::Settings settings;
    settings.l1 = l1;
    settings.l2 = l2;
    settings.max_iter = max_iter;
    settings.step_tol = tol;
    settings.positive = positive;
    settings.optimality_stop = optimality_stop;
    return settings;
}

// The m weights a descent starts from: start's values, or zeros when it is None.
std::vector<double> starting_weights(const py::object& start, std::size_t m) {
    if (start.is_none()) return std::vector<double>(m, 0.0);
    const auto values = start.cast<InputArray>();
    if (static_cast<std::size_t>(values.size()) != m)
        throw std::invalid_argument("the starting coefficients must hold one value per feature");
    return binding_common::first_values(values, m);
}

namespace {

// Coordinate descent on the Gram form (G m x m, both triangles; q = X^T y; yy = y^T y),
// stopped by the duality gap at tol * yy, or with settings.optimality_stop by the
// optimality conditions at tol * |y| times the largest column norm (which bounds every
// |x_j^T r| at the start).
cd::Result descend_gram_bounded(const std::vector<double>& G, const std::vector<double>& q,
                                double yy, std::vector<double> w, double tol,
                                cd::Settings settings) {
    const std::size_t m = q.size();
    double largest = 0.0;
    for (std::size_t j = 0; j < m; ++j) largest = std::max(largest, G[j * m + j]);
    settings.gap_tol = settings.optimality_stop ? tol * std::sqrt(yy * largest) : tol * yy;
    return cd::descend_gram(G, q, yy, std::move(w), settings);
}

// (w, gap, n_iter, converged): coordinate descent on X - offsets and y - y_offset, the gap
// bound tol * |y - y_offset|^2. With sample weights, each squared residual is weighted:
// the rows are scaled by the weights' square roots as the Gram kernel reads them, or in
// the column-major copy the column form makes anyway.
py::tuple coordinate_descent_of(const InputArray& X, const InputArray& y, const py::object& offsets,
                                double y_offset, double l1, double l2, int max_iter, double tol,
                                bool positive, bool random, std::uint32_t seed,
                                const py::object& start, bool gram, bool optimality_stop,
                                const py::object& sample_weight) {
    const InputMatrix x(X, kSolverNot2d);
    const std::size_t n = x.n();
    const std::size_t m = x.m();
    std::vector<double> targets = binding_common::fit_targets(y, n);
    const std::vector<double> shift = solver_offsets(offsets, m);
    const std::vector<double> scale = row_scale_of(sample_weight, n);
    std::vector<double> w = starting_weights(start, m);
    cd::Settings settings = descent_settings(l1, l2, max_iter, tol, positive, optimality_stop);
    settings.random = random;
    settings.seed = seed;
    cd::Result result;
    run_interruptible([&] {
        double yy = 0.0;
        // The Gram kernel scales the targets with the rows; the column form reads them
        // scaled.
        const bool scale_targets = !scale.empty() && !gram;
        for (std::size_t i = 0; i < n; ++i) {
            double v = targets[i] - y_offset;
            if (scale_targets) v *= scale[i];
            targets[i] = v;
            yy += v * v;
        }
        // The gap bound is relative to |y|^2; the optimality bound to |y| times the
        // largest column norm, which bounds every |x_j^T r| at the start.
        settings.gap_tol = tol * yy;
        const auto bound_optimality = [&](double largest_norm2) {
            if (optimality_stop) settings.gap_tol = tol * std::sqrt(yy * largest_norm2);
        };
        if (gram) {
            // [X - shift, y]^T [X - shift, y]: G, then X^T y and y^T y in its last row.
            const std::size_t d = m + 1;
            const std::vector<double> A = augmented_gram(x.view(), data_or_null(shift),
                                                         {targets.data()}, data_or_null(scale));
            std::vector<double> G(m * m);
            std::vector<double> q(m);
            for (std::size_t j = 0; j < m; ++j) {
                q[j] = A[j * d + m];
                for (std::size_t i = j; i < m; ++i) G[j * m + i] = G[i * m + j] = A[j * d + i];
            }
            result = descend_gram_bounded(G, q, A[m * d + m], std::move(w), tol, settings);
        } else {
            const std::vector<double> columns =
                to_column_major(x.view(), data_or_null(shift), data_or_null(scale));
            double largest = 0.0;
            for (std::size_t j = 0; j < m; ++j) {
                double norm2 = 0.0;
                for (std::size_t i = 0; i < n; ++i)
                    norm2 += columns[j * n + i] * columns[j * n + i];
                largest = std::max(largest, norm2);
            }
            bound_optimality(largest);
            result =
                cd::descend_columns(columns.data(), n, m, targets.data(), std::move(w), settings);
        }
    });
    return py::make_tuple(binding_common::to_array_1d(std::move(result.w)), result.gap,
                          result.n_iter, result.converged);
}

// The t weight vectors (t x m) of ridge on X - offsets for the columns of Y (n x t), one
// alpha per column; minimum-norm where underdetermined.
py::array_t<double> ridge_solve_of(const InputArray& X, const InputArray& Y,
                                   const py::object& offsets, const std::vector<double>& alphas,
                                   const py::object& sample_weight) {
    const InputMatrix x(X, kSolverNot2d);
    const std::size_t n = x.n();
    const std::size_t t = alphas.size();
    if (Y.ndim() != 2 || static_cast<std::size_t>(Y.shape(0)) != n ||
        static_cast<std::size_t>(Y.shape(1)) != t)
        throw std::invalid_argument("Y must be an (n_samples, n_alphas) array");
    const std::vector<double> shift = solver_offsets(offsets, x.m());
    const std::vector<double> scale = row_scale_of(sample_weight, n);
    // Y's columns one after the other, whatever its layout.
    std::vector<double> targets(n * t);
    const auto values = Y.unchecked<2>();
    for (std::size_t k = 0; k < t; ++k)
        for (std::size_t i = 0; i < n; ++i) targets[k * n + i] = values(i, k);
    std::vector<double> W;
    run_interruptible([&] {
        W = ridge_coefficients(x.view(), data_or_null(shift), targets, alphas, data_or_null(scale));
    });
    return binding_common::to_array_2d(std::move(W), t, x.m());
}

// (weights, bias) of ridge with an unpenalised intercept from the normal equations of
// [X, 1], or None when their factor is singular to rounding.
py::object ridge_intercept_solve_of(const InputArray& X, const InputArray& y, double alpha,
                                    const py::object& sample_weight) {
    const InputMatrix x(X, kSolverNot2d);
    const std::vector<double> targets = binding_common::fit_targets(y, x.n());
    const std::vector<double> scale = row_scale_of(sample_weight, x.n());
    std::vector<double> weights;
    double bias = 0.0;
    bool solved = false;
    run_interruptible([&] {
        solved = ridge_with_intercept(x.view(), targets, alpha, weights, bias, data_or_null(scale));
    });
    if (!solved) return py::none();
    return py::make_tuple(binding_common::to_array_1d(std::move(weights)), bias);
}

// (w, gap, n_iter, converged) of coordinate descent from summed products: G = X^T X,
// q = X^T y, yy = y^T y of data already centred (or not) as the model needs.
py::tuple coordinate_descent_gram_of(const InputArray& G, const InputArray& q, double yy, double l1,
                                     double l2, int max_iter, double tol, bool positive,
                                     bool optimality_stop, bool random, std::uint32_t seed,
                                     const py::object& start) {
    const auto m = static_cast<std::size_t>(q.size());
    if (G.ndim() != 2 || static_cast<std::size_t>(G.shape(0)) != m ||
        static_cast<std::size_t>(G.shape(1)) != m)
        throw std::invalid_argument("G must be a square matrix matching q");
    const std::vector<double> gram = square_values(G, m);
    const std::vector<double> products = binding_common::first_values(q, m);
    cd::Settings settings = descent_settings(l1, l2, max_iter, tol, positive, optimality_stop);
    settings.random = random;
    settings.seed = seed;
    std::vector<double> w = starting_weights(start, m);
    cd::Result result;
    run_interruptible(
        [&] { result = descend_gram_bounded(gram, products, yy, std::move(w), tol, settings); });
    return py::make_tuple(binding_common::to_array_1d(std::move(result.w)), result.gap,
                          result.n_iter, result.converged);
}

// The t weight vectors (t x m) of ridge from G = X^T X (m x m) and Q = X^T Y (m x t), one
// alpha per column of Q; minimum-norm where underdetermined.
py::array_t<double> ridge_from_gram_of(const InputArray& G, const InputArray& Q,
                                       const std::vector<double>& alphas) {
    const std::size_t t = alphas.size();
    if (G.ndim() != 2 || G.shape(0) != G.shape(1))
        throw std::invalid_argument("G must be a square matrix");
    const auto m = static_cast<std::size_t>(G.shape(0));
    if (Q.ndim() != 2 || static_cast<std::size_t>(Q.shape(0)) != m ||
        static_cast<std::size_t>(Q.shape(1)) != t)
        throw std::invalid_argument("Q must be an (n_features, n_alphas) array");
    std::vector<double> gram = square_values(G, m);
    std::vector<double> products(m * t);
    const auto values = Q.unchecked<2>();
    for (std::size_t k = 0; k < t; ++k)
        for (std::size_t j = 0; j < m; ++j) products[k * m + j] = values(j, k);
    std::vector<double> W;
    run_interruptible([&] { W = ridge_from_gram(std::move(gram), m, products, alphas); });
    return binding_common::to_array_2d(std::move(W), t, m);
}

// (means, total): the weighted mean of every feature of X and the weights' sum.
py::tuple weighted_column_means_of(const InputArray& X, const py::object& sample_weight) {
    const InputMatrix x(X, kSolverNot2d);
    const std::vector<double> weights = linear_sample_weight(sample_weight, x.n());
    if (weights.empty()) throw std::invalid_argument("sample_weight must not be None");
    double total = 0.0;
    std::vector<double> means =
        run_released([&] { return weighted_column_means(x.view(), weights.data(), total); });
    return py::make_tuple(binding_common::to_array_1d(std::move(means)), total);
}

}  // namespace

void register_linear_solvers(py::module_& m) {
    m.def("coordinate_descent", &coordinate_descent_of, py::arg("X"), py::arg("y"),
          py::arg("offsets"), py::arg("y_offset"), py::arg("l1"), py::arg("l2"),
          py::arg("max_iter"), py::arg("tol"), py::arg("positive"), py::arg("random"),
          py::arg("seed"), py::arg("start"), py::arg("gram"), py::arg("optimality_stop") = false,
          py::arg("sample_weight") = py::none(),
          "Coordinate descent for 1/2 sum_i s_i (y_i - x_i w)^2 + l1 |w|_1 + l2/2 |w|^2 (s_i "
          "the sample weights, 1 without) stopped by the duality gap; returns (w, gap, "
          "n_iter, converged).");
    m.def("ridge_solve", &ridge_solve_of, py::arg("X"), py::arg("Y"), py::arg("offsets"),
          py::arg("alphas"), py::arg("sample_weight") = py::none(),
          "Ridge weights (one row per column of Y and alpha) for the squared residuals "
          "weighted by sample_weight when given, minimum-norm where underdetermined.");
    m.def("weighted_column_means", &weighted_column_means_of, py::arg("X"),
          py::arg("sample_weight"),
          "(means, total): the sample_weight-weighted mean of each feature of X, and the "
          "weights' sum.");
    m.def("ridge_from_gram", &ridge_from_gram_of, py::arg("G"), py::arg("Q"), py::arg("alphas"),
          "Ridge weights from G = X^T X and Q = X^T Y (one row per column of Q and alpha), "
          "minimum-norm where underdetermined.");
    m.def("coordinate_descent_gram", &coordinate_descent_gram_of, py::arg("G"), py::arg("q"),
          py::arg("yy"), py::arg("l1"), py::arg("l2"), py::arg("max_iter"), py::arg("tol"),
          py::arg("positive"), py::arg("optimality_stop"), py::arg("random") = false,
          py::arg("seed") = 0, py::arg("start") = py::none(),
          "Coordinate descent from G = X^T X, q = X^T y and yy = y^T y, from start (zeros "
          "when None); returns (w, gap, n_iter, converged).");
    m.def("ridge_intercept_solve", &ridge_intercept_solve_of, py::arg("X"), py::arg("y"),
          py::arg("alpha"), py::arg("sample_weight") = py::none(),
          "(weights, bias) of ridge with an unpenalised intercept, or None where the "
          "normal equations are singular to rounding.");
    register_linear_data_solvers(m);
}

}  // namespace tessark::package_module
