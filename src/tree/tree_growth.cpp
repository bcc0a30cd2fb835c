#include "tree/tree_growth.hpp"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <numeric>
#include <random>
#include <type_traits>
#include <utility>

#include "core/interrupt.hpp"
#include "core/parallel.hpp"

namespace tessark {
namespace {

// Below this many sample-feature pairs a node searches its features on one thread.
constexpr std::size_t kParallelNodeWork = 16384;

// Entries ahead of the gather whose rows are fetched into the cache.
constexpr std::size_t kPrefetchAhead = 24;

// count < setting, with a negative setting larger than every count.
bool below(std::size_t count, std::int32_t setting) {
    return setting < 0 || count < static_cast<std::size_t>(setting);
}

struct Pending {
    std::vector<int> indices;
    std::int32_t depth = 0;
    std::int32_t parent = -1;  // -1 for the subtree's root
    bool is_left = false;
};

// Where a weighted node's entries go: each entry's class, multiplicity and weight, and the
// node's class counts and class weights (zero on entry).
struct WeightedEntries {
    std::int32_t* classes;
    std::int32_t* multiplicities;
    double* __restrict__ weights;
    std::int32_t* class_counts;
    double* __restrict__ class_weights;
};

// Gathers the rows of a weighted node from their table into out, and adds up the node's
// samples N and weight W, every sum in entry order (the classes' only over classes in
// [0, K)). KC > 0 fixes K at compile time, so that the class sums stay in registers instead
// of waiting on each other through memory: an entry adds 0 to the classes it is not in,
// which leaves a sum of positive weights unchanged.
template <std::int32_t KC, typename Row>
void gather_weighted(const Row* table, const int* rows, std::size_t count, std::int32_t K,
                     const WeightedEntries& out, std::size_t& node_samples, double& node_weight) {
    // Sums in locals: the stores of the entries' weights could otherwise overwrite them.
    std::size_t N = node_samples;
    double W = node_weight;
    if (KC == 0) {
        for (std::size_t k = 0; k < count; ++k) {
            const Row& r = table[static_cast<std::size_t>(rows[k])];
            const std::int32_t c = r.cls;
            out.classes[k] = c;
            out.multiplicities[k] = r.multiplicity;
            out.weights[k] = r.weight;
            N += static_cast<std::size_t>(r.multiplicity);
            W += r.weight;
            if (c >= 0 && c < K) {
                out.class_counts[static_cast<std::size_t>(c)] += r.multiplicity;
                out.class_weights[static_cast<std::size_t>(c)] += r.weight;
            }
        }
        node_samples = N;
        node_weight = W;
        return;
    }
    constexpr std::size_t kClasses = KC > 0 ? static_cast<std::size_t>(KC) : 1;
    double sums[kClasses] = {};
    std::int32_t counts[kClasses] = {};
    for (std::size_t k = 0; k < count; ++k) {
        if (k + kPrefetchAhead < count) __builtin_prefetch(table + rows[k + kPrefetchAhead]);
        const Row& r = table[static_cast<std::size_t>(rows[k])];
        out.classes[k] = r.cls;
        out.multiplicities[k] = r.multiplicity;
        out.weights[k] = r.weight;
        N += static_cast<std::size_t>(r.multiplicity);
        W += r.weight;
        for (std::size_t c = 0; c < kClasses; ++c) {
            const bool in_class = r.cls == static_cast<std::int32_t>(c);
            sums[c] += in_class ? r.weight : 0.0;
            counts[c] += in_class ? r.multiplicity : 0;
        }
    }
    for (std::size_t c = 0; c < kClasses; ++c) {
        out.class_counts[c] = counts[c];
        out.class_weights[c] = sums[c];
    }
    node_samples = N;
    node_weight = W;
}

}  // namespace

TreeGrower::TreeGrower(const DecisionTreeClassification& tree, const std::vector<double>& X,
                       std::size_t n, std::size_t m, const std::vector<std::int32_t>& classes,
                       const std::int32_t* weights, std::int32_t K, const BinnedColumns* binned,
                       const double* sample_weights, double min_weight_leaf)
    : tree_(tree),
      X_(X),
      n_(n),
      m_(m),
      classes_(classes),
      weights_(weights),
      K_(K),
      binned_(tree.random_splits_ ? nullptr : binned),
      sample_weights_(sample_weights),
      min_weight_leaf_(min_weight_leaf) {
    if (tree.random_seed_ >= 0) seeded_.seed(static_cast<std::uint32_t>(tree.random_seed_));
    if (sample_weights_ != nullptr) {
        weighted_rows_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            weighted_rows_[i] = {sample_weights_[i], classes_[i],
                                 weights_ != nullptr ? weights_[i] : 1};
        }
    }
}

ValueRange TreeGrower::gather(std::int32_t feature, const std::vector<int>& indices,
                              double* out) const {
    const double* column = X_.data() + static_cast<std::size_t>(feature) * n_;
    ValueRange range;
    const std::size_t count = indices.size();
    for (std::size_t k = 0; k < count; ++k) {
        // The rows of a deep node lie far apart in the column: asking for them well ahead
        // overlaps the cache misses.
        if (k + kPrefetchAhead < count) __builtin_prefetch(column + indices[k + kPrefetchAhead]);
        const double x = column[indices[k]];
        out[k] = x;
        range.add(x);
    }
    return range;
}

std::vector<TreeNode> TreeGrower::grow(std::vector<int> indices) {
    std::vector<TreeNode> nodes;
    std::vector<Pending> stack;
    std::vector<std::int32_t> by_size;  // splits whose node held no NaN of their feature
    stack.push_back({std::move(indices), 0, -1, false});
    std::vector<std::int32_t> node_classes;
    std::vector<std::int32_t> node_weights;
    std::vector<std::int32_t> counts;
    std::vector<double> node_sample_weights;  // a weighted fit's
    std::vector<double> weight_counts;
    while (!stack.empty()) {
        check_interrupt();
        Pending p = std::move(stack.back());
        stack.pop_back();
        const auto i = static_cast<std::int32_t>(nodes.size());
        nodes.emplace_back();
        if (p.parent >= 0) {
            TreeNode& parent = nodes[static_cast<std::size_t>(p.parent)];
            (p.is_left ? parent.left : parent.right) = i;
        }
        TreeNode& node = nodes.back();
        const std::size_t count = p.indices.size();
        // The classes and multiplicities of the node's entries, and its class counts, in
        // one pass over its rows.
        node_classes.resize(count);
        counts.assign(static_cast<std::size_t>(K_), 0);
        std::size_t N = count;
        // Plain pointers: the stores below cannot then be taken to move the vectors' storage.
        const int* const rows = p.indices.data();
        const std::int32_t* const all_classes = classes_.data();
        std::int32_t* const out_classes = node_classes.data();
        std::int32_t* const class_counts = counts.data();
        const std::int32_t K = K_;
        double W = 0.0;
        if (sample_weights_ != nullptr) {
            // A weighted fit's rows in one table: one fetch per row for its class,
            // multiplicity and weight.
            node_weights.resize(count);
            node_sample_weights.resize(count);
            weight_counts.assign(static_cast<std::size_t>(K_), 0.0);
            N = 0;
            const WeightedEntries out{out_classes, node_weights.data(), node_sample_weights.data(),
                                      class_counts, weight_counts.data()};
            if (K == 2) {
                gather_weighted<2>(weighted_rows_.data(), rows, count, K, out, N, W);
            } else if (K == 3) {
                gather_weighted<3>(weighted_rows_.data(), rows, count, K, out, N, W);
            } else {
                gather_weighted<0>(weighted_rows_.data(), rows, count, K, out, N, W);
            }
        } else if (weights_ != nullptr) {
            node_weights.resize(count);
            N = 0;
            std::int32_t* const out_weights = node_weights.data();
            for (std::size_t k = 0; k < count; ++k) {
                const auto row = static_cast<std::size_t>(rows[k]);
                const std::int32_t c = all_classes[row];
                const std::int32_t w = weights_[row];
                out_classes[k] = c;
                out_weights[k] = w;
                N += static_cast<std::size_t>(w);
                if (c >= 0 && c < K) class_counts[static_cast<std::size_t>(c)] += w;
            }
        } else {
            for (std::size_t k = 0; k < count; ++k) {
                const std::int32_t c = all_classes[static_cast<std::size_t>(rows[k])];
                out_classes[k] = c;
                if (c >= 0 && c < K) ++class_counts[static_cast<std::size_t>(c)];
            }
        }
        const std::int32_t* weights = weights_ != nullptr ? node_weights.data() : nullptr;
        node.n_samples = static_cast<std::int32_t>(N);
        node.n_rows = static_cast<std::int32_t>(count);
        if (sample_weights_ != nullptr) {
            node.impurity =
                impurity(weight_counts.data(), K_, W, tree_.criterion_, "Unknown criterion");
        } else {
            node.impurity = impurity(counts.data(), K_, static_cast<double>(N), tree_.criterion_,
                                     "Unknown criterion");
            W = static_cast<double>(N);
        }
        node.weighted_n_samples = W;
        const bool weighted = sample_weights_ != nullptr;
        const auto leaf = [&](bool counted) {
            if (weighted) {
                make_leaf(node, weight_counts, W, counted);
            } else {
                make_leaf(node, counts, static_cast<double>(N), counted);
            }
        };

        const bool pure = tree_.leaf_when_pure_ &&
                          std::count_if(counts.begin(), counts.end(),
                                        [](std::int32_t c) { return c > 0; }) <= tree_.outputs_;
        if (pure || p.depth >= tree_.max_depth_ || below(N, tree_.min_samples_split_) ||
            below(N, tree_.min_samples_leaf_) || W < min_weight_leaf_) {
            leaf(true);
            continue;
        }
        if (leaf_count_ >= tree_.max_leaf_nodes_) {
            leaf(false);
            continue;
        }
        std::size_t quota = 0;
        const std::vector<std::int32_t> features = candidate_features(quota);
        // A random splitter's threshold of each candidate, as a fraction of the range of its
        // values at the node: drawn here, in list order, so that the parallel search repeats.
        std::vector<double> positions;
        if (tree_.random_splits_) {
            std::uniform_real_distribution<double> uniform(0.0, 1.0);
            positions.resize(features.size());
            for (double& u : positions) u = uniform(engine());
        }
        const bool all_counted = std::accumulate(counts.begin(), counts.end(), std::size_t{0}) == N;
        const NodeEntries entries{p.indices,
                                  node_classes.data(),
                                  weights,
                                  counts.data(),
                                  N,
                                  node.impurity,
                                  all_counted,
                                  positions.data(),
                                  weighted ? node_sample_weights.data() : nullptr,
                                  W};
        SplitChoice best = best_split(entries, features, quota);
        if (best.position < 0) {
            leaf(true);
            continue;
        }
        node.is_leaf = false;
        node.feature = features[static_cast<std::size_t>(best.position)];
        node.threshold = best.split.threshold;
        Pending left{{}, p.depth + 1, i, true};
        Pending right{{}, p.depth + 1, i, false};
        node.missing_left = best.binned && best.code_split.missing_left;
        if (!best.missing_seen) by_size.push_back(i);
        if (best.binned) {
            partition_codes(best.codes.data(), p.indices, best.code_split, left.indices,
                            right.indices);
            if (best.codes.capacity() > scratch_.codes.capacity()) scratch_.codes.swap(best.codes);
        } else {
            partition(best.values.data(), p.indices, best.split, left.indices, right.indices);
        }
        // The winner's buffer serves the next node's searches.
        if (best.values.capacity() > scratch_.values.capacity()) scratch_.values.swap(best.values);
        // Right pushed first so that the left subtree is grown first.
        stack.push_back(std::move(right));
        stack.push_back(std::move(left));
    }
    // Where the training samples showed no NaN, prediction sends NaN to the child more of
    // them (by weight) reached.
    for (const std::int32_t k : by_size) {
        TreeNode& split = nodes[static_cast<std::size_t>(k)];
        split.missing_left = nodes[static_cast<std::size_t>(split.left)].weighted_n_samples >
                             nodes[static_cast<std::size_t>(split.right)].weighted_n_samples;
    }
    return nodes;
}

template <typename Count>
void TreeGrower::make_leaf(TreeNode& node, const std::vector<Count>& counts, double N,
                           bool counted) {
    node.is_leaf = true;
    if (counted) ++leaf_count_;
    node.predicted_class =
        static_cast<std::int32_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    const double inv = 1.0 / N;
    node.class_probabilities.resize(counts.size());
    for (std::size_t k = 0; k < counts.size(); ++k) {
        node.class_probabilities[k] = static_cast<double>(counts[k]) * inv;
    }
    if (std::is_floating_point<Count>::value) {
        node.weight_counts.assign(counts.begin(), counts.end());
    }
}

std::mt19937& TreeGrower::engine() {
    // Reading the random device costs tens of microseconds, more than searching a small
    // node; one engine per thread, seeded from the device, keeps the draws uniform and
    // unpredictable at a fraction of the cost.
    // A seeded tree draws from its own engine: nodes are grown one after the other in a
    // fixed order, so the draws repeat from run to run.
    thread_local std::mt19937 unseeded(std::random_device("default")());
    return tree_.random_seed_ >= 0 ? seeded_ : unseeded;
}

std::vector<std::int32_t> TreeGrower::candidate_features(std::size_t& quota) {
    std::vector<std::int32_t> features(m_);
    std::iota(features.begin(), features.end(), 0);
    quota = m_;
    const std::int32_t k = tree_.max_features_;
    if (k > 0 && static_cast<std::size_t>(k) < m_) {
        std::shuffle(features.begin(), features.end(), engine());
        quota = static_cast<std::size_t>(k);
        if (!tree_.draw_past_constants_) features.resize(quota);
    }
    return features;
}

void TreeGrower::search_range(const NodeEntries& node, const std::vector<std::int32_t>& features,
                              std::size_t first, std::size_t last, SearchScratch& scratch,
                              SplitChoice& choice) const {
    const std::size_t count = node.indices.size();
    for (std::size_t j = first; j < last; ++j) {
        // A node whose values of the feature all lie in one bin is searched on its values,
        // so that samples a sorted search would tell apart are still told apart.
        if (binned_ != nullptr && search_binned(node, features[j], j, scratch, choice)) continue;
        scratch.values.resize(count);
        NodeColumn column;
        column.values = scratch.values.data();
        column.classes = node.classes;
        column.weights = node.weights;
        column.count = count;
        column.N = node.N;
        column.class_totals = node.class_counts;
        column.sample_weights = node.sample_weights;
        column.range = gather(features[j], node.indices, scratch.values.data());
        if (!(column.range.lo < column.range.hi)) continue;  // constant (or no value)
        ++choice.searched;
        FeatureSplit split;
        if (tree_.random_splits_) {
            split = random_split(column, node.positions[j], K_, tree_.criterion_);
        } else if (node.sample_weights != nullptr) {
            split = search_feature(column, tree_.max_bins_, K_, tree_.criterion_,
                                   scratch.weighted_histogram);
        } else {
            split =
                search_feature(column, tree_.max_bins_, K_, tree_.criterion_, scratch.histogram);
        }
        // A split must send samples both ways: one that keeps every sample on one side
        // would only repeat the node one level deeper.
        if (!split.divides) continue;
        if (!(node.impurity - split.impurity >= tree_.min_impurity_decrease_)) continue;
        const double to_beat = choice.position >= 0 ? choice.split.impurity : DBL_MAX;
        if (!(split.impurity < to_beat)) continue;
        // Counting the sides only for a candidate that would win saves a pass per feature.
        const std::size_t nL = count_left(column, split);
        const std::size_t nR = node.N - nL;
        if (nL == 0 || nR == 0) continue;
        if (below(nL, tree_.min_samples_leaf_) || below(nR, tree_.min_samples_leaf_)) continue;
        if (min_weight_leaf_ > 0.0) {
            const double wL = weight_left(column, split);
            if (wL < min_weight_leaf_ || node.W - wL < min_weight_leaf_) continue;
        }
        choice.position = static_cast<std::int32_t>(j);
        choice.split = split;
        choice.binned = false;
        choice.missing_seen = column.range.has_nan;  // NaN went right
        std::swap(choice.values, scratch.values);
    }
}

bool TreeGrower::search_binned(const NodeEntries& node, std::int32_t feature, std::size_t j,
                               SearchScratch& scratch, SplitChoice& choice) const {
    const auto f = static_cast<std::size_t>(feature);
    const std::size_t count = node.indices.size();
    const std::uint8_t* const column = binned_->column(f);
    scratch.codes.resize(count);
    std::uint8_t* const codes = scratch.codes.data();
    // Byte stores may alias anything: the row list is read through a pointer of its own, so
    // that the vector's storage is not read again after every store.
    const int* const rows = node.indices.data();
    std::uint8_t lo = 255;
    std::uint8_t hi = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t code = column[rows[k]];
        codes[k] = code;
        lo = std::min(lo, code);
        hi = std::max(hi, code);
    }
    if (count == 0) return true;
    const std::int32_t value_bins = binned_->bins(f);
    const bool nan_here = hi == value_bins;  // NaN's code follows every value's
    if (lo == hi) {
        // All NaN, or one bin: constant when bins are values.
        return nan_here || binned_->exact[f] != 0;
    }
    ++choice.searched;
    NodeCodes at;
    at.codes = codes;
    at.classes = node.classes;
    at.weights = node.weights;
    at.count = count;
    at.N = node.N;
    at.class_totals = node.class_counts;
    at.bins = value_bins + (nan_here ? 1 : 0);
    at.sample_weights = node.sample_weights;
    const auto search = [&](const NodeCodes& codes_at) {
        return node.sample_weights != nullptr
                   ? search_codes(codes_at, K_, tree_.criterion_, scratch.weighted_histogram)
                   : search_codes(codes_at, K_, tree_.criterion_, scratch.histogram);
    };
    // NaN's bin comes last: every boundary sends NaN right, and the last one sends NaN alone.
    CandidateImpurity best = search(at);
    CodeSplit split{best.bin_index, nan_here ? value_bins : 256, false};
    if (nan_here) {
        // With NaN's bin first instead, every boundary sends NaN left; kept only when
        // strictly better.
        scratch.shifted.resize(count);
        for (std::size_t k = 0; k < count; ++k) {
            scratch.shifted[k] = static_cast<std::uint8_t>(
                codes[k] == value_bins ? 0 : static_cast<std::int32_t>(codes[k]) + 1);
        }
        NodeCodes shifted = at;
        shifted.codes = scratch.shifted.data();
        const CandidateImpurity left = search(shifted);
        if (left.bin_index >= 0 && (best.bin_index < 0 || left.impurity < best.impurity)) {
            best = left;
            split = {left.bin_index - 1, value_bins, true};
        }
    }
    if (best.bin_index < 0) return true;
    if (!(node.impurity - best.impurity >= tree_.min_impurity_decrease_)) return true;
    const double to_beat = choice.position >= 0 ? choice.split.impurity : DBL_MAX;
    if (!(best.impurity < to_beat)) return true;
    // The scan only scores boundaries with counted samples on both sides: when every sample
    // is counted and any leaf size is allowed, counting the sides again would change nothing.
    if (!node.all_counted || tree_.min_samples_leaf_ > 1) {
        const std::size_t nL = count_codes_left(at, split);
        const std::size_t nR = node.N - nL;
        if (nL == 0 || nR == 0) return true;
        if (below(nL, tree_.min_samples_leaf_) || below(nR, tree_.min_samples_leaf_)) return true;
    }
    if (min_weight_leaf_ > 0.0) {
        const double wL = weight_codes_left(at, split);
        if (wL < min_weight_leaf_ || node.W - wL < min_weight_leaf_) return true;
    }
    const std::vector<double>& cuts = binned_->cuts[f];
    const auto b = static_cast<std::size_t>(split.bin);
    choice.position = static_cast<std::int32_t>(j);
    // No value left: below every value; every value left: above every value.
    choice.split.threshold = split.bin < 0     ? -std::numeric_limits<double>::infinity()
                             : b < cuts.size() ? cuts[b]
                                               : std::numeric_limits<double>::infinity();
    choice.split.impurity = best.impurity;
    choice.split.divides = true;
    choice.code_split = split;
    choice.binned = true;
    choice.missing_seen = nan_here;
    std::swap(choice.codes, scratch.codes);
    return true;
}

TreeGrower::SplitChoice TreeGrower::best_split(const NodeEntries& node,
                                               const std::vector<std::int32_t>& features,
                                               std::size_t quota) {
    // Candidates are searched in rounds along the list: each round takes as many as are
    // still missing from the quota, so the features searched are the first quota
    // non-constant ones in list order (or all), however the rounds fall. A later round's
    // winner replaces the choice only when strictly better: the first in list order wins
    // ties.
    SplitChoice choice;
    std::size_t next = 0;
    std::size_t missing = quota;
    while (missing > 0 && next < features.size()) {
        const std::size_t last = std::min(features.size(), next + missing);
        SplitChoice round = search_candidates(node, features, next, last);
        missing -= std::min(missing, round.searched);
        next = last;
        const bool round_wins =
            round.position >= 0 &&
            (choice.position < 0 || round.split.impurity < choice.split.impurity);
        if (round_wins) choice = std::move(round);
    }
    return choice;
}

TreeGrower::SplitChoice TreeGrower::search_candidates(const NodeEntries& node,
                                                      const std::vector<std::int32_t>& features,
                                                      std::size_t first, std::size_t last) {
    // The winner is the accepted candidate of least impurity, the first in list order among
    // equals: each range keeps its own, and a later range's replaces an earlier one's only
    // when strictly smaller.
    if (node.indices.size() * (last - first) < kParallelNodeWork) {
        SplitChoice choice;
        search_range(node, features, first, last, scratch_, choice);
        return choice;
    }
    return parallel_reduce(
        first, last, 1, SplitChoice{},
        [&](std::size_t lo, std::size_t hi, SplitChoice choice) {
            SearchScratch scratch;
            search_range(node, features, lo, hi, scratch, choice);
            return choice;
        },
        [](SplitChoice lower, SplitChoice upper) {
            const bool upper_wins =
                upper.position >= 0 &&
                (lower.position < 0 || upper.split.impurity < lower.split.impurity);
            const std::size_t searched = lower.searched + upper.searched;
            SplitChoice joined = upper_wins ? std::move(upper) : std::move(lower);
            joined.searched = searched;
            return joined;
        });
}

}  // namespace tessark
