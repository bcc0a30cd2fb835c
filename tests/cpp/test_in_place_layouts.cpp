// Estimators that read their input where it lies must give, for every layout a caller can
// hand over, the results of the column-major std::vector entry points: bit for bit.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cluster/kmeans.hpp"
#include "core/matrix_view.hpp"
#include "linear/elasticnet_regression.hpp"
#include "linear/lasso_regression.hpp"
#include "svm/svm_classification.hpp"
#include "tree/decision_tree.hpp"
#include "tree/random_forest.hpp"

namespace tessark {
namespace {

// One matrix, column-major, and copies of it in other layouts with views onto them.
class Layouts {
  public:
    // The views point into memory this object owns, so it must outlive every use of them. Slots
    // that belong to no matrix entry keep the 0.0 they were created with.
    Layouts(std::vector<double> columns, std::size_t n, std::size_t m)
        : columns_(std::move(columns)), n_(n), m_(m) {
        // These references stay valid through the later storage calls: each vector sits behind its
        // own unique_ptr, so growing buffers_ moves the pointers and not the vectors.
        auto& rows = storage(n * m);
        auto& padded = storage((n + 3) * m);
        auto& strided = storage(4 * n * m);
        auto& reversed = storage(n * m);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < m; ++j) {
                const double v = columns_[j * n + i];
                rows[i * m + j] = v;
                padded[j * (n + 3) + i] = v;
                // The buffer is a row-major matrix of 2n rows and 2m columns, of which only the
                // even rows and columns are filled. For m = 7 a full row is 14 values, so the next
                // used row is 28 further on, the 4 * sm given to its view.
                strided[(2 * i) * (2 * m) + 2 * j] = v;
                // Row i is stored in place n - 1 - i, so the view has to walk backwards to give
                // the original order.
                reversed[(n - 1 - i) * m + j] = v;
            }
        }
        // Strides are signed because one layout steps backwards; negating the unsigned m would
        // wrap to a huge value.
        const auto sn = static_cast<std::ptrdiff_t>(n);
        const auto sm = static_cast<std::ptrdiff_t>(m);
        // The pointer is taken from the member, since the constructor's argument has been moved
        // from by now.
        views_.emplace_back("F order", MatrixView::column_major(columns_.data(), n, m));
        views_.emplace_back("C order", MatrixView(rows.data(), n, m, sm, 1));
        views_.emplace_back("F order, columns apart", MatrixView(padded.data(), n, m, 1, sn + 3));
        views_.emplace_back("every other row and column",
                            MatrixView(strided.data(), n, m, 4 * sm, 2));
        // The view begins at the last stored row and steps back by m. For n = 3 and m = 2 the rows
        // start at slots 4, 2 and 0. n must be at least 1, or (n - 1) * m would wrap.
        views_.emplace_back("rows in reverse",
                            MatrixView(reversed.data() + (n - 1) * m, n, m, -sm, 1));
    }

    const std::vector<double>& columns() const { return columns_; }
    std::size_t n() const { return n_; }
    std::size_t m() const { return m_; }
    const std::vector<std::pair<std::string, MatrixView>>& views() const { return views_; }

  private:
    // Gives a zero-filled buffer that lives as long as the object; the caller may keep the
    // reference.
    std::vector<double>& storage(std::size_t size) {
        buffers_.push_back(std::make_unique<std::vector<double>>(size, 0.0));
        return *buffers_.back();
    }

    std::vector<double> columns_;
    std::size_t n_;
    std::size_t m_;
    std::vector<std::unique_ptr<std::vector<double>>> buffers_;
    std::vector<std::pair<std::string, MatrixView>> views_;
};

// Three blobs in m dimensions, column-major, with labels 0, 1, 2.
Layouts blobs(std::size_t n, std::size_t m, std::vector<double>& labels) {
    // A fixed seed makes the blobs the same on every run, which the exact comparisons below can
    // then repeat.
    std::mt19937 engine(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> X(n * m);
    labels.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        labels[i] = static_cast<double>(i % 3);
        for (std::size_t j = 0; j < m; ++j) {
            // The centre moves by 4 per label, up in even columns and down in odd ones: label 0 is
            // centred on 0, label 2 on +8 and -8. With noise of deviation 1 the blobs lie well
            // apart.
            X[j * n + i] = noise(engine) + 4.0 * labels[i] * (j % 2 == 0 ? 1.0 : -1.0);
        }
    }
    return Layouts(std::move(X), n, m);
}

// For each algorithm a reference model is fitted from the column-major vector, then a new model is
// fitted from each view. Both get the same arguments and seed, so centroids and iteration counts
// must be equal to the last bit.
TEST(InPlaceLayouts, KMeansFitPredictTransformMatchTheColumnMajorEntryPoints) {
    std::vector<double> labels;
    const Layouts data = blobs(700, 7, labels);
    const std::size_t n = data.n();
    const std::size_t m = data.m();
    struct Case {
        const char* name;
        KMeansAlgorithm algorithm;
        bool kdtree;
        int k;
    };
    const Case cases[] = {{"standard", KMeansAlgorithm::STANDARD, false, 5},
                          {"standard, k-d tree", KMeansAlgorithm::STANDARD, true, 200},
                          {"Elkan", KMeansAlgorithm::ELKAN, false, 5},
                          {"Hamerly", KMeansAlgorithm::HAMERLY, false, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KMeans reference(c.k, 20, 0.0, c.algorithm, c.kdtree);
        reference.set_random_seed(3);
        reference.fit(data.columns(), n, m);
        const std::vector<double> expected_labels = reference.predict(data.columns(), n, m);
        const std::vector<double> expected_distances = reference.transform(data.columns(), n, m);
        for (const auto& [layout, view] : data.views()) {
            SCOPED_TRACE(layout);
            KMeans model(c.k, 20, 0.0, c.algorithm, c.kdtree);
            // The seed must be set before fit and match the reference; other random draws could
            // give other starting centroids, and equality would fail for reasons unrelated to
            // layout.
            model.set_random_seed(3);
            model.fit(view, {});
            EXPECT_EQ(model.get_centroids(), reference.get_centroids());
            EXPECT_EQ(model.n_iter(), reference.n_iter());
            // Prediction and transform run on the reference model, so a difference here comes from
            // reading the view and not from a differing fit.
            EXPECT_EQ(reference.predict(view), expected_labels);
            EXPECT_EQ(reference.transform(view), expected_distances);
        }
    }
}

TEST(InPlaceLayouts, PenalizedFitsMatchTheColumnMajorEntryPoint) {
    std::vector<double> y;
    const Layouts data = blobs(300, 6, y);
    // Factories and not finished models: every layout gets a freshly built one, so nothing from an
    // earlier fit can carry over into the comparison. The blob labels 0, 1 and 2 serve as the
    // regression target.
    const std::vector<std::function<std::unique_ptr<PenalizedRegression>()>> makers = {
        [] { return std::make_unique<LassoRegression>(0.5, 200, 1e-10); },
        [] { return std::make_unique<LassoRegression>(0.5, 200, 1e-10, LassoSolverMode::ADMM); },
        [] { return std::make_unique<ElasticnetRegression>(0.5, 0.3, 200, 1e-10); }};
    for (std::size_t which = 0; which < makers.size(); ++which) {
        // The models are told apart in failure messages only by their index in makers.
        SCOPED_TRACE("model " + std::to_string(which));
        const auto reference = makers[which]();
        reference->fit(data.columns(), y, data.n(), data.m());
        for (const auto& [layout, view] : data.views()) {
            SCOPED_TRACE(layout);
            const auto model = makers[which]();
            model->fit(view, y);
            // Weights and bias are compared exactly, so the view path has to do the same
            // arithmetic in the same order as the vector path.
            EXPECT_EQ(model->get_weights(), reference->get_weights());
            EXPECT_EQ(model->get_bias(), reference->get_bias());
        }
    }
}

// Each classifier is fitted once, from the column-major vector, and only its predictions are run
// over the views. Any mismatch therefore lies in how prediction reads its input.
TEST(InPlaceLayouts, ClassifierPredictionsMatchTheColumnMajorEntryPoints) {
    std::vector<double> labels;
    const Layouts data = blobs(400, 5, labels);
    const std::size_t n = data.n();
    const std::size_t m = data.m();
    std::vector<double> signs(n);
    // The SVMs are given two classes, so blob 1 becomes +1 and blobs 0 and 2 together become -1.
    for (std::size_t i = 0; i < n; ++i) signs[i] = labels[i] == 1.0 ? 1.0 : -1.0;

    DecisionTreeClassification tree(4, 2, 16);
    tree.fit(data.columns(), labels, n, m);
    RandomForestClassification forest(4, 4, 1, 2, 0.0, 16, 16, Criterion::Gini,
                                      SplitAlgorithm::Histogram, 3, 1, 5);
    forest.fit(data.columns(), labels, n, m);
    SVMClassification rbf(1.0, 1e-3, 3, "rbf", true, 0.1, 0.0, 3, false);
    rbf.fit(data.columns(), signs, n, m);
    // This model and the linear one below differ only in the last argument, yet they are held to
    // different standards in the loop: exact equality here, a tolerance there.
    SVMClassification approximate(1.0, 1e-3, 3, "linear", true, 0.1, 0.0, 3, true);
    approximate.fit(data.columns(), signs, n, m);
    SVMClassification linear(1.0, 1e-3, 3, "linear", true, 0.1, 0.0, 3, false);
    linear.fit(data.columns(), signs, n, m);

    const std::vector<double> tree_labels = tree.predict(data.columns(), n, m);
    const std::vector<double> forest_labels = forest.predict(data.columns(), n, m);
    const std::vector<double> rbf_scores = rbf.predict_score(data.columns(), n, m);
    const std::vector<double> approximate_scores = approximate.predict_score(data.columns(), n, m);
    const std::vector<double> linear_scores = linear.predict_score(data.columns(), n, m);
    for (const auto& [layout, view] : data.views()) {
        SCOPED_TRACE(layout);
        EXPECT_EQ(tree.predict(view), tree_labels);
        EXPECT_EQ(forest.predict(view), forest_labels);
        EXPECT_EQ(rbf.predict_score(view), rbf_scores);
        EXPECT_EQ(approximate.predict_score(view), approximate_scores);
        // Row-major input is multiplied as the transposed matrix: the same sums, rounded in
        // another order.
        const std::vector<double> scores = linear.predict_score(view);
        // The size is asserted first because the loop indexes scores up to n.
        ASSERT_EQ(scores.size(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(scores[i], linear_scores[i], 1e-12);
    }
}

}  // namespace
}  // namespace tessark
