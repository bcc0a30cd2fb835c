// k-means on samples read a block of rows at a time, as functions of arrays: sparse csr
// matrices and float32 (or float64) dense arrays, read where they lie.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "binding_common/data_input.hpp"
#include "cluster/kmeans_lloyd_rows.hpp"
#include "package_module/native_call.hpp"
#include "package_module/registry.hpp"
#include "package_module/sample_weights.hpp"

namespace tessark {
namespace package_module {
namespace {

namespace py = pybind11;
// Shared by the three functions below, so that they refuse a badly shaped X in the same words.
constexpr const char* kNot2d = "X must be a 2-dimensional array";

py::array_t<std::int32_t> int32_values(const std::vector<std::int32_t>& values) {
    py::array_t<std::int32_t> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// k centroids (rows of m values) from a 2-D array, checked against X's features.
std::vector<double> centroid_rows(const binding_common::InputArray& centroids, std::size_t m,
                                  std::size_t& k) {
    const binding_common::InputMatrix c(centroids, "centroids must be a 2-dimensional array");
    // The native routines get the centroids as a bare pointer with no length, so a mismatch in
    // features has to be caught here, before they step through rows of m values.
    if (c.m() != m) {
        throw std::invalid_argument(
            "KMeans: X has a different number of features than the centroids");
    }
    k = c.n();
    return to_row_major(c.view());
}

// (centroids k x m, labels int32, inertia, n_iter) of the fit of X.
py::tuple fit(const py::object& X, std::size_t n_clusters, std::size_t max_iter, double tol,
              std::int64_t seed, const py::object& initial, const py::object& sample_weight) {
    // visit_data picks the view type that suits X and calls this generic lambda with it, so the
    // body must compile for the sparse and the dense views alike.
    return binding_common::visit_data(X, kNot2d, [&](const auto& view) {
        const std::vector<double> weights = sample_weights_of(sample_weight, view.n());
        // Declared outside the branch below because settings.initial will point into it; a vector
        // local to that branch would be gone before the fit runs. weights has to live as long for
        // the same reason.
        std::vector<double> start;
        RowKMeansSettings settings;
        settings.n_clusters = n_clusters;
        settings.max_iter = max_iter;
        settings.tol = tol;
        settings.seed = seed;
        settings.weights = weights_pointer(weights);
        if (!initial.is_none()) {
            std::size_t k = 0;
            start = centroid_rows(initial.cast<binding_common::InputArray>(), view.m(), k);
            // settings carries no separate count for the initial centroids, so their number must
            // equal n_clusters: 3 rows given with n_clusters = 4 are refused.
            if (k != n_clusters) {
                throw std::invalid_argument(
                    "KMeans: the initial centroids do not match n_clusters");
            }
            // Stays untouched when initial is None, in which case the fit seeds itself from seed.
            settings.initial = start.data();
        }
        // The arrays and settings are ready by now, so the fit can run with no Python objects in
        // hand; the result is turned into arrays after the lock is back.
        RowKMeansResult result = run_released([&] { return kmeans_rows_fit(view, settings); });
        const std::size_t m = view.m();
        return py::make_tuple(
            binding_common::to_array_2d(std::move(result.centroids), n_clusters, m),
            int32_values(result.labels), result.inertia, result.n_iter);
    });
}

// (labels int32, squared distances) of X's samples to their nearest centroids.
py::tuple nearest(const py::object& X, const binding_common::InputArray& centroids) {
    return binding_common::visit_data(X, kNot2d, [&](const auto& view) {
        std::size_t k = 0;
        const std::vector<double> rows = centroid_rows(centroids, view.m(), k);
        // Both outputs are sized to the number of samples beforehand, since the native routine
        // receives raw pointers and cannot grow them.
        std::vector<std::int32_t> labels(view.n());
        std::vector<double> squared(view.n());
        run_released(
            [&] { kmeans_rows_nearest(view, rows.data(), k, labels.data(), squared.data()); });
        return py::make_tuple(int32_values(labels),
                              binding_common::to_array_1d(std::move(squared)));
    });
}

// The n x k Euclidean distances of X's samples to the centroids.
py::array_t<double> distances(const py::object& X, const binding_common::InputArray& centroids) {
    return binding_common::visit_data(X, kNot2d, [&](const auto& view) {
        std::size_t k = 0;
        const std::vector<double> rows = centroid_rows(centroids, view.m(), k);
        // One value per pair of sample and centroid: 5 samples and 3 centroids need 15. k is known
        // only once centroid_rows has set it, so this line must follow that call.
        std::vector<double> out(view.n() * k);
        run_released([&] { kmeans_rows_distances(view, rows.data(), k, out.data()); });
        return binding_common::to_array_2d(std::move(out), view.n(), k);
    });
}

}  // namespace

// The defaults make a plain call seed from the random device, with equal treatment of the samples;
// passing initial replaces the seeding.
void register_kmeans_rows(py::module_& m) {
    m.def("kmeans_rows_fit", &fit, py::arg("X"), py::arg("n_clusters"), py::arg("max_iter"),
          py::arg("tol"), py::arg("seed") = -1, py::arg("initial") = py::none(),
          py::arg("sample_weight") = py::none(),
          "k-means of X (csr, or dense float32/float64, read where it lies): greedy k-means++ "
          "seeded by seed (-1: the random device) or the initial centroids, then Lloyd's "
          "iteration until the squared centroid movements sum to at most tol times the mean "
          "feature variance (tol 0: until no label changes). Returns (centroids, labels, "
          "inertia, n_iter).");
    m.def("kmeans_rows_nearest", &nearest, py::arg("X"), py::arg("centroids"),
          "(labels, squared distances) of X's samples to their nearest centroids (rows).");
    m.def("kmeans_rows_distances", &distances, py::arg("X"), py::arg("centroids"),
          "Euclidean distances (n x k) of X's samples to the centroids (rows).");
}

}  // namespace package_module
}  // namespace tessark
