/*
 * Checks that a stop request ends a running fit with Interrupted and leaves the earlier model
 * usable. An InterruptScope puts a source in force for its own thread until the scope ends, and
 * check_interrupt throws once that source asks to stop. The model tests fit once, record the
 * results, start a second fit on other data under a StopAtPoll that runs out part way, and
 * compare.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cluster/kmeans.hpp"
#include "core/interrupt.hpp"
#include "linear/logistic_regression.hpp"
#include "tree/random_forest.hpp"

namespace tessark {
namespace {

// Asks to stop from the given poll on.
class StopAtPoll : public InterruptSource {
  public:
    explicit StopAtPoll(int poll) : left_(poll) {}
    // StopAtPoll(2) answers false twice and true from the third poll on; StopAtPoll(0) stops at
    // the first. The count keeps falling below 0 after that.
    bool stop_requested() override { return --left_ < 0; }
    int polls_left() const { return left_; }

  private:
    int left_;
};

// n x m column-major values, normal around a shift per sample group.
std::vector<double> samples(std::size_t n, std::size_t m, std::uint32_t seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<double> normal;
    std::vector<double> X(n * m);
    for (std::size_t j = 0; j < m; ++j) {
        // The groups are centred on 0, 3, 6, 9 and 12 in turn.
        for (std::size_t i = 0; i < n; ++i) X[j * n + i] = normal(engine) + double(i % 5) * 3.0;
    }
    return X;
}

TEST(Interrupt, OnlyTheThreadThatInstalledASourceIsStopped) {
    EXPECT_NO_THROW(check_interrupt());
    StopAtPoll always(0);
    {
        const InterruptScope scope(always);
        EXPECT_THROW(check_interrupt(), Interrupted);
        // The new thread has installed no source, so its check must pass while this thread's
        // source is asking to stop.
        std::thread other([] { EXPECT_NO_THROW(check_interrupt()); });
        other.join();
        StopAtPoll never(1000);
        {
            const InterruptScope inner(never);
            EXPECT_NO_THROW(check_interrupt());
        }
        EXPECT_THROW(check_interrupt(), Interrupted);  // the outer source is back
    }
    EXPECT_NO_THROW(check_interrupt());
}

// Empty fixture, there only to carry the algorithm as the test parameter.
class InterruptedKMeans : public ::testing::TestWithParam<KMeansAlgorithm> {};

// Stopped in the middle of its iterations, a fit leaves the previous centroids in place.
TEST_P(InterruptedKMeans, KeepsThePreviousModel) {
    const std::size_t m = 4;
    KMeans model(5, 1000, 0.0, GetParam());
    model.set_random_seed(1);
    const std::vector<double> first = samples(300, m, 1);
    model.fit(first, 300, m);
    const std::vector<double> centroids = model.get_centroids();
    const std::vector<double> labels = model.predict(first, 300, m);

    // Of the six polls that pass, two are left after the seeding, so the seventh poll stops the
    // fit among its iterations.
    StopAtPoll stop(6);  // past the seeding's four polls
    {
        const InterruptScope scope(stop);
        const std::vector<double> second = samples(5000, m, 2);
        EXPECT_THROW(model.fit(second, 5000, m), Interrupted);
    }
    // A count below 0 shows that the source really did ask to stop.
    EXPECT_LT(stop.polls_left(), 0);
    EXPECT_EQ(model.get_centroids(), centroids);
    // This runs after the scope has closed, so no source can stop the prediction.
    EXPECT_EQ(model.predict(first, 300, m), labels);
}

std::string algorithm_name(const ::testing::TestParamInfo<KMeansAlgorithm>& info) {
    switch (info.param) {
        case KMeansAlgorithm::ELKAN:
            return "Elkan";
        case KMeansAlgorithm::HAMERLY:
            return "Hamerly";
        default:
            return "Standard";
    }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, InterruptedKMeans,
                         ::testing::Values(KMeansAlgorithm::STANDARD, KMeansAlgorithm::ELKAN,
                                           KMeansAlgorithm::HAMERLY),
                         algorithm_name);

TEST(Interrupt, LogisticRegressionAndForestKeepThePreviousModel) {
    const std::size_t n = 400;
    const std::size_t m = 3;
    const std::vector<double> X = samples(n, m, 3);
    std::vector<double> y(n);
    // X is column-major, so X[i] is the first feature of sample i.
    for (std::size_t i = 0; i < n; ++i) y[i] = X[i] > 6.0 ? 1.0 : 0.0;

    LogisticRegression logistic;
    logistic.fit(X, y, n, m);
    const std::vector<double> weights = logistic.get_weights();
    RandomForestClassification forest(20, 8, 1, 2, 0.0, 1000, 64, Criterion::Gini,
                                      SplitAlgorithm::Standard, 2, 1, 5);
    forest.fit(X, y, n, m);
    const std::vector<double> proba = forest.predict_proba(X, n, m);

    // Opposite labels make the second fit pull towards another model, so a partial overwrite would
    // show.
    std::vector<double> flipped(y);
    for (double& v : flipped) v = 1.0 - v;
    StopAtPoll stop(2);
    const InterruptScope scope(stop);
    EXPECT_THROW(logistic.fit(X, flipped, n, m), Interrupted);
    // The first source is used up, so the forest gets a fresh one, whose scope takes over from the
    // outer one. Both stay in force to the end, so predict_proba below must not throw under a
    // source that is asking to stop.
    StopAtPoll stop_forest(2);
    const InterruptScope forest_scope(stop_forest);
    EXPECT_THROW(forest.fit(X, flipped, n, m), Interrupted);
    EXPECT_EQ(logistic.get_weights(), weights);
    EXPECT_EQ(forest.predict_proba(X, n, m), proba);
}

}  // namespace
}  // namespace tessark
