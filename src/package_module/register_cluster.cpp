// KMeans (with its algorithm enumeration) and PCA.
#include "binding_common/kmeans.hpp"
#include "binding_common/data_input.hpp"
#include "binding_common/pca.hpp"
#include "binding_common/sparse_input.hpp"
#include "cluster/gaussian_likelihood.hpp"
#include "cluster/inertia.hpp"
#include "cluster/pca_decomposition.hpp"
#include "cluster/pca_float.hpp"
#include "cluster/pca_sparse.hpp"
#include "package_module/native_call.hpp"
#include "package_module/registry.hpp"
#include "package_module/sample_weights.hpp"
#include "package_module/state.hpp"
#include "package_module/training_matrix.hpp"

namespace tessark {

namespace py = pybind11;
// The centroids, feature-major as fit leaves them, with their count and dimension.
template <>
struct StateAccess<KMeans> {
    // An unfitted estimator yields a dict with nothing in it but fitted = false. set stops at that
    // flag and asks for no other key, so the two must change together.
    static py::dict get(const KMeans& est) {
        py::dict state;
        state["fitted"] = est.initialized_;
        if (est.initialized_) {
            state["n_clusters"] = est.n_clusters_;
            state["n_features"] = est.n_features_;
            state["centroids"] = package_module::float_array(est.centroids_);
            state["n_iter"] = est.n_iter_;
        }
        return state;
    }
    // Reads the whole state into locals before touching a fitted estimator's fields, so a read
    // that throws leaves est as it was.
    static void set(KMeans& est, const py::handle& state) {
        const package_module::StateReader in(state, "KMeans");
        if (!in.fitted()) {
            // Drops the centroids, feature count and iteration count of an earlier fit along with
            // the flag; n_clusters_ keeps its value.
            est.initialized_ = false;
            est.centroids_.clear();
            est.n_features_ = 0;
            est.n_iter_ = 0;
            return;
        }
        const auto k = in.count("n_clusters", 1);
        const auto m = static_cast<std::size_t>(in.count("n_features", 0));
        // The length asked for depends on the two counts, which is why they are read first: k = 3
        // clusters over m = 2 features need 6 values.
        std::vector<double> centroids = in.floats("centroids", static_cast<std::size_t>(k) * m);
        const auto n_iter = in.count("n_iter", 0);
        est.n_clusters_ = k;
        est.n_features_ = m;
        est.centroids_ = std::move(centroids);
        est.n_iter_ = n_iter;
        est.initialized_ = true;
    }
};

// The mean and the axes, in the order fit leaves them (the leading axis last).
template <>
struct StateAccess<PCA> {
    // The number of features has no key of its own: set recovers it from the length of mean, which
    // must therefore hold one value per feature.
    static py::dict get(const PCA& est) {
        py::dict state;
        state["fitted"] = est.fitted_;
        if (est.fitted_) {
            state["n_components"] = est.n_components_;
            state["mean"] = package_module::float_array(est.mean_);
            state["components"] = package_module::float_array(est.components_);
            state["explained_variance"] = package_module::float_array(est.variances_);
        }
        return state;
    }
    static void set(PCA& est, const py::handle& state) {
        const package_module::StateReader in(state, "PCA");
        if (!in.fitted()) {
            // PCA carries two flags, which set moves together in both branches; get looks at
            // fitted_ alone.
            est.fitted_ = false;
            est.initialized_ = false;
            est.mean_.clear();
            est.components_.clear();
            est.variances_.clear();
            return;
        }
        // The length of mean fixes what the other entries may be. A mean of 4 values allows
        // n_components from 0 to 4, and 2 components then need 8 component values and 2 variances.
        std::vector<double> mean = in.floats("mean");
        const std::size_t m = mean.size();
        const auto nc = in.integer("n_components", 0, static_cast<std::int64_t>(m));
        std::vector<double> components = in.floats("components", static_cast<std::size_t>(nc) * m);
        std::vector<double> variances =
            in.floats("explained_variance", static_cast<std::size_t>(nc));
        // Assignment starts here, after the last read, so a state refused halfway cannot leave a
        // new mean beside old axes. The narrowing to 32 bits follows the range given to in.integer
        // above.
        est.n_components_ = static_cast<std::int32_t>(nc);
        est.mean_ = std::move(mean);
        est.components_ = std::move(components);
        est.variances_ = std::move(variances);
        est.initialized_ = true;
        est.fitted_ = true;
    }
};

namespace package_module {
namespace {

// An int32 array holding the labels.
py::array_t<std::int32_t> int32_array(const std::vector<std::int32_t>& values) {
    // Copies into a fresh numpy array (length 0 for an empty vector), so the result does not
    // depend on the vector's lifetime. It creates a Python object and so needs the interpreter
    // lock held.
    py::array_t<std::int32_t> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// Each sample's cluster under the fitted centroids and the sum of squared distances to
// them, from samples converted for the fit.
py::tuple labels_and_inertia(KMeans& est, const TrainingMatrix& X) {
    std::vector<double> labels;
    // Prediction and inertia share one read call, so that the distances are measured to the same
    // centroids that chose the labels. Split into two calls, they would leave a gap in which
    // another thread could refit est.
    const double total = ReleasedCall::read(&est, [&] {
        labels = est.predict(X.values(), X.n(), X.m());
        // predict has checked that the centroids have X's m features.
        const std::vector<double>& centroids = est.get_centroids();
        // The cluster count follows from the flat array: 6 values over m = 2 features make 3
        // clusters. Without features the division would be by zero, so k is 0 then.
        const std::size_t k = X.m() == 0 ? 0 : centroids.size() / X.m();
        return inertia(X.values(), X.n(), X.m(), centroids, k, labels);
    });
    // inertia takes the labels as the doubles predict returns, so they are converted to int32
    // last, once the read call is over and Python objects may be built.
    return py::make_tuple(int32_array(std::vector<std::int32_t>(labels.begin(), labels.end())),
                          total);
}

// Fits reading X where it lies, weighting the samples when sample_weight is given, and
// gives the training samples' clusters and (weighted) inertia as the fit leaves them.
py::tuple fit_labelled(KMeans& est, const binding_common::InputArray& X,
                       const py::object& sample_weight) {
    const binding_common::InputMatrix x(X, "fit: X must be a 2-dimensional array");
    // Must outlive the fit below: the native code gets a pointer to these weights, as it gets a
    // view of x, and not a copy.
    const std::vector<double> weights = sample_weights_of(sample_weight, x.n());
    KMeansTrainingLabels out;
    // Goes through fit and not read, because est changes. The same call fills out, so no separate
    // predict is needed for the training labels.
    ReleasedCall::fit(&est, [&] { est.fit_labelled(x.view(), out, weights_pointer(weights)); });
    return py::make_tuple(int32_array(out.labels), out.inertia);
}

// The randomized range finder's settings: n_components axes from the start matrix,
// power_iterations products, normalizer 0 none, 1 LU, 2 QR.
RandomizedPCASettings randomized_settings(std::size_t n_components, std::size_t power_iterations,
                                          int normalizer, const binding_common::InputArray& start) {
    RandomizedPCASettings settings;
    if (start.ndim() != 2) throw std::invalid_argument("PCA: start must be a 2-D array");
    // Has to come before the cast to PowerNormalizer below, which would accept an out-of-range int
    // without complaint.
    if (normalizer < 0 || normalizer > 2) throw std::invalid_argument("PCA: bad normalizer");
    settings.n_components = n_components;
    settings.power_iterations = power_iterations;
    settings.normalizer = static_cast<PowerNormalizer>(normalizer);
    settings.width = static_cast<std::size_t>(start.shape(1));
    // Column-major: the start matrix's columns one after the other.
    const auto rows = static_cast<std::size_t>(start.shape(0));
    settings.start.resize(rows * settings.width);
    const auto s = start.unchecked<2>();
    for (std::size_t c = 0; c < settings.width; ++c) {
        for (std::size_t r = 0; r < rows; ++r) {
            // With a 3 x 2 start, rows is 3 and the entry in row 1, column 1 lands at 1 * 3 + 1 =
            // 4. As this is a copy, settings does not refer to the numpy array afterwards.
            settings.start[c * rows + r] =
                s(static_cast<py::ssize_t>(r), static_cast<py::ssize_t>(c));
        }
    }
    return settings;
}

// The decomposition of dense X by the method named. float32 X is read where it lies by
// "covariance" and "randomized"; the exact SVD works on a float64 copy, as LAPACK needs one.
PCADecomposition dense_decomposition(const py::object& X, const std::string& method,
                                     const RandomizedPCASettings& settings) {
    // The float32 path takes numpy arrays only; a list, or a request for "svd", goes on to the
    // float64 conversion below.
    if (method != "svd" && binding_common::holds_float32(X) && py::isinstance<py::array>(X)) {
        const binding_common::FloatInputMatrix x(binding_common::FloatInputArray::ensure(X),
                                                 "fit: X must be a 2-dimensional array");
        // Comes after the conversion and the shape check, which work on Python objects. Declared
        // after x, it is destroyed before x, so the lock is held again when the array is let go.
        const ReleasedLock released;
        if (method == "covariance") return pca_by_covariance(x.view());
        return pca_randomized(x.view(), settings);
    }
    const auto array = binding_common::InputArray::ensure(X);
    if (!array) throw py::error_already_set();
    const binding_common::InputMatrix x(array, "fit: X must be a 2-dimensional array");
    const ReleasedLock released;
    if (method == "covariance") return pca_by_covariance(x.view());
    if (method == "svd") return pca_by_svd(x.view());
    // Only "randomized" gets this far: pca_decompose has refused unknown names, and "truncated"
    // for dense data, before calling.
    return pca_randomized(x.view(), settings);
}

// How the truncated decomposition of sparse data stopped.
struct Stopping {
    // tol and max_iter go in; iterations and converged come out of the truncated solver.
    // pca_decompose fills the first two by position, so the order of the fields matters, and the
    // defaults of the other two are what the direct methods report.
    double tol = 0.0;
    std::size_t max_iter = 0;
    std::size_t iterations = 0;
    bool converged = true;
};

// The decomposition of a scipy.sparse X, centred implicitly: "covariance" (csr),
// "randomized" or "truncated" (csr or csc).
template <typename T>
PCADecomposition sparse_decomposition(const py::object& X, const std::string& method,
                                      const RandomizedPCASettings& settings, Stopping& stopping) {
    const binding_common::SparseInput<T> input(X);
    // Both refusals come before the lock is released and any decomposition starts. Input in csc
    // form remains open to the other two methods.
    if (method == "svd") throw std::invalid_argument("PCA: no exact SVD of sparse data");
    if (method == "covariance" && !input.view().compressed_rows()) {
        throw std::invalid_argument("PCA: the covariance of sparse data needs csr input");
    }
    const ReleasedLock released;
    if (method == "covariance") return pca_by_covariance(input.view());
    if (method == "randomized") return pca_randomized(input.view(), settings);
    PCADecomposition out;
    // The solver returns whether it converged and writes the decomposition and the iteration count
    // through its arguments. The branches above return without touching stopping.
    stopping.converged = pca_truncated(input.view(), settings, stopping.tol, stopping.max_iter, out,
                                       &stopping.iterations);
    return out;
}

// (mean, components k x m, variances, total variance) of X, dense or scipy.sparse, by the
// method named: "covariance" (all m axes), "svd" (all min(n, m) axes, dense only),
// "randomized" (see randomized_settings) or "truncated" (sparse only: n_components axes
// by subspace iteration from the start matrix, to tol within max_iter iterations), then
// the iterations run and whether they converged (0 and true for the direct methods).
py::tuple pca_decompose(const py::object& X, const std::string& method, std::size_t n_components,
                        std::size_t power_iterations, int normalizer,
                        const binding_common::InputArray& start, double tol, std::size_t max_iter) {
    const bool iterative = method == "randomized" || method == "truncated";
    if (method != "covariance" && method != "svd" && !iterative) {
        throw std::invalid_argument("PCA: unknown method " + method);
    }
    const bool sparse = binding_common::is_sparse(X);
    if (method == "truncated" && !sparse) {
        throw std::invalid_argument("PCA: the truncated method takes sparse data");
    }
    // Built for the iterative methods alone. With "covariance" or "svd", start, normalizer and the
    // two counts are ignored, so even a normalizer of 9 raises no error there.
    const RandomizedPCASettings settings =
        iterative ? randomized_settings(n_components, power_iterations, normalizer, start)
                  : RandomizedPCASettings{};
    Stopping stopping{tol, max_iter};
    // Dense input goes to one function that sorts out the value type itself; sparse input has its
    // type chosen here, as a template argument. stopping reaches the sparse side only, the one
    // place where "truncated" can run.
    PCADecomposition out =
        !sparse ? dense_decomposition(X, method, settings)
        : binding_common::holds_float32(X)
            ? sparse_decomposition<float>(X, method, settings, stopping)
            : sparse_decomposition<double>(X, method, settings, stopping);
    // Both sizes are taken before the vectors are moved from below. With m = 4 features, 8
    // component values make k = 2 axes; an empty mean gives k = 0 in place of a division by zero.
    const std::size_t m = out.mean.size();
    const std::size_t k = m == 0 ? 0 : out.components.size() / m;
    return py::make_tuple(binding_common::to_array_1d(std::move(out.mean)),
                          binding_common::to_array_2d(std::move(out.components), k, m),
                          binding_common::to_array_1d(std::move(out.variances)), out.total_variance,
                          stopping.iterations, stopping.converged);
}

}  // namespace

void register_kmeans(py::module_& m) {
    auto cls = binding_common::bind_kmeans<ReleasedCall>(m);
    cls.def("fit_labelled", &fit_labelled, py::arg("X"), py::arg("sample_weight") = py::none(),
            "Fits (weighting the samples by sample_weight when given), and returns the cluster "
            "indices (int32) of the training samples and their (weighted) sum of squared "
            "distances to the centroids.")
        .def("labels_and_inertia", &labels_and_inertia, py::arg("X"),
             "Cluster indices (int32) of the samples and their sum of squared distances to "
             "the centroids.")
        .def("n_iter", idle_getter(&KMeans::n_iter), "Centroid updates made by the last fit.")
        .def(
            "set_random_seed",
            [](KMeans& est, std::int64_t seed) {
                // The setters here call require_idle before they change est: fits run with the
                // interpreter lock released, so another thread could otherwise alter a setting
                // while a fit is reading it.
                require_idle(&est);
                est.set_random_seed(seed);
            },
            py::arg("seed"),
            "A seed in [0, 2**32) makes every later fit's seeding repeat; -1 draws from the "
            "random device.")
        .def(
            "set_greedy_seeding",
            [](KMeans& est, std::size_t trials) {
                require_idle(&est);
                est.set_greedy_seeding(trials);
            },
            py::arg("trials") = 0,
            "Later fits seed by greedy k-means++, the best of `trials` candidates per centroid "
            "(0: 2 + floor(ln k)).")
        .def(
            "set_initial_centroids",
            [](KMeans& est, const binding_common::InputArray& centroids) {
                const binding_common::InputMatrix c(centroids,
                                                    "centroids must be a 2-dimensional array");
                // Copied and checked before est is touched, so an array of the wrong shape leaves
                // the estimator alone. require_idle follows the conversion and stands directly
                // before the change it guards.
                std::vector<double> rows = to_row_major(c.view());
                require_idle(&est);
                est.set_initial_centroids(std::move(rows), c.n(), c.m());
            },
            py::arg("centroids"), "Later fits start from these centroids, one row each.")
        .def(
            "set_squared_shift_tolerance",
            [](KMeans& est, bool squared) {
                require_idle(&est);
                est.set_squared_shift_tolerance(squared);
            },
            py::arg("squared"),
            "The standard iteration stops once the centroids' squared movements sum to at "
            "most tol.")
        .def(
            "set_farthest_relocation",
            [](KMeans& est, bool farthest) {
                require_idle(&est);
                est.set_farthest_relocation(farthest);
            },
            py::arg("farthest"),
            "Empty clusters take the samples farthest from their centroids, which leave "
            "their own clusters, in place of random samples.");
    def_state<KMeans>(cls);
    // Adds the free functions that work on blocks of rows to the same module, so registering the
    // estimator brings them along.
    register_kmeans_rows(m);
}

// Each sample's Gaussian log-likelihood given the mean and the m x m precision matrix.
py::array_t<double> gaussian_log_likelihood_of(const binding_common::InputArray& X,
                                               const binding_common::InputArray& mean,
                                               const binding_common::InputArray& precision,
                                               double log_det) {
    const binding_common::InputMatrix x(X, "X must be a 2-dimensional array");
    const std::size_t m = x.m();
    // Needed before the copy below, which reads m x m entries through unchecked access.
    if (precision.ndim() != 2 || static_cast<std::size_t>(precision.shape(0)) != m ||
        static_cast<std::size_t>(precision.shape(1)) != m)
        throw std::invalid_argument("the precision must be a square matrix over X's features");
    // Filled column by column: with m = 3, the entry in row 0, column 2 goes to P[2 * 3 + 0] =
    // P[6].
    std::vector<double> P(m * m);
    const auto p = precision.unchecked<2>();
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = 0; i < m; ++i)
            P[j * m + i] = p(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(j));
    const std::vector<double> centre = binding_common::first_values(mean, m);
    std::vector<double> out;
    {
        // The inner scope ends before to_array_1d, which creates a Python array and needs the
        // interpreter lock back.
        const ReleasedLock released;
        out = gaussian_log_likelihood(x.view(), centre, P, log_det);
    }
    return binding_common::to_array_1d(std::move(out));
}

void register_pca(py::module_& m) {
    auto cls = binding_common::bind_pca<ReleasedCall>(m);
    // This order is the reverse of that of pca_decompose, which puts the largest variance first;
    // results of the two cannot be paired index by index.
    cls.def("explained_variance", idle_getter(&PCA::explained_variance),
            "Variances along the axes, in the order of get_components (the largest last).")
        .def("total_variance", idle_getter(&PCA::total_variance),
             "Sum of the variances of all features in the data of the last fit.");
    def_state<PCA>(cls);
    // The default start is an empty 1-D array, which randomized_settings rejects, so "randomized"
    // and "truncated" need a start matrix from the caller.
    m.def("pca_decompose", &pca_decompose, py::arg("X"), py::arg("method"),
          py::arg("n_components") = 0, py::arg("power_iterations") = 0, py::arg("normalizer") = 0,
          py::arg("start") = binding_common::InputArray(), py::arg("tol") = 0.0,
          py::arg("max_iter") = 0,
          "(mean, components, variances, total_variance) of X (dense, or scipy.sparse csr/csc "
          "centred implicitly) by 'covariance', 'svd' (dense only), 'randomized' or "
          "'truncated' (sparse only), and the iterations run and whether they converged; "
          "axes largest variance first, each one's largest loading positive.");
    m.def("gaussian_log_likelihood", &gaussian_log_likelihood_of, py::arg("X"), py::arg("mean"),
          py::arg("precision"), py::arg("log_det"),
          "Each sample's log-likelihood under the Gaussian of this mean and precision matrix.");
    m.def(
        "pca_mle_components",
        [](const std::vector<double>& spectrum, std::size_t n) {
            // Runs without releasing the lock here, on a spectrum that pybind11 has already
            // converted to a vector.
            return pca_mle_components(spectrum, n);
        },
        py::arg("spectrum"), py::arg("n_samples"),
        "Minka's maximum-likelihood number of components for a descending spectrum.");
}

}  // namespace package_module
}  // namespace tessark
