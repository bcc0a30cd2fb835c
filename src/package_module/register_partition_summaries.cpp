// Summaries of one partition of rows, for fits that run over data split across machines:
// each partition reduces its rows to a few small arrays with the core's own routines, and
// the caller adds the arrays of all partitions in a fixed order before finishing the fit.
// Also the finishing steps themselves (solves, eigendecomposition, the minimizers driven by
// a Python objective), so that the distributed fits use the very code the local ones use.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "binding_common/arrays.hpp"
#include "binding_common/data_input.hpp"
#include "cluster/inertia.hpp"
#include "cluster/pca_decomposition.hpp"
#include "core/column_means.hpp"
#include "core/design_matrix.hpp"
#include "core/gram.hpp"
#include "core/summaries.hpp"
#include "linear/class_log_loss.hpp"
#include "linear/logistic_loss.hpp"
#include "linear/logistic_regression.hpp"
#include "optim/lbfgs.hpp"
#include "optim/newton_cg.hpp"
#include "package_module/linear_sample_weight.hpp"
#include "package_module/native_call.hpp"
#include "package_module/registry.hpp"
#include "package_module/sample_weights.hpp"

namespace tessark::package_module {

namespace {

// A column-major copy of a 2-D array, for the core routines that read that layout only:
// small arrays (centroids) and the forest's training data. The blocks of rows the partition
// summaries reduce are read where they lie instead (InputMatrix), so that a summary needs
// memory for a fixed chunk of rows, not for a copy of its block.
struct ColumnMajor {
    ColumnMajor(const binding_common::InputArray& X, const char* not_2d_message)
        : matrix(X, not_2d_message), n(matrix.n()), m(matrix.m()), data(matrix.column_major()) {}
    const std::vector<double>& values() const { return data; }

    binding_common::InputMatrix matrix;
    std::size_t n;
    std::size_t m;
    std::vector<double> data;
};
using binding_common::InputArray;
using binding_common::to_array_1d;
using binding_common::to_array_2d;

constexpr const char* kNot2d = "X must be a 2-D array";

std::vector<double> vector_of(const InputArray& a) {
    return std::vector<double>(a.data(), a.data() + a.size());
}

// (G, r, finite): G = A^T A (d x d) and r = A^T y for the bias-augmented design A of X.
py::tuple normal_equations_of(const InputArray& X, const InputArray& y) {
    const binding_common::InputMatrix x(X, kNot2d);
    const std::vector<double> yv = binding_common::first_values(y, x.n());
    std::vector<double> G;
    std::vector<double> r;
    {
        const ReleasedLock released;
        normal_equations(x.view(), yv.data(), G, r);
    }
    const bool finite = normal_equations_finite(G, r);
    const std::size_t d = x.m() + 1;
    symmetric_from_lower(G, d);
    return py::make_tuple(to_array_2d(std::move(G), d, d), to_array_1d(std::move(r)), finite);
}

// Solves (G + lambda I') theta = r by Cholesky, I' the identity over the first `penalised`
// entries; theta holds m weights then the bias.
py::array_t<double> solve_normal_equations_of(const InputArray& G, const InputArray& r,
                                              double lambda, std::size_t penalised) {
    const auto d = static_cast<std::size_t>(r.size());
    if (G.ndim() != 2 || static_cast<std::size_t>(G.shape(0)) != d ||
        static_cast<std::size_t>(G.shape(1)) != d) {
        throw std::invalid_argument("G must be a square matrix matching r");
    }
    // G is symmetric: its row- and column-major values agree.
    return to_array_1d(solve_normal_equations(vector_of(G), vector_of(r), lambda, penalised));
}

// (count, mean, scatter): the partition's column means and the m x m cross products of its
// rows centred on those means. Partitions combine exactly through their means.
py::tuple column_moments_of(const InputArray& X) {
    const binding_common::InputMatrix x(X, kNot2d);
    ColumnMoments moments;
    {
        const ReleasedLock released;
        moments = column_moments(x.view());
    }
    return py::make_tuple(x.n(), to_array_1d(std::move(moments.mean)),
                          to_array_2d(std::move(moments.scatter), x.m(), x.m()));
}

// (count, mean, scatter) of the partition's rows of [X, Y] (Y n x t): the column means of
// both and the (m + t) x (m + t) cross products of the rows centred on those means, as
// column_moments gives them for X alone. Partitions combine exactly through their means.
// With sample weights: (the weights' sum, the weighted means, sum_i w_i c_i c_i^T for the
// rows c_i centred on those means), which combine the same way.
py::tuple centred_cross_products_of(const InputArray& X, const InputArray& Y,
                                    const py::object& sample_weight) {
    const binding_common::InputMatrix x(X, kNot2d);
    const std::size_t n = x.n();
    const std::size_t m = x.m();
    if (Y.ndim() != 2 || static_cast<std::size_t>(Y.shape(0)) != n)
        throw std::invalid_argument("Y must be an (n_samples, n_targets) array");
    const auto t = static_cast<std::size_t>(Y.shape(1));
    std::vector<double> targets(n * t);
    const auto values = Y.unchecked<2>();
    for (std::size_t k = 0; k < t; ++k)
        for (std::size_t i = 0; i < n; ++i) targets[k * n + i] = values(i, k);
    std::vector<double> weights = linear_sample_weight(sample_weight, n);
    std::vector<double> mean;
    std::vector<double> scatter;
    double total = static_cast<double>(n);
    {
        const ReleasedLock released;
        std::vector<double> target_means;
        if (weights.empty()) {
            mean = column_means(x.view());
            target_means = column_means(targets, n, t);
        } else {
            mean = weighted_column_means(x.view(), weights.data(), total);
            target_means = weighted_column_means(MatrixView::column_major(targets.data(), n, t),
                                                 weights.data(), total);
            // The rows scaled by the roots of their weights as the Gram kernel reads them.
            for (double& w : weights) w = std::sqrt(w);
        }
        std::vector<const double*> extra(t);
        for (std::size_t k = 0; k < t; ++k) {
            for (std::size_t i = 0; i < n; ++i) targets[k * n + i] -= target_means[k];
            extra[k] = targets.data() + k * n;
        }
        scatter = augmented_gram(x.view(), mean.data(), extra,
                                 weights.empty() ? nullptr : weights.data());
        mean.insert(mean.end(), target_means.begin(), target_means.end());
    }
    symmetric_from_lower(scatter, m + t);
    py::object count = weights.empty() ? py::object(py::int_(n)) : py::object(py::float_(total));
    return py::make_tuple(count, to_array_1d(std::move(mean)),
                          to_array_2d(std::move(scatter), m + t, m + t));
}

// (variances, axes): the n_components largest eigenvalues of the symmetric matrix V and
// their eigenvectors as rows, largest first, as the in-memory PCA gives them: eigenvalues
// that rounding left below zero are 0, and each axis' largest loading is positive.
py::tuple leading_eigenpairs_of(const InputArray& V, std::size_t n_components) {
    if (V.ndim() != 2 || V.shape(0) != V.shape(1)) {
        throw std::invalid_argument("V must be a square matrix");
    }
    const auto m = static_cast<std::size_t>(V.shape(0));
    EigenPairs pairs = leading_eigenpairs(vector_of(V), m, n_components);
    for (double& v : pairs.values) v = std::max(v, 0.0);
    flip_axis_signs(pairs.vectors, n_components, m);
    return py::make_tuple(to_array_1d(std::move(pairs.values)),
                          to_array_2d(std::move(pairs.vectors), n_components, m));
}

// (sums k x m, counts k, inertia): the rows of X assigned to their nearest centroid
// (centroids given as k rows of m values), summed per cluster, each row times its weight
// when sample_weight is given.
py::tuple nearest_centroid_sums_of(const InputArray& X, const InputArray& centroids,
                                   const py::object& sample_weight) {
    const binding_common::InputMatrix x(X, kNot2d);
    const ColumnMajor cents(centroids, "centroids must be a 2-D array");
    const std::size_t m = x.m();
    const std::size_t k = cents.n;
    if (cents.m != m) throw std::invalid_argument("X and the centroids differ in feature count");
    if (k == 0) throw std::invalid_argument("at least one centroid is needed");
    const std::vector<double> weights = sample_weights_of(sample_weight, x.n());
    CentroidSums out;
    {
        const ReleasedLock released;
        out = nearest_centroid_sums(x.view(), cents.values().data(), k, weights_pointer(weights));
    }
    return py::make_tuple(to_array_2d(std::move(out.sums), k, m),
                          to_array_1d(std::move(out.counts)), out.inertia);
}

// The partition's samples for the logistic loss: X as it lies, less offset (m values) when
// one is given, subtracted as the samples are read rather than in a copy of X.
struct LogisticSamples {
    LogisticSamples(const InputArray& X, const InputArray& y, const py::object& offset)
        : x(X, kNot2d), labels(binding_common::first_values(y, x.n())) {
        if (offset.is_none()) return;
        offsets = vector_of(offset.cast<InputArray>());
        if (offsets.size() != x.m()) {
            throw std::invalid_argument("offset must hold one value per feature of X");
        }
        centred = true;
    }
    // Borrows the samples, which must outlive the loss.
    LogisticLoss loss() const {
        return centred ? LogisticLoss(x.view(), labels, 0.0, offsets)
                       : LogisticLoss(x.view(), labels, 0.0);
    }

    binding_common::InputMatrix x;
    std::vector<double> labels;
    std::vector<double> offsets;
    bool centred = false;
};

// The unpenalised logistic loss of the partition at theta (m weights, then the bias), and
// its gradient.
py::tuple logistic_loss_gradient(const InputArray& X, const InputArray& y, const InputArray& theta,
                                 const py::object& offset) {
    const LogisticSamples samples(X, y, offset);
    const std::vector<double> t = vector_of(theta);
    std::vector<double> grad(t.size());
    double value = 0.0;
    {
        const ReleasedLock released;
        LogisticLoss loss = samples.loss();
        value = loss.loss_and_gradient(t, grad);
    }
    return py::make_tuple(value, to_array_1d(std::move(grad)));
}

// The unpenalised logistic Hessian of the partition at theta, times v.
py::array_t<double> logistic_hessian_vector(const InputArray& X, const InputArray& y,
                                            const InputArray& theta, const InputArray& v,
                                            const py::object& offset) {
    const LogisticSamples samples(X, y, offset);
    const std::vector<double> t = vector_of(theta);
    const std::vector<double> vv = vector_of(v);
    std::vector<double> out(t.size());
    {
        const ReleasedLock released;
        LogisticLoss loss = samples.loss();
        loss.hessian_vector_product(t, vv, out);
    }
    return to_array_1d(std::move(out));
}

// Calls run(loss) with the partition's unpenalised and unscaled class loss (the plain,
// weighted when weights are given, sum of its log-losses) over X as it lies (dense or
// csr/csc, float64 or float32), with the lock released.
template <typename Run>
void with_class_loss(const py::object& X, const InputArray& y, const py::object& sample_weight,
                     std::size_t n_scores, bool fit_intercept, Run&& run) {
    binding_common::visit_data(X, kNot2d, [&](const auto& view) {
        const std::vector<double> labels = binding_common::first_values(y, view.n());
        const std::vector<double> weights = linear_sample_weight(sample_weight, view.n());
        const ReleasedLock released;
        ClassLogLoss loss(ClassInput(view), labels, ClassLossShape{n_scores, fit_intercept}, 0.0,
                          1.0, weights.empty() ? nullptr : weights.data());
        run(loss);
    });
}

// The summed binomial (n_scores 1) or multinomial log-loss of the partition at theta (the
// coefficient rows, flat), and its gradient.
py::tuple class_log_loss_gradient(const py::object& X, const InputArray& y, const InputArray& theta,
                                  std::size_t n_scores, bool fit_intercept,
                                  const py::object& sample_weight) {
    const std::vector<double> t = vector_of(theta);
    std::vector<double> grad(t.size());
    double value = 0.0;
    with_class_loss(X, y, sample_weight, n_scores, fit_intercept,
                    [&](ClassLogLoss& loss) { value = loss.value_and_gradient(t, grad); });
    return py::make_tuple(value, to_array_1d(std::move(grad)));
}

// The Hessian of that summed loss at theta, times v.
py::array_t<double> class_log_hessian_vector(const py::object& X, const InputArray& y,
                                             const InputArray& theta, const InputArray& v,
                                             std::size_t n_scores, bool fit_intercept,
                                             const py::object& sample_weight) {
    const std::vector<double> t = vector_of(theta);
    const std::vector<double> vv = vector_of(v);
    std::vector<double> out(t.size());
    with_class_loss(X, y, sample_weight, n_scores, fit_intercept,
                    [&](ClassLogLoss& loss) { loss.hessian_vector_product(t, vv, out); });
    return to_array_1d(std::move(out));
}

// An objective evaluated by a Python callable f(theta) -> (value, gradient).
ObjectiveFunction python_objective(const py::function& f) {
    return [f](const std::vector<double>& x, std::vector<double>& grad) {
        const py::tuple result = f(to_array_1d(std::vector<double>(x)));
        const auto g = result[1].cast<InputArray>();
        if (static_cast<std::size_t>(g.size()) != grad.size()) {
            throw std::runtime_error("gradient of wrong size");
        }
        std::copy(g.data(), g.data() + g.size(), grad.begin());
        return result[0].cast<double>();
    };
}

py::tuple minimize_lbfgs(const InputArray& x0, const py::function& f, std::int32_t max_iter,
                         double tol, std::int32_t history_size, double ls_alpha_init, double ls_rho,
                         double ls_c) {
    std::vector<double> x = vector_of(x0);
    const LBFGSOptions options{max_iter, tol, history_size, ls_alpha_init, ls_rho, ls_c};
    std::int32_t iterations = 0;
    const double value = LBFGSOptimizer(options).minimize(x, python_objective(f), &iterations);
    return py::make_tuple(to_array_1d(std::move(x)), value, iterations);
}

py::tuple minimize_newton(const InputArray& x0, const py::function& f, const py::function& hv,
                          std::int32_t max_iter, double tol, double ls_alpha_init, double ls_rho,
                          double ls_c) {
    std::vector<double> x = vector_of(x0);
    // The local logistic fit's settings.
    const NewtonCGOptions options =
        logistic_newton_options(max_iter, tol, ls_alpha_init, ls_rho, ls_c);
    const HessianVectorProduct hessian = [hv](const std::vector<double>& at,
                                              const std::vector<double>& v,
                                              std::vector<double>& out) {
        const auto r = hv(to_array_1d(std::vector<double>(at)), to_array_1d(std::vector<double>(v)))
                           .cast<InputArray>();
        if (static_cast<std::size_t>(r.size()) != out.size()) {
            throw std::runtime_error("Hessian product of wrong size");
        }
        std::copy(r.data(), r.data() + r.size(), out.begin());
    };
    std::int32_t iterations = 0;
    const double value =
        NewtonCGOptimizer(options).minimize(x, python_objective(f), hessian, &iterations);
    return py::make_tuple(to_array_1d(std::move(x)), value, iterations);
}

}  // namespace

void register_partition_summaries(py::module_& m) {
    auto s = m.def_submodule("partition", "Per-partition summaries for distributed fits");
    s.def("normal_equations", &normal_equations_of, py::arg("X"), py::arg("y"));
    s.def("solve_normal_equations", &solve_normal_equations_of, py::arg("G"), py::arg("r"),
          py::arg("lam"), py::arg("penalised"));
    s.def("column_moments", &column_moments_of, py::arg("X"));
    s.def("centred_cross_products", &centred_cross_products_of, py::arg("X"), py::arg("Y"),
          py::arg("sample_weight") = py::none());
    s.def("leading_eigenpairs", &leading_eigenpairs_of, py::arg("V"), py::arg("n_components"));
    s.def("nearest_centroid_sums", &nearest_centroid_sums_of, py::arg("X"), py::arg("centroids"),
          py::arg("sample_weight") = py::none());
    // offset: the samples are X less offset, subtracted as X is read.
    s.def("logistic_loss_gradient", &logistic_loss_gradient, py::arg("X"), py::arg("y"),
          py::arg("theta"), py::arg("offset") = py::none());
    s.def("logistic_hessian_vector", &logistic_hessian_vector, py::arg("X"), py::arg("y"),
          py::arg("theta"), py::arg("v"), py::arg("offset") = py::none());
    // The line search defaults to LogisticRegression's.
    using D = LogisticRegressionDefaults;
    s.def("class_log_loss_gradient", &class_log_loss_gradient, py::arg("X"), py::arg("y"),
          py::arg("theta"), py::arg("n_scores"), py::arg("fit_intercept"),
          py::arg("sample_weight") = py::none());
    s.def("class_log_hessian_vector", &class_log_hessian_vector, py::arg("X"), py::arg("y"),
          py::arg("theta"), py::arg("v"), py::arg("n_scores"), py::arg("fit_intercept"),
          py::arg("sample_weight") = py::none());
    s.def("minimize_lbfgs", &minimize_lbfgs, py::arg("x0"), py::arg("f"), py::arg("max_iter"),
          py::arg("tol"), py::arg("history_size"), py::arg("ls_alpha_init") = D::ls_alpha_init,
          py::arg("ls_rho") = D::ls_rho, py::arg("ls_c") = D::ls_c);
    s.def("minimize_newton", &minimize_newton, py::arg("x0"), py::arg("f"), py::arg("hv"),
          py::arg("max_iter"), py::arg("tol"), py::arg("ls_alpha_init") = D::ls_alpha_init,
          py::arg("ls_rho") = D::ls_rho, py::arg("ls_c") = D::ls_c);
}

}  // namespace tessark::package_module
