// The package's one-vs-one C-SVC as functions of arrays: the fit returns each pair's support
// vectors, coefficients, intercept and sigmoid; the decision values and probabilities read
// the fitted attributes as they stand.
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "binding_common/arrays.hpp"
#include "binding_common/data_input.hpp"
#include "package_module/native_call.hpp"
#include "package_module/registry.hpp"
#include "package_module/svm_arguments.hpp"
#include "svm/pairwise_probability.hpp"
#include "svm/pairwise_svc.hpp"

namespace tessark {

namespace py = pybind11;

namespace package_module {
namespace {

using binding_common::InputArray;

// Trains pairwise support vector classifiers and evaluates fitted ones for Python. On the fitting
// path, X is resolved to a typed view, labels and settings are checked, the core trains every
// pair, and each result becomes a tuple. On the prediction path, a model is rebuilt from the
// fitted arrays on each call, its shapes are checked, and decision values or coupled probabilities
// are computed from it. Nothing is kept between calls, so the arrays passed back must agree with
// each other. Python objects are read before the core runs and built after it returns.
py::list fit_pairs(const SvmData& x, const InputArray& labels, std::size_t k, double C, double tol,
                   std::int64_t max_iter, const std::string& kernel, double gamma, double coef0,
                   double degree, bool probability, std::uint32_t seed,
                   const py::object& sample_weight);

// One tuple per pair: (support rows, coefficients, intercept, steps, capped, A, B).
py::list fit_pairwise_svc(const py::object& X, const InputArray& labels, std::size_t k, double C,
                          double tol, std::int64_t max_iter, const std::string& kernel,
                          double gamma, double coef0, double degree, bool probability,
                          std::uint32_t seed, const py::object& sample_weight) {
    // The generic lambda is instantiated for each view type visit_data can pass; wrapping the view
    // in SvmData lets fit_pairs be compiled once for all of them.
    return binding_common::visit_data(X, "X must be a 2-dimensional array", [&](const auto& view) {
        return fit_pairs(SvmData(view), labels, k, C, tol, max_iter, kernel, gamma, coef0, degree,
                         probability, seed, sample_weight);
    });
}

// Checks everything that can be checked cheaply before training starts, then turns the trained
// pairs into Python tuples in the order the trainer returned them.
py::list fit_pairs(const SvmData& x, const InputArray& labels, std::size_t k, double C, double tol,
                   std::int64_t max_iter, const std::string& kernel, double gamma, double coef0,
                   double degree, bool probability, std::uint32_t seed,
                   const py::object& sample_weight) {
    const std::vector<double> y = binding_common::fit_targets(labels, x.n());
    if (k < 2) throw std::invalid_argument("at least two classes are needed");
    std::vector<std::size_t> classes(y.size());
    for (std::size_t l = 0; l < y.size(); ++l) {
        // Written as a negated range test so that NaN, which fails both comparisons, is rejected
        // too. The check must precede the cast below, since converting a negative or NaN double to
        // an unsigned integer is undefined. With k = 3, labels 0, 1 and 2 pass and 3 throws.
        if (!(y[l] >= 0.0 && y[l] < static_cast<double>(k))) {
            throw std::invalid_argument("labels must be class indices in [0, k)");
        }
        classes[l] = static_cast<std::size_t>(y[l]);
    }
    PairwiseSvcSettings settings;
    settings.C = C;
    settings.tol = tol;
    // Zero and negative limits both become 0; a direct cast of -1 would wrap to a huge step count.
    settings.max_steps = max_iter > 0 ? static_cast<std::size_t>(max_iter) : 0;
    settings.kernel = svc_kernel(kernel, gamma, coef0, degree);
    settings.probability = probability;
    settings.seed = seed;
    // When fitting with a precomputed kernel, X holds the kernel values between training rows, so
    // its row and column counts must match.
    if (settings.kernel.kind == SvcKernelKind::Precomputed && x.n() != x.m()) {
        throw std::invalid_argument("a precomputed kernel matrix must be square");
    }
    // Held in a local because the trainer receives only a pointer to the vector; a null pointer
    // stands for no weights.
    const std::optional<std::vector<double>> weights = sample_weights(sample_weight, x.n());
    const std::vector<PairModel> models = run_released(
        [&] { return train_pairwise_svc(x, classes, k, settings, weights ? &*weights : nullptr); });
    py::list out;
    for (const PairModel& p : models) {
        py::array_t<std::int64_t> support(static_cast<py::ssize_t>(p.support.size()));
        auto s = support.mutable_unchecked<1>();
        for (std::size_t l = 0; l < p.support.size(); ++l) {
            s(static_cast<py::ssize_t>(l)) = static_cast<std::int64_t>(p.support[l]);
        }
        // The models are const, so the coefficients are copied first and the copy is moved into
        // the array.
        std::vector<double> coef = p.coef;
        // A and B are appended whether or not probability was asked for, so a tuple has seven
        // entries either way.
        out.append(py::make_tuple(support, binding_common::to_array_1d(std::move(coef)),
                                  p.intercept, p.steps, p.capped, p.sigmoid.A, p.sigmoid.B));
    }
    return out;
}

// Rebuilds the model from the fitted attributes, checking each shape against the class counts
// before values are copied. For n_support = {2, 1, 3}, k is 3 and nsv is 6, so dual_coef must be 2
// x 6 and intercept must hold 3 values. m is the column count of the X being predicted.
PairwiseSvcModel model_of(std::size_t m, const py::object& support_vectors,
                          const SvmData* sparse_support, const std::vector<std::int64_t>& n_support,
                          const InputArray& dual_coef, const InputArray& intercept,
                          const SvcKernel& kernel) {
    PairwiseSvcModel model;
    model.kernel = kernel;
    model.k = n_support.size();
    // Also keeps the unsigned k - 1 below from wrapping when n_support is empty.
    if (model.k < 2) throw std::invalid_argument("n_support_ must count at least two classes");
    std::size_t nsv = 0;
    for (const std::int64_t c : n_support) {
        if (c < 0) throw std::invalid_argument("n_support_ must not be negative");
        model.n_support.push_back(static_cast<std::size_t>(c));
        nsv += static_cast<std::size_t>(c);
    }
    const std::size_t pairs = model.k * (model.k - 1) / 2;
    // The dimension count is tested first, because asking for shape(1) of a 1-D array raises an
    // error of its own.
    if (dual_coef.ndim() != 2 || static_cast<std::size_t>(dual_coef.shape(0)) != model.k - 1 ||
        static_cast<std::size_t>(dual_coef.shape(1)) != nsv) {
        throw std::invalid_argument("dual_coef_ must have shape (n_classes - 1, n_SV)");
    }
    if (static_cast<std::size_t>(intercept.size()) != pairs) {
        throw std::invalid_argument("intercept_ must hold one value per pair of classes");
    }
    model.dual_coef = binding_common::first_values(dual_coef, (model.k - 1) * nsv);
    model.intercept = binding_common::first_values(intercept, pairs);
    // A precomputed kernel needs no support vectors: each column of X is already the kernel value
    // against one of them. The support_vectors argument is therefore ignored, and m becomes nsv.
    if (kernel.kind == SvcKernelKind::Precomputed) {
        if (m != nsv) {
            throw std::invalid_argument("X must hold one kernel value per support vector");
        }
        model.m = nsv;
        return model;
    }
    const char* shape = "support_vectors_ must have shape (n_SV, n_features)";
    model.m = m;
    if (sparse_support != nullptr) {
        if (sparse_support->n() != nsv || sparse_support->m() != m) {
            throw std::invalid_argument(shape);
        }
        // Only the pointer is stored, so the caller's SvmData must outlive the model.
        model.sparse_support = sparse_support;
        return model;
    }
    const auto rows = support_vectors.cast<InputArray>();
    if (rows.ndim() != 2 || static_cast<std::size_t>(rows.shape(0)) != nsv ||
        static_cast<std::size_t>(rows.shape(1)) != m) {
        throw std::invalid_argument(shape);
    }
    model.support_rows = binding_common::first_values(rows, nsv * m);
    return model;
}

py::array_t<double> outputs_of(const SvmData& x, const PairwiseSvcModel& model,
                               const py::object& prob_a, const py::object& prob_b);

// Decision values (n x pairs) of X, or with sigmoids given the class probabilities (n x k).
py::array_t<double> pairwise_outputs(const py::object& X, const py::object& support_vectors,
                                     const std::vector<std::int64_t>& n_support,
                                     const InputArray& dual_coef, const InputArray& intercept,
                                     const std::string& kernel, double gamma, double coef0,
                                     double degree, const py::object& prob_a,
                                     const py::object& prob_b) {
    // Support vectors kept sparse by a sparse fit are read where they lie.
    std::optional<binding_common::SparseInput<double>> sparse_input;
    // Both optionals are declared outside the visit so that they outlive the model that points to
    // them. The view is declared after its input and so is destroyed first.
    std::optional<SvmData> sparse_support;
    if (binding_common::is_sparse(support_vectors)) {
        sparse_input.emplace(support_vectors);
        sparse_support.emplace(sparse_input->view());
    }
    return binding_common::visit_data(X, "X must be a 2-dimensional array", [&](const auto& view) {
        return outputs_of(
            SvmData(view),
            model_of(view.m(), support_vectors, sparse_support ? &*sparse_support : nullptr,
                     n_support, dual_coef, intercept, svc_kernel(kernel, gamma, coef0, degree)),
            prob_a, prob_b);
    });
}

// Whether prob_a is given selects the output; prob_b is read only in that case.
py::array_t<double> outputs_of(const SvmData& x, const PairwiseSvcModel& model,
                               const py::object& prob_a, const py::object& prob_b) {
    const std::size_t pairs = model.k * (model.k - 1) / 2;
    std::vector<SigmoidFit> sigmoids;
    if (!prob_a.is_none()) {
        const auto A = prob_a.cast<InputArray>();
        const auto B = prob_b.cast<InputArray>();
        if (static_cast<std::size_t>(A.size()) != pairs ||
            static_cast<std::size_t>(B.size()) != pairs) {
            throw std::invalid_argument(
                "probA_ and probB_ must hold one value per pair of classes");
        }
        for (std::size_t p = 0; p < pairs; ++p) sigmoids.push_back({A.data()[p], B.data()[p]});
    }
    // There is at least one pair because k is at least 2, so an empty list means no sigmoids were
    // given.
    const bool proba = !sigmoids.empty();
    std::vector<double> out = run_released([&] {
        std::vector<double> d = pairwise_decisions(model, x);
        return proba ? pairwise_probabilities(d, x.n(), model.k, sigmoids) : d;
    });
    // The width depends on the output: with 4 classes, decision values have 6 columns and
    // probabilities have 4.
    return binding_common::to_array_2d(std::move(out), x.n(), proba ? model.k : pairs);
}

// Runs the coupling step alone on one k x k matrix, giving k values.
py::array_t<double> coupled(const InputArray& r) {
    if (r.ndim() != 2 || r.shape(0) != r.shape(1) || r.shape(0) < 2) {
        throw std::invalid_argument("r must be a square array of at least two classes");
    }
    const auto k = static_cast<std::size_t>(r.shape(0));
    const std::vector<double> values = binding_common::first_values(r, k * k);
    std::vector<double> p(k);
    couple_pairwise(values.data(), k, p.data());
    return binding_common::to_array_1d(std::move(p));
}

}  // namespace

// Leaving out prob_a selects decision values, and leaving out sample_weight trains unweighted. The
// argument names are part of the Python interface, since callers may pass them as keywords.
void register_pairwise_svc(py::module_& m) {
    m.def("fit_pairwise_svc", &fit_pairwise_svc, py::arg("X"), py::arg("labels"), py::arg("k"),
          py::arg("C"), py::arg("tol"), py::arg("max_iter"), py::arg("kernel"), py::arg("gamma"),
          py::arg("coef0"), py::arg("degree"), py::arg("probability"), py::arg("seed"),
          py::arg("sample_weight") = py::none(),
          "Train the C-SVC dual of every pair of the k classes (labels are class indices); "
          "sample_weight (one per row, or None) scales each row's C. Returns per pair "
          "(support rows, a y, intercept, steps, capped, A, B).");
    m.def("pairwise_svc_outputs", &pairwise_outputs, py::arg("X"), py::arg("support_vectors"),
          py::arg("n_support"), py::arg("dual_coef"), py::arg("intercept"), py::arg("kernel"),
          py::arg("gamma"), py::arg("coef0"), py::arg("degree"), py::arg("prob_a") = py::none(),
          py::arg("prob_b") = py::none(),
          "One-vs-one decision values (n x pairs) of X, or with prob_a and prob_b the coupled "
          "class probabilities (n x k).");
    m.def("couple_pairwise", &coupled, py::arg("r"),
          "The class distribution coupling the pairwise probabilities r[i, j] = P(i | i or j).");
}

}  // namespace package_module
}  // namespace tessark
