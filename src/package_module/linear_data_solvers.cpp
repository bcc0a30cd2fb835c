// The linear regressors' solvers for data as users hold it: sparse matrices (csr or csc) and
// float32 arrays, read where they lie. Every entry point takes the centring offsets (the
// feature means) and applies them implicitly, through rank-one corrections of the products,
// so that no centred or widened copy of X is made.
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "binding_common/arrays.hpp"
#include "binding_common/data_input.hpp"
#include "core/blas.hpp"
#include "core/gram.hpp"
#include "core/matrix_view.hpp"
#include "core/sparse_products.hpp"
#include "linear/coordinate_descent.hpp"
#include "linear/ridge_conjugate_gradient.hpp"
#include "package_module/linear_sample_weight.hpp"
#include "package_module/linear_solvers.hpp"
#include "package_module/native_call.hpp"

namespace tessark::package_module {
// Named, not anonymous: the module is built as one unity source, where every file's
// anonymous namespace is the same one.
namespace linear_data {
namespace {

namespace py = pybind11;
using binding_common::InputArray;

constexpr const char* kNot2d = "X must be a 2-D array";

template <typename View>
struct IsSparse : std::false_type {};
template <typename T>
struct IsSparse<SparseView<T>> : std::true_type {};

// Y (n x t) as t columns of n values one after the other, whatever its layout.
std::vector<double> target_columns(const InputArray& Y, std::size_t n, std::size_t& t) {
    if (Y.ndim() != 2 || static_cast<std::size_t>(Y.shape(0)) != n)
        throw std::invalid_argument("Y must be an (n_samples, n_targets) array");
    t = static_cast<std::size_t>(Y.shape(1));
    std::vector<double> columns(n * t);
    const auto values = Y.unchecked<2>();
    for (std::size_t k = 0; k < t; ++k)
        for (std::size_t i = 0; i < n; ++i) columns[k * n + i] = values(i, k);
    return columns;
}

// The products of the weighted data before centring: G = X^T W X (m x m, both triangles,
// symmetric), Q = X^T W Y (m x t, row-major) and sums = X^T W 1.
struct RawProducts {
    std::vector<double> G;
    std::vector<double> Q;
    std::vector<double> sums;
};

template <typename T>
RawProducts raw_products(const SparseView<T>& X, const std::vector<double>& Y, std::size_t t,
                         const std::vector<double>& weights) {
    if (!X.compressed_rows())
        throw std::invalid_argument("centred_products: a sparse X must be in csr format");
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    RawProducts p;
    p.G = sparse_gram(X, data_or_null(weights));
    p.sums = sparse_column_sums(X, data_or_null(weights), false);
    // W Y, row-major n x t.
    std::vector<double> A(n * t);
    for (std::size_t k = 0; k < t; ++k)
        for (std::size_t i = 0; i < n; ++i)
            A[i * t + k] = Y[k * n + i] * (weights.empty() ? 1.0 : weights[i]);
    p.Q.assign(m * t, 0.0);
    sparse_transpose_times(X, A.data(), t, t, p.Q.data(), t);
    return p;
}

template <typename T>
RawProducts raw_products(const BasicMatrixView<T>& X, const std::vector<double>& Y, std::size_t t,
                         const std::vector<double>& weights) {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    // [X, Y, 1] with each row scaled by the root of its weight: one pass over X gives every
    // product, the widened rows never held beyond a chunk.
    std::vector<const double*> extra(t + 1, nullptr);
    for (std::size_t k = 0; k < t; ++k) extra[k] = Y.data() + k * n;
    std::vector<double> scale;
    if (!weights.empty()) {
        scale.resize(n);
        for (std::size_t i = 0; i < n; ++i) scale[i] = std::sqrt(weights[i]);
    }
    const std::size_t w = m + t + 1;
    const std::vector<double> A = augmented_gram(X, nullptr, extra, data_or_null(scale));
    RawProducts p;
    p.G.resize(m * m);
    p.Q.resize(m * t);
    p.sums.resize(m);
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t i = j; i < m; ++i) p.G[j * m + i] = p.G[i * m + j] = A[j * w + i];
        for (std::size_t k = 0; k < t; ++k) p.Q[j * t + k] = A[j * w + m + k];
        p.sums[j] = A[j * w + m + t];
    }
    return p;
}

// (G, Q, means) of the centred weighted data, Xc = X - 1 means^T (means the weighted column
// means when centre, zero otherwise): G = Xc^T W Xc, Q = Xc^T W Y. Y is taken as given (the
// caller centres it).
py::tuple centred_products(const py::object& X, const InputArray& Y, bool centre,
                           const py::object& sample_weight) {
    return binding_common::visit_data(X, kNot2d, [&](const auto& view) {
        const std::size_t n = view.n();
        const std::size_t m = view.m();
        std::size_t t = 0;
        const std::vector<double> targets = target_columns(Y, n, t);
        const std::vector<double> weights = linear_sample_weight(sample_weight, n);
        std::vector<double> means(m, 0.0);
        RawProducts p = run_released([&] {
            RawProducts raw = raw_products(view, targets, t, weights);
            if (!centre) return raw;
            double total = static_cast<double>(n);
            if (!weights.empty()) {
                total = 0.0;
                for (const double v : weights) total += v;
            }
            for (std::size_t j = 0; j < m; ++j) means[j] = raw.sums[j] / total;
            // Xc^T W Xc = X^T W X - mu s^T - s mu^T + total mu mu^T, and
            // Xc^T W Y = X^T W Y - mu (1^T W Y).
            for (std::size_t j = 0; j < m; ++j)
                for (std::size_t i = 0; i < m; ++i)
                    raw.G[j * m + i] += -means[j] * raw.sums[i] - raw.sums[j] * means[i] +
                                        total * means[j] * means[i];
            for (std::size_t k = 0; k < t; ++k) {
                double column = 0.0;
                for (std::size_t i = 0; i < n; ++i)
                    column += targets[k * n + i] * (weights.empty() ? 1.0 : weights[i]);
                for (std::size_t j = 0; j < m; ++j) raw.Q[j * t + k] -= means[j] * column;
            }
            return raw;
        });
        return py::make_tuple(binding_common::to_array_2d(std::move(p.G), m, m),
                              binding_common::to_array_2d(std::move(p.Q), m, t),
                              binding_common::to_array_1d(std::move(means)));
    });
}

// (W, n_iter): the ridge weights (t x m) of sparse X less offsets for the columns of Y,
// one alpha per column, by conjugate gradients on the normal equations.
py::tuple sparse_ridge_conjugate_gradient(const py::object& X, const InputArray& Y,
                                          const py::object& offsets,
                                          const std::vector<double>& alphas, double tol,
                                          int max_iter, const py::object& sample_weight) {
    return binding_common::visit_data(X, kNot2d, [&](const auto& view) -> py::tuple {
        using View = std::decay_t<decltype(view)>;
        if constexpr (!IsSparse<View>::value) {
            throw std::invalid_argument(
                "ridge_conjugate_gradient: X must be a scipy.sparse matrix");
        } else {
            const std::size_t n = view.n();
            const std::size_t m = view.m();
            std::size_t t = 0;
            const std::vector<double> targets = target_columns(Y, n, t);
            if (alphas.size() != t)
                throw std::invalid_argument("alphas must hold one value per column of Y");
            const std::vector<double> shift = solver_offsets(offsets, m);
            const std::vector<double> weights = linear_sample_weight(sample_weight, n);
            std::vector<double> W(t * m);
            std::vector<int> iterations(t);
            run_released([&] {
                for (std::size_t k = 0; k < t; ++k) {
                    ConjugateGradientResult r =
                        ridge_conjugate_gradient(view, data_or_null(shift), data_or_null(weights),
                                                 targets.data() + k * n, alphas[k], tol, max_iter);
                    std::copy(r.w.begin(), r.w.end(), W.begin() + k * m);
                    iterations[k] = r.n_iter;
                }
            });
            return py::make_tuple(binding_common::to_array_2d(std::move(W), t, m), iterations);
        }
    });
}

// (w, gap, n_iter, converged): coordinate descent on the columns of sparse X (csc) less
// offsets and y - y_offset, as package_module.coordinate_descent does on dense X.
py::tuple sparse_coordinate_descent(const py::object& X, const InputArray& y,
                                    const py::object& offsets, double y_offset, double l1,
                                    double l2, int max_iter, double tol, bool positive, bool random,
                                    std::uint32_t seed, const py::object& start,
                                    bool optimality_stop, const py::object& sample_weight) {
    return binding_common::visit_data(X, kNot2d, [&](const auto& view) -> py::tuple {
        using View = std::decay_t<decltype(view)>;
        if constexpr (!IsSparse<View>::value) {
            throw std::invalid_argument(
                "sparse_coordinate_descent: X must be a scipy.sparse matrix");
        } else {
            if (view.compressed_rows())
                throw std::invalid_argument("sparse_coordinate_descent: X must be in csc format");
            const std::size_t n = view.n();
            const std::size_t m = view.m();
            std::vector<double> targets = binding_common::fit_targets(y, n);
            const std::vector<double> shift = solver_offsets(offsets, m);
            const std::vector<double> weights = linear_sample_weight(sample_weight, n);
            std::vector<double> w = starting_weights(start, m);
            cd::Settings settings =
                descent_settings(l1, l2, max_iter, tol, positive, optimality_stop);
            settings.random = random;
            settings.seed = seed;
            cd::Result result = run_released([&] {
                double yy = 0.0;
                for (std::size_t i = 0; i < n; ++i) {
                    targets[i] -= y_offset;
                    yy += (weights.empty() ? 1.0 : weights[i]) * targets[i] * targets[i];
                }
                settings.gap_tol = tol * yy;
                if (optimality_stop) {
                    // |y| times the largest centred column norm bounds every |x_j^T r| at
                    // the start.
                    const std::vector<double> sums =
                        sparse_column_sums(view, data_or_null(weights), false);
                    const std::vector<double> squares =
                        sparse_column_sums(view, data_or_null(weights), true);
                    double total = static_cast<double>(n);
                    if (!weights.empty()) {
                        total = 0.0;
                        for (const double v : weights) total += v;
                    }
                    double largest = 0.0;
                    for (std::size_t j = 0; j < m; ++j) {
                        const double mu = shift.empty() ? 0.0 : shift[j];
                        largest =
                            std::max(largest, squares[j] - 2.0 * mu * sums[j] + total * mu * mu);
                    }
                    settings.gap_tol = tol * std::sqrt(yy * largest);
                }
                return cd::descend_sparse_columns(view, data_or_null(shift), data_or_null(weights),
                                                  targets.data(), std::move(w), settings);
            });
            return py::make_tuple(binding_common::to_array_1d(std::move(result.w)), result.gap,
                                  result.n_iter, result.converged);
        }
    });
}

// n x t predictions X coef^T + intercept for coef (t x m) and intercept (t), X dense or
// sparse, float32 or float64, read where it lies.
py::array_t<double> linear_predict(const py::object& X, const InputArray& coef,
                                   const InputArray& intercept) {
    if (coef.ndim() != 2) throw std::invalid_argument("coef must be a 2-D array");
    const auto t = static_cast<std::size_t>(coef.shape(0));
    const auto m = static_cast<std::size_t>(coef.shape(1));
    if (static_cast<std::size_t>(intercept.size()) != t)
        throw std::invalid_argument("intercept must hold one value per row of coef");
    // coef^T, m x t row-major.
    std::vector<double> B(m * t);
    const auto c = coef.unchecked<2>();
    for (std::size_t k = 0; k < t; ++k)
        for (std::size_t j = 0; j < m; ++j) B[j * t + k] = c(k, j);
    const std::vector<double> bias = binding_common::first_values(intercept, t);
    return binding_common::visit_data(X, kNot2d, [&](const auto& view) {
        using View = std::decay_t<decltype(view)>;
        const std::size_t n = view.n();
        if (view.m() != m)
            throw std::invalid_argument("X has " + std::to_string(view.m()) +
                                        " features, but the model was fitted on " +
                                        std::to_string(m));
        std::vector<double> out(n * t);
        run_released([&] {
            if constexpr (IsSparse<View>::value) {
                sparse_times(view, B.data(), t, t, out.data(), t);
            } else {
                const blas::SingleThreaded single_threaded_blas;
                for_each_row_block(view,
                                   [&](std::size_t first, std::size_t count, const double* rows) {
                                       // out rows (t x count column-major) = B^T (t x m) rows^T (m
                                       // x count)
                                       blas::gemm(false, false, t, count, m, 1.0, B.data(), t, rows,
                                                  m, 0.0, out.data() + first * t, t);
                                   });
            }
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t k = 0; k < t; ++k) out[i * t + k] += bias[k];
        });
        return binding_common::to_array_2d(std::move(out), n, t);
    });
}

}  // namespace
}  // namespace linear_data

void register_linear_data_solvers(pybind11::module_& m) {
    using namespace linear_data;
    m.def("centred_products", &centred_products, py::arg("X"), py::arg("Y"), py::arg("centre"),
          py::arg("sample_weight") = py::none(),
          "(G, Q, means): Xc^T W Xc and Xc^T W Y for Xc = X less its weighted column means "
          "(X itself without centre), X dense or csr, float64 or float32, read in place.");
    m.def("sparse_ridge_conjugate_gradient", &sparse_ridge_conjugate_gradient, py::arg("X"),
          py::arg("Y"), py::arg("offsets"), py::arg("alphas"), py::arg("tol"), py::arg("max_iter"),
          py::arg("sample_weight") = py::none(),
          "(W, n_iter): ridge weights of sparse X less offsets for each column of Y by "
          "conjugate gradients on the normal equations, the minimum-norm solution at alpha 0.");
    m.def("sparse_coordinate_descent", &sparse_coordinate_descent, py::arg("X"), py::arg("y"),
          py::arg("offsets"), py::arg("y_offset"), py::arg("l1"), py::arg("l2"),
          py::arg("max_iter"), py::arg("tol"), py::arg("positive"), py::arg("random"),
          py::arg("seed"), py::arg("start"), py::arg("optimality_stop") = false,
          py::arg("sample_weight") = py::none(),
          "Coordinate descent as coordinate_descent, on the columns of a csc X centred "
          "implicitly; returns (w, gap, n_iter, converged).");
    m.def("linear_predict", &linear_predict, py::arg("X"), py::arg("coef"), py::arg("intercept"),
          "X @ coef.T + intercept for X dense or sparse, float64 or float32, read in place.");
}

}  // namespace tessark::package_module
