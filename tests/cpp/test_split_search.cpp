#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "tree/decision_tree.hpp"
#include "tree/random_forest.hpp"
#include "tree/split_search.hpp"

namespace tessark {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

DecisionTreeClassification tree_with(std::int32_t max_bins, Criterion criterion = Criterion::Gini) {
    return DecisionTreeClassification(5, 2, max_bins, criterion);
}

std::vector<int> all_indices(std::size_t n) {
    std::vector<int> idx(n);
    for (std::size_t i = 0; i < n; ++i) idx[i] = static_cast<int>(i);
    return idx;
}

struct SearchCase {
    const char* name;
    std::vector<double> x;  // one feature, one value per sample
    std::vector<double> y;
    std::int32_t max_bins;
    double threshold;
    double impurity;
    std::vector<int> left;
    std::vector<int> right;
};

// The documented corner cases of one search, all through the public member.
TEST(FindBestThreshold, CornerCases) {
    const std::vector<SearchCase> cases = {
        {"constant feature", {2, 2, 2}, {0, 1, 0}, 8, 2.0, 0.0, {0, 1, 2}, {}},
        {"one bin", {0, 1, 2, 3}, {0, 0, 1, 1}, 1, 1.5, 0.0, {0, 1, 2, 3}, {}},
        // Bins {0, 1} and {2, 3}: the threshold is the centre of bin 0, so only the sample at
        // 0 goes left although the impurity (0) was computed for {0, 1} against {2, 3}.
        {"centre of the winning bin", {0, 1, 2, 3}, {0, 0, 1, 1}, 2, 0.75, 0.0, {0}, {1, 2, 3}},
        {"no samples", {}, {}, 4, -kInf, 0.0, {}, {}},
        // NaN is binned last and partitioned right.
        {"NaN goes right", {0, kNaN, 4, 0}, {0, 1, 1, 0}, 4, 0.5, 0.0, {0, 3}, {1, 2}},
        {"all NaN", {kNaN, kNaN}, {0, 1}, 4, -kInf, 0.0, {0, 1}, {}},
        // Infinite width: every finite value shares bin 0 with the lower end.
        {"infinite value", {1, kInf, 2, kInf}, {0, 1, 0, 1}, 4, kInf, 0.0, {0, 1, 2, 3}, {}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = tree_with(c.max_bins);
        double threshold = 123.0;
        double impurity = 123.0;
        std::vector<int> left;
        std::vector<int> right;
        tree.find_best_threshold(c.x, c.x.size(), 1, c.y, all_indices(c.x.size()), 0, 2, threshold,
                                 impurity, left, right);
        EXPECT_EQ(threshold, c.threshold);
        EXPECT_EQ(impurity, c.impurity);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
}

// The largest value of a node always lands in the last bin, also when the scaled distance
// rounds to max_bins or beyond; tiny widths whose inverse overflows stay in range.
TEST(FindBestThreshold, BinIndexStaysInsideTheHistogram) {
    EXPECT_EQ(bin_of(3.0, 0.0, 4.0 / 3.0, 4), 3);
    EXPECT_EQ(bin_of(0.3, 0.0, 1.0 / (0.3 / 7), 7), 6);
    EXPECT_EQ(bin_of(kNaN, 0.0, 1.0, 7), 6);
    EXPECT_EQ(bin_of(5e-324, 0.0, kInf, 7), 6);
    EXPECT_EQ(bin_of(0.0, 0.0, kInf, 7), 0);
    EXPECT_EQ(bin_of(-kInf, -kInf, 0.0, 7), 0);

    const auto tree = tree_with(255);
    const std::vector<double> x = {0.0, 5e-324, 5e-324, 0.0};
    double threshold, impurity;
    std::vector<int> left, right;
    tree.find_best_threshold(x, 4, 1, {0, 1, 1, 0}, all_indices(4), 0, 2, threshold, impurity, left,
                             right);
    EXPECT_EQ(left.size() + right.size(), 4u);
}

TEST(FindBestThreshold, RefusesBadInput) {
    const std::vector<double> x = {0, 1, 2, 3};
    const std::vector<double> y = {0, 0, 1, 1};
    double threshold, impurity;
    std::vector<int> left, right;
    for (const std::int32_t bins : {0, -3}) {
        EXPECT_THROW(tree_with(bins).find_best_threshold(x, 4, 1, y, all_indices(4), 0, 2,
                                                         threshold, impurity, left, right),
                     std::invalid_argument);
    }
    const auto tree = tree_with(4);
    EXPECT_THROW(
        tree.find_best_threshold(x, 4, 1, y, {0, 4}, 0, 2, threshold, impurity, left, right),
        std::invalid_argument);
    EXPECT_THROW(tree.find_best_threshold(x, 4, 1, y, all_indices(4), 1, 2, threshold, impurity,
                                          left, right),
                 std::invalid_argument);
    try {
        tree_with(4, static_cast<Criterion>(7))
            .find_best_threshold(x, 4, 1, y, all_indices(4), 0, 2, threshold, impurity, left,
                                 right);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown criterion in impurity calculation");
    }
}

struct ImpurityCase {
    Criterion criterion;
    std::vector<double> y;
    double expected;
};

TEST(NodeImpurity, MeasuresOfClassCounts) {
    const double l2 = std::log(2.0);
    const double l3 = std::log(3.0);
    const std::vector<ImpurityCase> cases = {
        {Criterion::Gini, {0, 0, 1, 1}, 0.5},
        {Criterion::Gini, {0, 1, 2}, 2.0 / 3.0},
        {Criterion::Gini, {1, 1, 1}, 0.0},
        {Criterion::Entropy, {0, 0, 1, 1}, l2},
        {Criterion::Entropy, {0, 1, 2}, l3},
        {Criterion::Entropy, {0, 0, 0, 1}, -(0.75 * std::log(0.75) + 0.25 * std::log(0.25))},
        // Each present class adds its negative log-frequency once.
        {Criterion::Logloss, {0, 1, 2}, 3.0 * l3},
        {Criterion::Logloss, {0, 0, 0, 1}, -(std::log(0.75) + std::log(0.25))},
        // A sample without a class counts in the size only.
        {Criterion::Gini, {0, 1, -1, -1}, 0.875},
        {Criterion::Entropy, {}, 0.0},
        {Criterion::Logloss, {}, 0.0},
    };
    for (const ImpurityCase& c : cases) {
        const auto tree = tree_with(8, c.criterion);
        EXPECT_NEAR(tree.node_impurity(all_indices(c.y.size()), c.y, 3), c.expected, 1e-15);
    }
    EXPECT_TRUE(std::isnan(tree_with(8).node_impurity({}, {}, 3)));
    try {
        tree_with(8, static_cast<Criterion>(3)).node_impurity({0}, {0.0}, 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown criterion");
    }
}

TEST(CandidateImpurity, JoinAndTieRules) {
    const CandidateImpurity lower{0.25, 3};
    const CandidateImpurity upper{0.25, 9};
    EXPECT_EQ(join(lower, upper).bin_index, 9);  // equal: the upper range wins
    EXPECT_EQ(join({0.2, 3}, upper).bin_index, 3);
    EXPECT_EQ(join({}, upper).bin_index, 9);
    EXPECT_EQ(CandidateImpurity{}.impurity, 1.7976931348623157e308);

    // Two boundaries that score alike: within one range the lower one wins.
    const std::vector<double> x = {0, 1, 2, 3};
    const std::vector<std::int32_t> cls = {0, 1, 1, 0};
    Histogram h;
    build_histogram(x.data(), cls.data(), nullptr, 4, 0.0, 1.0, 4, 2, h);
    EXPECT_EQ(scan_histogram(h, 4, Criterion::Gini, 0, 3, {}).bin_index, 0);
    EXPECT_EQ(join(scan_histogram(h, 4, Criterion::Gini, 0, 2, {}),
                   scan_histogram(h, 4, Criterion::Gini, 2, 3, {}))
                  .bin_index,
              2);
}

// Direct weighted impurity of a split of the samples, from the sample sets themselves.
double split_gini(const std::vector<double>& x, const std::vector<double>& y, double edge,
                  std::size_t K) {
    std::vector<double> cl(K, 0), cr(K, 0);
    double nl = 0, nr = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] < edge) {
            cl[static_cast<std::size_t>(y[i])] += 1;
            nl += 1;
        } else {
            cr[static_cast<std::size_t>(y[i])] += 1;
            nr += 1;
        }
    }
    auto gini = [](const std::vector<double>& c, double s) {
        double g = 1.0;
        for (double v : c) g -= (v / s) * (v / s);
        return g;
    };
    return (nl * gini(cl, nl) + nr * gini(cr, nr)) / (nl + nr);
}

// The search finds the least impurity over every bin edge, across many bins (parallel
// reduction over several ranges) and few.
TEST(FindBestThreshold, MatchesExhaustiveEdgeSearch) {
    std::mt19937 engine(7);
    std::uniform_int_distribution<int> value(0, 999);
    std::uniform_int_distribution<int> label(0, 2);
    for (const std::int32_t bins : {2, 10, 100, 5000}) {
        SCOPED_TRACE(bins);
        std::vector<double> x(400), y(400);
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = value(engine) / 1000.0;
            // Class depends on the value, with noise.
            y[i] = x[i] < 0.37 ? 0 : (label(engine) == 0 ? 2 : 1);
        }
        x[0] = 0.0;
        x[1] = 0.999;
        const double width = 0.999 / bins;
        double best = 1e300;
        for (std::int32_t b = 0; b + 1 < bins; ++b) {
            const double edge = 0.0 + (b + 1) * width;
            std::size_t nl = 0;
            for (double v : x) nl += v < edge ? 1 : 0;
            if (nl == 0 || nl == x.size()) continue;
            best = std::min(best, split_gini(x, y, edge, 3));
        }
        const auto tree = tree_with(bins);
        double threshold, impurity;
        std::vector<int> left, right;
        tree.find_best_threshold(x, 400, 1, y, all_indices(400), 0, 3, threshold, impurity, left,
                                 right);
        EXPECT_NEAR(impurity, best, 1e-12);
        EXPECT_EQ(left.size() + right.size(), 400u);
        for (int i : left) EXPECT_LE(x[static_cast<std::size_t>(i)], threshold);
        for (int i : right) EXPECT_GT(x[static_cast<std::size_t>(i)], threshold);
    }
}

// The bootstrap draw written out from its documented steps, independently of draw_index.
std::vector<std::uint32_t> reference_draws(std::uint32_t seed, std::uint64_t n, std::size_t k) {
    std::mt19937 engine(seed);
    std::vector<std::uint32_t> out;
    for (std::size_t j = 0; j < k; ++j) {
        std::uint64_t x = engine();
        std::uint64_t P = x * n;
        if ((P & 0xffffffffu) < n) {
            const std::uint64_t t = ((std::uint64_t{1} << 32) - n) % n;
            while ((P & 0xffffffffu) < t) {
                x = engine();
                P = x * n;
            }
        }
        out.push_back(static_cast<std::uint32_t>(P >> 32));
    }
    return out;
}

TEST(BootstrapDraw, ReproducesTheDocumentedSequence) {
    // 1717986919 rejects about one product in five, 3 almost never.
    for (const std::uint32_t n : {1u, 3u, 1000u, 1717986919u, 2147483647u}) {
        SCOPED_TRACE(n);
        std::mt19937 engine(20240601u);
        const std::vector<std::uint32_t> expected = reference_draws(20240601u, n, 5000);
        for (std::size_t j = 0; j < expected.size(); ++j) {
            ASSERT_EQ(draw_index(engine, n), expected[j]) << "draw " << j;
        }
    }
}

// A forest of depth-0 trees on labels 0 .. n-1: each tree's leaf fractions count how often
// its bootstrap drew each sample, so the forest must follow the draws tree after tree.
TEST(BootstrapDraw, ForestTreesUseConsecutiveDraws) {
    const std::size_t n = 40;
    std::vector<double> X(n), y(n);
    for (std::size_t i = 0; i < n; ++i) X[i] = y[i] = static_cast<double>(i);
    RandomForestClassification forest(3, 0, 1, 2, 0.0, 10, 16, Criterion::Gini,
                                      SplitAlgorithm::Standard, 1, 1, 99);
    forest.fit(X, y, n, 1);
    const std::vector<std::uint32_t> draws = reference_draws(99u, n, 3 * n);
    for (std::size_t t = 0; t < 3; ++t) {
        std::vector<double> expected(n, 0.0);
        for (std::size_t j = 0; j < n; ++j) expected[draws[t * n + j]] += 1.0 / n;
        const std::vector<double>& got = forest.trees()[t]->nodes()[0].class_probabilities;
        ASSERT_EQ(got.size(), forest.trees()[t]->n_classes());
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], expected[k], 1e-15);
    }
}

}  // namespace
}  // namespace tessark

namespace tessark {
namespace {

// Visiting only the occupied bins of a small node finds the same boundary as scanning its
// histogram, for every criterion, with repeated values, unlabelled samples, a crowded last bin and
// entries that stand for several samples each.
TEST(BestBoundaryOccupied, MatchesTheHistogramScan) {
    std::mt19937 engine(3);
    Histogram scratch;
    for (int trial = 0; trial < 600; ++trial) {
        // Half the trials have as many entries as bins or more.
        const std::size_t N = 1 + engine() % (trial % 2 == 0 ? 40 : 900);
        const std::int32_t bins = 2 + static_cast<std::int32_t>(engine() % 300);
        const std::int32_t K = 1 + static_cast<std::int32_t>(engine() % 4);
        const auto criterion = static_cast<Criterion>(trial % 3);
        std::vector<double> x(N);
        std::vector<std::int32_t> cls(N);
        std::vector<std::int32_t> weights(N);
        std::size_t samples = 0;
        for (std::size_t k = 0; k < N; ++k) {
            x[k] = static_cast<double>(engine() % 12) * 0.37;
            cls[k] = static_cast<std::int32_t>(engine() % (K + 1)) - (trial % 2);  // some -1
            weights[k] = 1 + static_cast<std::int32_t>(engine() % 4);
            samples += static_cast<std::size_t>(weights[k]);
        }
        const bool weighted = trial % 5 < 2;
        const std::int32_t* w = weighted ? weights.data() : nullptr;
        const std::size_t total = weighted ? samples : N;
        const double lo = *std::min_element(x.begin(), x.end());
        // Half the trials end the range at the largest value, which the last bin then holds.
        const double hi = *std::max_element(x.begin(), x.end()) + (trial % 4 < 2 ? 0.0 : 0.37);
        const double inv = 1.0 / ((hi - lo) / bins);
        Histogram h;
        build_histogram(x.data(), cls.data(), w, N, lo, inv, bins, K, h);
        const CandidateImpurity dense =
            scan_histogram(h, total, criterion, 0, static_cast<std::size_t>(bins - 1), {});
        const CandidateImpurity occupied =
            best_boundary_occupied(x.data(), cls.data(), w, N, total, lo, inv, bins, K, criterion);
        ASSERT_EQ(occupied.bin_index, dense.bin_index) << "trial " << trial;
        ASSERT_EQ(occupied.impurity, dense.impurity) << "trial " << trial;
        // The node's own search (whole-histogram scan or occupied bins, by the node's size)
        // lands on the same boundary; one scratch serves every trial, as in a tree.
        NodeColumn column;
        column.values = x.data();
        column.classes = cls.data();
        column.weights = w;
        column.count = N;
        column.N = total;
        column.range = {lo, hi};
        const FeatureSplit split = search_feature(column, bins, K, criterion, scratch);
        ASSERT_EQ(split.divides, dense.bin_index >= 0) << "trial " << trial;
        if (split.divides) {
            ASSERT_EQ(split.impurity, dense.impurity) << "trial " << trial;
            ASSERT_EQ(split.threshold, lo + (dense.bin_index + 0.5) * ((hi - lo) / bins))
                << "trial " << trial;
        }
    }
}

}  // namespace
}  // namespace tessark

namespace tessark {
namespace {

// Weights that are whole numbers score every boundary exactly as the same multiplicities
// counted as integers: the weighted search (histogram of every bin, occupied bins, more bins
// than one task scans, bin codes, random thresholds) finds the same split, to the bit.
TEST(WeightedSearch, WholeWeightsSplitAsCountedMultiplicities) {
    std::mt19937 engine(11);
    tbb::task_arena single_thread(1);
    Histogram counted;
    WeightedHistogram weighted;
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t N = 1 + engine() % (trial % 2 == 0 ? 40 : 700);
        const std::int32_t bins =
            trial % 7 == 0 ? 2000 : 2 + static_cast<std::int32_t>(engine() % 255);
        const std::int32_t K = 1 + static_cast<std::int32_t>(engine() % 4);
        const auto criterion = static_cast<Criterion>(trial % 3);
        std::vector<double> x(N);
        std::vector<std::int32_t> cls(N);
        std::vector<std::int32_t> multiplicities(N);
        std::vector<double> weights(N);
        std::vector<std::uint8_t> codes(N);
        std::size_t samples = 0;
        for (std::size_t k = 0; k < N; ++k) {
            codes[k] = static_cast<std::uint8_t>(engine() % 12);
            x[k] = codes[k] * 0.37;
            cls[k] = static_cast<std::int32_t>(engine() % static_cast<std::uint32_t>(K));
            multiplicities[k] = 1 + static_cast<std::int32_t>(engine() % 4);
            weights[k] = multiplicities[k];
            samples += static_cast<std::size_t>(multiplicities[k]);
        }
        NodeColumn column;
        column.values = x.data();
        column.classes = cls.data();
        column.weights = multiplicities.data();
        column.count = N;
        column.N = samples;
        column.range = range_of(x.data(), N);
        NodeColumn by_weight = column;
        by_weight.sample_weights = weights.data();
        // Many bins are searched in parallel ranges, and which of several equally good
        // boundaries survives depends on how the ranges were shared out: on one thread
        // both searches share them out alike.
        FeatureSplit a, b;
        single_thread.execute([&] {
            a = search_feature(column, bins, K, criterion, counted);
            b = search_feature(by_weight, bins, K, criterion, weighted);
        });
        ASSERT_EQ(a.divides, b.divides) << "trial " << trial;
        ASSERT_EQ(a.threshold, b.threshold) << "trial " << trial;
        ASSERT_EQ(a.impurity, b.impurity) << "trial " << trial;
        if (a.divides) {
            ASSERT_EQ(static_cast<double>(count_left(column, a)), weight_left(by_weight, b));
        }
        const FeatureSplit ra = random_split(column, 0.3, K, criterion);
        const FeatureSplit rb = random_split(by_weight, 0.3, K, criterion);
        ASSERT_EQ(ra.impurity, rb.impurity) << "trial " << trial;

        NodeCodes at;
        at.codes = codes.data();
        at.classes = cls.data();
        at.weights = multiplicities.data();
        at.count = N;
        at.N = samples;
        at.bins = 12;
        NodeCodes at_weight = at;
        at_weight.sample_weights = weights.data();
        const CandidateImpurity ca = search_codes(at, K, criterion, counted);
        const CandidateImpurity cb = search_codes(at_weight, K, criterion, weighted);
        ASSERT_EQ(ca.bin_index, cb.bin_index) << "trial " << trial;
        ASSERT_EQ(ca.impurity, cb.impurity) << "trial " << trial;
    }
}

}  // namespace
}  // namespace tessark
