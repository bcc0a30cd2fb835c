// k-means clustering: k-means++ seeding, then the standard (Lloyd) iteration, with a full
// scan or a k-d tree for the nearest centroid, or the Elkan or Hamerly iteration, which
// skip distance computations that the triangle inequality shows to be useless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "core/estimator.hpp"
#include "core/state_access.hpp"

namespace tessark {

enum class KMeansAlgorithm : std::int32_t { STANDARD = 0, ELKAN = 1, HAMERLY = 2 };

// Where a fit's centroids start: k-means++ with one draw per centroid (the default),
// greedy k-means++ (the best of several draws per centroid), or centroids given.
enum class KMeansSeeding : std::int32_t { KMEANS_PLUS_PLUS = 0, GREEDY = 1, GIVEN = 2 };

// The training samples' clusters under the fitted centroids, as predict gives them, and
// their sum of squared distances to those centroids, summed as inertia() sums it.
struct KMeansTrainingLabels {
    std::vector<std::int32_t> labels;
    double inertia = 0.0;
};

class KMeans : public UnsupervisedEstimatorBase,
               public FitsInPlace,
               public PredictsInPlace,
               public TransformsInPlace {
  public:
    // Settings are stored as given; fit checks them against the data.
    KMeans(int n_clusters, int max_iter, double tol,
           KMeansAlgorithm algorithm = KMeansAlgorithm::STANDARD, bool use_kdtree = false)
        : n_clusters_(n_clusters),
          max_iter_(max_iter),
          tol_(tol),
          algorithm_(algorithm),
          use_kdtree_(use_kdtree) {}
    ~KMeans() override = default;

    using UnsupervisedEstimatorBase::fit;
    // Seeds and iterates. Throws std::invalid_argument, keeping the previous model, when
    // n = 0, n_clusters is not in [1, n], X does not hold n * m values or holds NaN or
    // infinity, or when the centroids overflow.
    void fit(const std::vector<double>& X, std::size_t n, std::size_t m) override;
    // The same fit, reading X in place whatever its layout (y is ignored).
    void fit(const MatrixView& X, const std::vector<double>& y) override;
    // The same fit, also giving the training samples' labels and inertia. They come out of
    // the last assignment step, so they cost little beyond the fit itself; out is left
    // untouched when the fit throws. weights, when given, are n sample weights (finite, not
    // negative, not all zero; std::invalid_argument otherwise): the centroids are weighted
    // means, the inertia a weighted sum, and the seeding draws by weight. A sample of whole
    // weight w gives the fit of w copies of it in its place, up to rounding; a sample of
    // zero weight counts for nothing.
    void fit_labelled(const MatrixView& X, KMeansTrainingLabels& out,
                      const double* weights = nullptr);
    // Index of each sample's nearest centroid, as doubles (n values).
    std::vector<double> predict(const std::vector<double>& X, std::size_t n,
                                std::size_t m) override;
    // Distance of each sample to each centroid, sample by sample (n * n_clusters values).
    std::vector<double> transform(const std::vector<double>& X, std::size_t n,
                                  std::size_t m) override;
    // The same two, read from X in place whatever its layout.
    std::vector<double> predict(const MatrixView& X) override;
    std::vector<double> transform(const MatrixView& X) override;
    std::vector<double> fit_transform(const std::vector<double>& X, std::size_t n,
                                      std::size_t m) override {
        fit(X, n, m);
        return transform(X, n, m);
    }

    // k * m values, feature j of centroid c at [j * k + c]; empty before the first fit.
    const std::vector<double>& get_centroids() const { return centroids_; }
    bool check_initialize() const { return initialized_; }

    // A seed in [0, 2^32) makes the seeding and the reseeding of empty clusters repeat from
    // fit to fit; -1 (the default) draws them from the random device. Throws
    // std::invalid_argument for any other value.
    void set_random_seed(std::int64_t seed);
    // Centroid updates made by the last successful fit.
    std::int32_t n_iter() const { return n_iter_; }
    // Greedy seeding with `trials` candidates per centroid (0: 2 + floor(ln k)).
    void set_greedy_seeding(std::size_t trials);
    // Later fits start from these k centroids, k rows of m values (row c is centroid c);
    // fit throws std::invalid_argument when they do not match n_clusters and X's features.
    void set_initial_centroids(std::vector<double> rows, std::size_t k, std::size_t m);
    // The standard iteration stops once the sum of the centroids' squared movements is at
    // most tol (instead of the sum of their movements being below it).
    void set_squared_shift_tolerance(bool squared) { squared_shift_ = squared; }
    // An empty cluster takes the sample farthest from the centroid it was assigned to
    // (the next farthest for the next empty cluster), which leaves its own cluster, in
    // place of a random sample.
    void set_farthest_relocation(bool farthest) { relocate_farthest_ = farthest; }

  private:
    friend struct StateAccess<KMeans>;

    // The fit, leaving the training labels and inertia in out when it is given; weights
    // as fit_labelled takes them.
    void fit_and_label(const MatrixView& X, KMeansTrainingLabels* out, const double* weights);
    // The draws use engine, or a generator freshly seeded from the random device at each
    // draw when engine is null. The iterations return the number of centroid updates; the
    // standard one reads X column-major, the accelerated ones as n rows of m values. When
    // out is given, they leave in it the labels and inertia under the final centroids.
    void initialize_centroids(const MatrixView& X, std::mt19937* engine);
    std::int32_t run_standard(const double* X, std::size_t n, std::size_t m, std::mt19937* engine,
                              KMeansTrainingLabels* out);
    std::int32_t run_elkan(const double* Xr, std::size_t n, std::size_t m, std::mt19937* engine,
                           KMeansTrainingLabels* out);
    std::int32_t run_hamerly(const double* Xr, std::size_t n, std::size_t m, std::mt19937* engine,
                             KMeansTrainingLabels* out);
    // The standard iteration's relocation of empty clusters to the farthest samples: sums
    // (column-major, k per feature) and counts (sums of weights) of the clusters under
    // labels, assigned with the current centroids.
    void relocate_empty(const MatrixView& X, const std::vector<std::int32_t>& labels,
                        std::vector<double>& sums, std::vector<double>& counts) const;
    // Nearest centroid of every sample, by full scan or through the k-d tree. The tree
    // reads its queries from `rows` (X row-major) when given.
    void assign(const MatrixView& X, std::vector<std::int32_t>& labels,
                const double* rows = nullptr) const;

    std::int32_t n_clusters_;
    std::int32_t max_iter_;
    double tol_;
    KMeansAlgorithm algorithm_;
    bool use_kdtree_;
    bool initialized_ = false;
    std::vector<double> centroids_;
    std::size_t n_features_ = 0;  // m of the data the centroids were fitted on
    std::int64_t random_seed_ = -1;
    std::int32_t n_iter_ = 0;
    KMeansSeeding seeding_ = KMeansSeeding::KMEANS_PLUS_PLUS;
    std::size_t greedy_trials_ = 0;
    std::vector<double> initial_rows_;  // GIVEN: k rows of m values
    std::size_t initial_k_ = 0;
    std::size_t initial_m_ = 0;
    bool squared_shift_ = false;
    bool relocate_farthest_ = false;
    // The sample weights of the fit under way (null: every sample weighs one); set by
    // fit_and_label for the length of one fit only.
    const double* weights_ = nullptr;
    // For each sample, the centroid the greedy seeding found nearest (by distances computed
    // its own way), left for the first assignment of the fit under way; empty otherwise.
    std::vector<std::uint32_t> seed_nearest_;
};

}  // namespace tessark
