// DecisionTreeClassification and RandomForestClassification, with the Criterion and
// SplitAlgorithm enumerations. A tree's state is its pre-order node list, one flat array per
// node field; a forest's state is the list of its trees' states.
#include <cmath>
#include <stdexcept>
#include <string>

#include "binding_common/decision_tree.hpp"
#include "binding_common/random_forest.hpp"
#include "package_module/native_call.hpp"
#include "package_module/registry.hpp"
#include "package_module/state.hpp"
#include "package_module/tree_columns.hpp"
#include "package_module/tree_links.hpp"
#include "tree/cost_complexity.hpp"

namespace tessark {

namespace py = pybind11;
// Converts a tree to and from a dict of parallel arrays, where entry k of each per-node array
// belongs to node k and per-class tables take K consecutive entries per node. A new node field has
// to be added to both get and set, with a fallback in set if older states are still to load.
template <>
struct StateAccess<DecisionTreeClassification> {
    // Rounding of K fractions that each count samples of one leaf.
    static constexpr double kFractionsSumTolerance = 1e-9;

    // An unfitted tree writes nothing but the fitted flag, which is also all that set reads before
    // it clears a tree.
    static py::dict get(const DecisionTreeClassification& est) {
        py::dict state;
        const std::vector<TreeNode>& nodes = est.nodes_;
        state["fitted"] = !nodes.empty();
        if (nodes.empty()) return state;
        const auto K = static_cast<std::size_t>(est.n_classes_);
        std::vector<std::int64_t> feature, left, right, is_leaf, predicted, n_samples, n_rows,
            missing;
        std::vector<double> threshold, impurity, weighted;
        // Flat row-major table: class c of node k sits at k * K + c, so with K = 3 node 2 owns
        // entries 6, 7 and 8.
        std::vector<double> probabilities(nodes.size() * K, 0.0);
        // Left empty for an unweighted tree, which spares a second table of K values per node; the
        // key is then left out of the state as well.
        std::vector<double> weight_counts(est.weighted_ ? nodes.size() * K : 0, 0.0);
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            const TreeNode& node = nodes[k];
            feature.push_back(node.feature);
            threshold.push_back(node.threshold);
            left.push_back(node.left);
            right.push_back(node.right);
            is_leaf.push_back(node.is_leaf ? 1 : 0);
            predicted.push_back(node.predicted_class);
            n_samples.push_back(node.n_samples);
            n_rows.push_back(node.n_rows);
            missing.push_back(node.missing_left ? 1 : 0);
            impurity.push_back(node.impurity);
            weighted.push_back(node.weighted_n_samples);
            // The double bound copies at most K values and leaves zeros where a node holds fewer.
            // A split node without stored fractions therefore writes a row of zeros, which keeps
            // later rows at their place.
            for (std::size_t c = 0; c < node.class_probabilities.size() && c < K; ++c) {
                probabilities[k * K + c] = node.class_probabilities[c];
            }
            if (est.weighted_) {
                for (std::size_t c = 0; c < node.weight_counts.size() && c < K; ++c) {
                    weight_counts[k * K + c] = node.weight_counts[c];
                }
            }
        }
        state["n_classes"] = est.n_classes_;
        state["n_features"] = est.n_features_;
        state["leaf_count"] = est.leaf_count_;
        state["feature"] = package_module::int_array(feature);
        state["threshold"] = package_module::float_array(threshold);
        state["left"] = package_module::int_array(left);
        state["right"] = package_module::int_array(right);
        state["is_leaf"] = package_module::int_array(is_leaf);
        state["predicted_class"] = package_module::int_array(predicted);
        state["n_samples"] = package_module::int_array(n_samples);
        state["n_rows"] = package_module::int_array(n_rows);
        state["missing_left"] = package_module::int_array(missing);
        state["impurity"] = package_module::float_array(impurity);
        state["class_probabilities"] = package_module::float_array(probabilities);
        state["weighted_n_samples"] = package_module::float_array(weighted);
        state["weighted"] = est.weighted_;
        // The presence of this key matters to set: without it a weighted tree is restored with no
        // per-class weights in its leaves.
        if (est.weighted_) state["weight_counts"] = package_module::float_array(weight_counts);
        return state;
    }

    // Checks the whole state while building nodes in locals, and touches est only in the unfitted
    // branch or in the final adopt. A state refused on the way therefore leaves est as it was.
    static void set(DecisionTreeClassification& est, const py::handle& state) {
        const package_module::StateReader in(state, "DecisionTreeClassification");
        // Clears the routing table and its depth together with the nodes, so that no route of an
        // earlier fit outlives the nodes it was made from.
        if (!in.fitted()) {
            est.nodes_.clear();
            est.route_.clear();
            est.route_depth_ = 0;
            est.leaf_count_ = 0;
            est.n_features_ = 0;
            est.n_classes_ = 0;
            return;
        }
        const auto K = in.count("n_classes", 1);
        const auto m = in.count("n_features", 0);
        const auto leaf_count = in.count("leaf_count", 0);
        // The length of threshold defines the number of nodes. The other per-node arrays are then
        // read against this count, so the arrays can be indexed by the same k below.
        const std::vector<double> threshold = in.comparable("threshold");
        const std::size_t count = threshold.size();
        // An empty node list is how get recognises an unfitted tree, so a state that claims to be
        // fitted must bring at least a root.
        if (count == 0 || count > static_cast<std::size_t>(package_module::kMaxCount)) {
            in.fail("a fitted tree needs between 1 and 2147483647 nodes");
        }
        const std::vector<std::int64_t> feature = in.ints("feature", count);
        const std::vector<std::int64_t> left = in.ints("left", count);
        const std::vector<std::int64_t> right = in.ints("right", count);
        const std::vector<std::int64_t> is_leaf = in.ints("is_leaf", count);
        const std::vector<std::int64_t> predicted = in.ints("predicted_class", count);
        const std::vector<std::int64_t> n_samples = in.ints("n_samples", count);
        const std::vector<double> impurity = in.floats("impurity", count);
        // States written before splits learned where NaN goes send it right everywhere.
        const bool is_dict = py::isinstance<py::dict>(state);
        // The type test comes first, so the cast is reached only for a dict. For another kind of
        // state object the optional arrays take their fallbacks.
        const bool with_missing = is_dict && state.cast<py::dict>().contains("missing_left");
        // ... and without distinct row counts, count every sample as a row.
        const std::vector<std::int64_t> n_rows =
            is_dict && state.cast<py::dict>().contains("n_rows") ? in.ints("n_rows", count)
                                                                 : n_samples;
        const std::vector<std::int64_t> missing =
            with_missing ? in.ints("missing_left", count) : std::vector<std::int64_t>(count, 0);
        // ... and states of trees grown before weights have their sample counts as weights.
        const bool with_weights = is_dict && state.cast<py::dict>().contains("weighted_n_samples");
        // In the fallback each sample weighs 1: a node with n_samples 7 gets a weight of 7.0.
        const std::vector<double> weighted_n =
            with_weights ? in.floats("weighted_n_samples", count)
                         : std::vector<double>(n_samples.begin(), n_samples.end());
        // The flag is read only when weight sums are present; a state without them is restored as
        // an unweighted tree.
        const bool weighted = with_weights && in.flag("weighted");
        // The cast to dict needs no type test of its own, because weighted can be true only when
        // with_weights, and so is_dict, was true. An empty vector means that there are no class
        // weights to hand to the leaves.
        const std::vector<double> weight_counts =
            weighted && state.cast<py::dict>().contains("weight_counts")
                ? in.floats("weight_counts", count * static_cast<std::size_t>(K))
                : std::vector<double>();
        const auto KK = static_cast<std::size_t>(K);
        // Holds K fractions for split nodes too, although only the rows of leaves are copied and
        // summed below.
        const std::vector<double> probabilities = in.fractions("class_probabilities", count * KK);

        // Routing follows the node links for as many steps as the tree is deep: only a tree
        // whose every split has its left child right after it and its right child further
        // on, and whose every other node has exactly one parent, routes every sample to a leaf.
        std::vector<std::uint8_t> parents(count, 0);
        const package_module::SavedLinks links{feature, left, right, missing};
        std::int64_t leaves = 0;
        std::vector<TreeNode> nodes(count);
        // One pass builds and checks each node. A leaf leaves the loop body early through
        // continue, so its saved feature and child links are neither checked nor copied; whatever
        // get wrote there has no effect.
        for (std::size_t k = 0; k < count; ++k) {
            TreeNode& node = nodes[k];
            if (is_leaf[k] != 0 && is_leaf[k] != 1) in.fail("'is_leaf' must hold 0 or 1");
            // Tested on the 64-bit value, before narrowing. A saved 4294967301 would otherwise
            // wrap to 5 in 32 bits and look like a valid count.
            if (n_samples[k] < 0 || n_samples[k] > package_module::kMaxCount)
                in.fail("bad 'n_samples'");
            node.is_leaf = is_leaf[k] == 1;
            node.threshold = threshold[k];
            node.n_samples = static_cast<std::int32_t>(n_samples[k]);
            // Rows are distinct while samples may repeat them, so a node of 10 draws can have 6
            // rows but not 11. The bound by n_samples, already checked, also makes the cast to 32
            // bits lossless.
            if (n_rows[k] < 0 || n_rows[k] > n_samples[k]) in.fail("bad 'n_rows'");
            node.n_rows = static_cast<std::int32_t>(n_rows[k]);
            node.impurity = impurity[k];
            // Written as a negated condition so that NaN is refused too: NaN >= 0.0 is false,
            // whereas a plain test for weighted_n[k] < 0.0 would let it through.
            if (!(weighted_n[k] >= 0.0 && std::isfinite(weighted_n[k]))) {
                in.fail("bad 'weighted_n_samples'");
            }
            node.weighted_n_samples = weighted_n[k];
            // Keeps the class inside [0, K), the range of the per-class tables: with K = 3 the
            // values 0, 1 and 2 pass.
            if (predicted[k] < 0 || predicted[k] >= K) in.fail("bad 'predicted_class'");
            node.predicted_class = static_cast<std::int32_t>(predicted[k]);
            if (node.is_leaf) {
                // Cuts the node's row out of the flat table: with K = 3, leaf k = 2 takes the
                // half-open range from 6 to 9.
                node.class_probabilities.assign(probabilities.begin() + k * KK,
                                                probabilities.begin() + (k + 1) * KK);
                // Emptiness stands for both an unweighted tree and a weighted state without this
                // table; slicing an empty vector would run past its end.
                if (!weight_counts.empty()) {
                    node.weight_counts.assign(weight_counts.begin() + k * KK,
                                              weight_counts.begin() + (k + 1) * KK);
                }
                // A leaf's fractions share its samples out among the classes.
                double total = 0.0;
                for (const double p : node.class_probabilities) total += p;
                // Three fractions of 1/3 pass despite rounding. Fractions 0.5 and 0.4 sum to 0.9
                // and are refused, as is a row of zeros, the filler that get writes for missing
                // fractions.
                if (std::abs(total - 1.0) > kFractionsSumTolerance) {
                    in.fail("the class fractions of leaf " + std::to_string(k) +
                            " do not sum to 1");
                }
                ++leaves;
                continue;
            }
            // Reached by split nodes only. The same parents vector goes into each call and gathers
            // what the splits say about their children across the loop.
            package_module::read_split_links(in, links, k, m, parents, node);
        }
        // Must wait until the loop is over: a node's parent link is recorded when its parent is
        // read, so the tally is complete only after the last split.
        package_module::require_single_parents(in, parents);
        // The saved count is compared with the leaves counted here, so the number handed to adopt
        // agrees with the nodes.
        if (leaves != leaf_count) in.fail("'leaf_count' does not match the leaves of the tree");
        // The first change to est for a fitted state. Nodes are moved in, so the local vector must
        // not be used after this.
        est.adopt(std::move(nodes), leaf_count, m, K, weighted);
    }
};

// Nests one tree state per tree and leaves the checks within a tree to the tree's own StateAccess,
// which has to be specialized before it is used here. The forest adds what concerns the trees
// together: at least one tree, and one feature count for all.
template <>
struct StateAccess<RandomForestClassification> {
    using Tree = DecisionTreeClassification;

    static py::dict get(const RandomForestClassification& est) {
        py::dict state;
        // Both flags are written before the early return, because set asks for initialized in
        // unfitted states as well.
        state["fitted"] = est.fitted_;
        state["initialized"] = est.initialized_;
        if (!est.fitted_) return state;
        py::list trees;
        // Each tree is written out in full, even one that is shared with another forest. Restoring
        // creates new tree objects, so such sharing does not survive a round trip.
        for (const auto& tree : est.trees_) trees.append(StateAccess<Tree>::get(*tree));
        state["n_features"] = est.n_features_;
        state["trees"] = trees;
        return state;
    }

    // The state holds no hyperparameters of the forest: est must already be constructed with them,
    // since the restored trees take theirs from est. As with the tree, est is changed only after
    // the last check.
    static void set(RandomForestClassification& est, const py::handle& state) {
        const package_module::StateReader in(state, "RandomForestClassification");
        const bool fitted = in.fitted();
        const bool initialized = in.flag("initialized");
        std::vector<std::shared_ptr<Tree>> trees;
        std::int32_t m = 0;
        if (fitted) {
            m = in.count("n_features", 0);
            for (const py::handle item : in.list("trees")) {
                // The nine arguments are est's own settings in the order of the tree's
                // constructor, where several could be swapped without a compile error.
                auto tree = std::make_shared<Tree>(
                    est.max_depth_, est.min_samples_split_, est.max_bins_, est.tree_mode_,
                    est.tree_split_mode_, est.min_samples_leaf_, est.max_leaf_nodes_,
                    est.min_impurity_decrease_, est.max_features_);
                // An unfitted tree state is acceptable to this call and leaves the tree without
                // nodes. That is why the condition after it also tests for empty nodes and not
                // just for the feature count.
                StateAccess<Tree>::set(*tree, item);
                // Every tree routes the forest's rows: it must read exactly m features.
                if (tree->nodes().empty() || tree->n_features() != m) {
                    in.fail("every tree must be fitted on 'n_features' features");
                }
                trees.push_back(std::move(tree));
            }
            // Also catches an empty list of trees, over which the loop above does nothing. A
            // forest with no trees would have nothing to average.
            if (trees.empty()) in.fail("a fitted forest needs at least one tree");
        }
        // Reached with an empty list and m = 0 when the state is unfitted, so the same lines also
        // clear a forest that was fitted before.
        est.trees_ = std::move(trees);
        est.n_features_ = m;
        est.fitted_ = fitted;
        // A fitted forest counts as initialized whatever its saved flag says: fitted true with
        // initialized false restores as true for both.
        est.initialized_ = initialized || fitted;
    }
};

namespace package_module {
namespace {

template <typename T>
void seed_setter(T& est, std::int64_t seed) {
    // The guard comes before the change here and in the setters below: if it throws, the setting
    // keeps its old value. It is keyed by the object's address, so it must be given the object
    // itself and not a copy.
    require_idle(&est);
    est.set_random_seed(seed);
}

// The package's forest predicts by soft vote: the index of each sample's largest mean class
// fraction, found natively so that no table of probabilities is built for it.
py::array_t<std::int64_t> forest_mean_class(const RandomForestClassification& est,
                                            const binding_common::InputArray& X) {
    // x owns what its view refers to, so it has to outlive the call that reads through x.view().
    const binding_common::InputMatrix x(X, "predict: X must be a 2-dimensional array");
    // The lambda works on C++ data and returns a plain vector. The NumPy array is created after
    // read is done, because making Python objects requires holding the interpreter lock; the other
    // read calls in this file keep to the same split.
    const std::vector<std::int64_t> classes =
        ReleasedCall::read(&est, [&] { return est.predict_mean_class(x.view()); });
    return int_array(classes);
}

// Leaf index of every sample.
py::array_t<std::int64_t> tree_apply(const DecisionTreeClassification& est,
                                     const binding_common::InputArray& X) {
    // The message names the method, so a caller with a 1-dimensional X learns which call refused
    // it.
    const binding_common::InputMatrix x(X, "apply: X must be a 2-dimensional array");
    const std::vector<std::int64_t> leaves =
        ReleasedCall::read(&est, [&] { return est.apply(x.view()); });
    return int_array(leaves);
}

// The nodes on every sample's path, as the (indptr, indices) of a sparse row matrix.
py::tuple tree_decision_path(const DecisionTreeClassification& est,
                             const binding_common::InputArray& X) {
    const binding_common::InputMatrix x(X, "decision_path: X must be a 2-dimensional array");
    // Sparse row layout: the nodes of sample i are indices[indptr[i]] up to, but not including,
    // indices[indptr[i + 1]]. Two samples with paths of 2 and 3 nodes give indptr 0, 2, 5 and five
    // indices.
    std::vector<std::int64_t> indptr;
    std::vector<std::int64_t> indices;
    // Both vectors are filled through references, so they are declared outside the lambda and
    // turned into arrays only once the call has finished.
    ReleasedCall::read(&est, [&] { est.decision_paths(x.view(), indptr, indices); });
    return py::make_tuple(int_array(indptr), int_array(indices));
}

// The tree's node arrays in the layout scikit-learn's tree structure uses: leaves have
// children -1, feature -2 and threshold -2; value holds every node's class fractions.
// Copies, made once per call.
py::dict tree_node_arrays(const DecisionTreeClassification& est) {
    // The function reads through a reference to the tree's own nodes, so it first makes sure that
    // no fit is busy replacing them.
    require_not_fitting(&est);
    const std::vector<TreeNode>& nodes = est.nodes();
    if (nodes.empty()) throw std::invalid_argument("the tree is not fitted");
    // Two different markers: -1 says that there is no child, -2 that there is no split. A leaf
    // thus comes out as children -1 and -1, feature -2 and threshold -2.0.
    constexpr std::int64_t kLeaf = -1;
    constexpr std::int64_t kUndefined = -2;
    const std::size_t count = nodes.size();
    std::vector<std::int64_t> left(count), right(count), feature(count), n_samples(count),
        missing(count);
    std::vector<double> threshold(count), impurity(count), weighted(count);
    for (std::size_t k = 0; k < count; ++k) {
        const TreeNode& node = nodes[k];
        // The marker replaces whatever link the node object holds, so callers can tell a leaf by
        // its child alone.
        left[k] = node.is_leaf ? kLeaf : node.left;
        right[k] = node.is_leaf ? kLeaf : node.right;
        feature[k] = node.is_leaf ? kUndefined : node.feature;
        threshold[k] = node.is_leaf ? static_cast<double>(kUndefined) : node.threshold;
        impurity[k] = node.impurity;
        // Takes the distinct rows and not n_samples: a row that a bootstrap drew three times
        // counts once here, while its weight shows in weighted_n_node_samples.
        n_samples[k] = node.n_rows;
        // A leaf sends nothing on, so its entry is a fixed 0 whatever the node stores.
        missing[k] = node.is_leaf ? 0 : (node.missing_left ? 1 : 0);
        weighted[k] = node.weighted_n_samples;
    }
    const auto K = static_cast<py::ssize_t>(est.n_classes());
    // One flat vector of K fractions per node, for split nodes as well as leaves, which the
    // reshape below relies on.
    py::array_t<double> value = float_array(est.node_fractions());
    py::dict arrays;
    arrays["children_left"] = int_array(left);
    arrays["children_right"] = int_array(right);
    arrays["feature"] = int_array(feature);
    arrays["threshold"] = float_array(threshold);
    arrays["impurity"] = float_array(impurity);
    arrays["n_node_samples"] = int_array(n_samples);
    arrays["missing_go_to_left"] = int_array(missing);
    arrays["weighted_n_node_samples"] = float_array(weighted);
    // The middle axis is scikit-learn's output axis, fixed at length 1 here. A tree of 5 nodes and
    // 3 classes has 15 fractions in shape (5, 1, 3); reshape throws if the number of values does
    // not match.
    arrays["value"] = value.reshape({static_cast<py::ssize_t>(count), py::ssize_t{1}, K});
    arrays["max_depth"] = est.depth();
    arrays["n_classes"] = est.n_classes();
    arrays["n_features"] = est.n_features();
    return arrays;
}

// The package's search: a drawn constant feature does not use up a node's draw, and a node
// of one class is a leaf.
template <typename T>
void package_search_setter(T& est, bool on) {
    // One guard covers both switches, so they change together or not at all.
    require_idle(&est);
    est.set_draw_past_constants(on);
    est.set_leaf_when_pure(on);
}

// The package's split search over bins cut once per fit from the training values.
template <typename T>
void binned_search_setter(T& est, bool on) {
    require_idle(&est);
    est.set_binned_search(on);
}

// Several outputs grown as one on stacked copies of the rows (set_outputs of the tree).
template <typename T>
void outputs_setter(T& est, std::int32_t outputs) {
    require_idle(&est);
    est.set_outputs(outputs);
}

// The per-row weights of a weighted fit: None, or one finite, non-negative float64 per row.
std::vector<double> row_weights(const py::object& weights, const char* what) {
    // None becomes an empty vector. An array of length 0 gives the same result, so a caller that
    // must tell the two apart has to look at the Python object.
    if (weights.is_none()) return {};
    // Converts integers or float32 to float64 and copies a strided array into contiguous memory,
    // without which the walk from data() over size() values below would read the wrong elements.
    const auto array =
        weights.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
    // size() counts the entries over all axes, so without this test an (n, 2) array would be
    // flattened into 2n weights without notice.
    if (array.ndim() != 1)
        throw std::invalid_argument(std::string(what) + " must be 1-dimensional");
    // Copies the values, so the weights no longer depend on the NumPy array once this returns.
    return std::vector<double>(array.data(), array.data() + array.size());
}

// Tree t of a fitted forest, shared: the returned object refers to the forest's own tree
// and keeps the forest alive.
DecisionTreeClassification& forest_tree(const RandomForestClassification& est, std::size_t t) {
    // Hands out a reference and not a copy, so a change made through the returned tree, such as
    // pruning, is a change to the forest. The binding's reference_internal policy is what keeps
    // the forest alive behind it.
    require_not_fitting(&est);
    // t is unsigned, so one comparison covers the whole range: a forest of 10 trees accepts 0 to
    // 9. With no trees, any t is refused. Python sees an IndexError.
    if (t >= est.trees().size()) throw py::index_error("tree index out of range");
    return *est.trees()[t];
}

}  // namespace

// Binds the tree before the forest, so that its Python class is already known when the forest's
// tree method, which returns one, is registered.
void register_trees(py::module_& m) {
    using Policy = ReleasedCall;
    using Tree = DecisionTreeClassification;
    // The shared binding templates get ReleasedCall as their policy, the same class that the
    // lambdas below call directly, so both kinds of method go through the same guards.
    auto tree = binding_common::bind_decision_tree<Policy>(m);
    tree.def("predict_proba", &binding_common::predict_proba<Policy>,
             "Class fractions of each sample's leaf: (n, number of classes of the fit).")
        .def("set_random_seed", &seed_setter<Tree>, py::arg("seed"),
             "A seed in [0, 2**32) makes every later fit's feature subsets repeat; -1 draws "
             "them from the random device.");
    // The generic helpers are instantiated once for the tree here and once for the forest below; a
    // change to one of them reaches both classes.
    tree.def("set_package_search", &package_search_setter<Tree>, py::arg("on"),
             "True: a drawn feature constant over the node does not count against "
             "max_features (the draw goes on until max_features non-constant features were "
             "searched or every feature was tried), and a node of one class is a leaf.")
        .def("set_outputs", &outputs_setter<Tree>, py::arg("outputs"),
             "Number of outputs stacked in X's rows and y's classes: later fits take X as that "
             "many copies of the rows, copy j labelled with output j's classes moved past "
             "those of the outputs before it, and a node is pure at one class per output.")
        .def("set_binned_search", &binned_search_setter<Tree>, py::arg("on"),
             "True: with max_bins in [2, 256], fit cuts every feature into at most max_bins "
             "bins of about equal counts once, and every node splits between those bins.")
        .def(
            "set_random_splits",
            [](Tree& est, bool on) {
                require_idle(&est);
                est.set_random_splits(on);
            },
            py::arg("on"),
            "True: each candidate feature is split at a threshold drawn uniformly over its "
            "range at the node; the best of these splits wins.")
        .def(
            "prune",
            [](Tree& est, double alpha) { ReleasedCall::fit(&est, [&] { est.prune(alpha); }); },
            py::arg("alpha"),
            "Minimal cost-complexity pruning: the weakest links become leaves while their "
            "effective alpha is at most alpha.")
        .def(
            "pruning_path",
            [](const Tree& est) {
                // Pruning the tree for good is the job of prune, which goes through
                // ReleasedCall::fit because it changes the nodes. This method has a const tree and
                // goes through read.
                const std::vector<PruningStep> steps =
                    ReleasedCall::read(&est, [&] { return est.pruning_path(); });
                // Splits the steps into two arrays of equal length, where entry i of both belongs
                // to the same pruning step.
                std::vector<double> alphas, impurities;
                for (const PruningStep& step : steps) {
                    alphas.push_back(step.alpha);
                    impurities.push_back(step.impurity);
                }
                return py::make_tuple(float_array(alphas), float_array(impurities));
            },
            "(effective alphas, total leaf impurities) of every pruning step down to the "
            "root.")
        .def("apply", &tree_apply, py::arg("X"), "Index of the leaf each sample reaches.")
        .def("decision_path", &tree_decision_path, py::arg("X"),
             "(indptr, indices) of the sparse matrix of the nodes on each sample's path.")
        .def("node_arrays", &tree_node_arrays,
             "The node arrays in scikit-learn's tree layout, copied.")
        .def(
            "fit_weighted",
            [](Tree& est, const py::object& X, const binding_common::InputArray& y,
               const py::object& sample_weight) {
                // X, y and the weights are converted before the fit starts, so an argument that
                // fails to convert throws while the tree still has its earlier fit. The three
                // locals also outlive the lambda that reads them.
                const TreeColumns x = tree_columns(X);
                const std::vector<double> targets = binding_common::fit_targets(y, x.n);
                const std::vector<double> weights = row_weights(sample_weight, "sample_weight");
                ReleasedCall::fit(&est, [&] {
                    // Asks the Python argument and not weights.empty(), since an empty array gives
                    // an empty vector too and belongs on the weighted path. The test only compares
                    // a pointer with None.
                    if (sample_weight.is_none()) {
                        est.fit(x.values, targets, x.n, x.m);
                    } else {
                        est.fit_weighted(x.values, targets, x.n, x.m, weights);
                    }
                });
            },
            py::arg("X"), py::arg("y"), py::arg("sample_weight"),
            "fit with row i weighing sample_weight[i] (None: fit unweighted): impurities, "
            "class fractions and node weights are sums of weights; rows of weight 0 are left "
            "out. X may be dense (float64 or float32) or csr or csc.")
        .def(
            "set_min_weight_fraction_leaf",
            [](Tree& est, double fraction) {
                require_idle(&est);
                est.set_min_weight_fraction_leaf(fraction);
            },
            py::arg("fraction"),
            "Least fraction of the total weight in every leaf of later weighted fits.");
    // Saving and restoring go through StateAccess for this class, so its specialization has to
    // stand above this line.
    def_state<Tree>(tree);

    using Forest = RandomForestClassification;
    auto forest = binding_common::bind_random_forest<Policy>(m);
    forest
        .def("predict_proba", &binding_common::predict_proba<Policy>,
             "Mean class fractions of the trees: (n, largest class count of any tree).")
        .def("predict_mean_class", &forest_mean_class, py::arg("X"),
             "Index of the largest mean class fraction of the trees for each sample (the "
             "smallest index wins ties); ValueError when X holds NaN or infinity.")
        .def("set_random_seed", &seed_setter<Forest>, py::arg("seed"),
             "A seed in [0, 2**32) makes every later fit's bootstraps and feature subsets "
             "repeat; -1 keeps the constructor's random_seed for the bootstraps and draws "
             "the subsets from the random device.");
    forest
        .def("set_package_search", &package_search_setter<Forest>, py::arg("on"),
             "Handed to every tree fitted afterwards.")
        .def("set_outputs", &outputs_setter<Forest>, py::arg("outputs"),
             "Handed to every tree fitted afterwards; each tree's bootstrap is drawn from "
             "the rows of one copy, every copy of a row drawn as often as the row.")
        .def("set_binned_search", &binned_search_setter<Forest>, py::arg("on"),
             "Handed to every tree fitted afterwards; X is binned once per fit for all trees.")
        .def(
            "set_random_splits",
            [](Forest& est, bool on) {
                require_idle(&est);
                est.set_random_splits(on);
            },
            py::arg("on"),
            "Handed to every tree fitted afterwards: each candidate feature is split at a "
            "threshold drawn uniformly over its range at the node.")
        .def(
            "set_ccp_alpha",
            [](Forest& est, double alpha) {
                require_idle(&est);
                est.set_ccp_alpha(alpha);
            },
            py::arg("alpha"), "Every tree fitted afterwards is pruned with this alpha.")
        .def("split_tree_importances", idle_getter<Forest>(&Forest::split_tree_importances),
             "Mean importances of the trees that decreased the impurity.")
        .def(
            "set_sample_weights",
            [](Forest& est, const py::object& sample_weight, bool balanced_subsample) {
                // The guard runs before the weights are converted. None arrives as an empty
                // vector, which stands for an unweighted fit, so passing None also takes back
                // weights set earlier.
                require_idle(&est);
                est.set_sample_weights(row_weights(sample_weight, "sample_weight"),
                                       balanced_subsample);
            },
            py::arg("sample_weight"), py::arg("balanced_subsample") = false,
            "Row weights of later fits (None: unweighted): each tree grows on its bootstrap "
            "counts times the weights, with balanced_subsample times the balanced class "
            "weights of its own draws.")
        .def(
            "set_min_weight_fraction_leaf",
            [](Forest& est, double fraction) {
                require_idle(&est);
                est.set_min_weight_fraction_leaf(fraction);
            },
            py::arg("fraction"),
            "Least fraction of a tree's total weight in each of its leaves (weighted fits).")
        .def(
            "set_sampling",
            [](Forest& est, bool bootstrap, std::int64_t draws, bool out_of_bag) {
                // The three settings are replaced together; a caller who wants to change one has
                // to pass the other two again.
                require_idle(&est);
                est.set_sampling(bootstrap, draws, out_of_bag);
            },
            py::arg("bootstrap"), py::arg("draws"), py::arg("out_of_bag"),
            "How later fits sample each tree's rows: bootstrap draws (0: as many as rows), "
            "or every row once; out_of_bag forms the out-of-bag class fractions.")
        .def(
            "out_of_bag",
            [](const Forest& est) {
                // counts and fractions refer to the forest's own vectors, which a running fit
                // could rewrite, so the guard comes before they are taken.
                require_not_fitting(&est);
                const std::vector<std::int32_t>& counts = est.out_of_bag_counts();
                const std::vector<double>& fractions = est.out_of_bag_fractions();
                // Widens the 32-bit counts to the 64-bit vector that int_array is given elsewhere
                // in this file.
                const std::vector<std::int64_t> wide(counts.begin(), counts.end());
                return py::make_tuple(float_array(fractions), int_array(wide));
            },
            "(n * K mean class fractions of the trees that missed each row, the number of "
            "those trees per row) of the last fit with out_of_bag.")
        .def(
            "extend",
            [](Forest& est, const Forest& previous, const py::object& X,
               const binding_common::InputArray& y) {
                const TreeColumns x = tree_columns(X);
                const std::vector<double> targets = binding_common::first_values(y, x.n);
                // previous is only read: its trees are shared, never changed.
                require_not_fitting(&previous);
                // Afterwards both forests refer to the same objects for the kept trees: pruning
                // one through the tree method of either forest shows in the other.
                ReleasedCall::fit(&est, [&] { est.extend(previous, x.values, targets, x.n, x.m); });
            },
            py::arg("previous"), py::arg("X"), py::arg("y"),
            "Keeps previous's trees (shared) and grows the rest of the seeded forest after "
            "them.")
        .def(
            "fit_data",
            [](Forest& est, const py::object& X, const binding_common::InputArray& y) {
                const TreeColumns x = tree_columns(X);
                const std::vector<double> targets = binding_common::fit_targets(y, x.n);
                // Captures by reference are enough because the fit finishes before x and targets
                // go out of scope.
                ReleasedCall::fit(&est, [&] { est.fit(x.values, targets, x.n, x.m); });
            },
            py::arg("X"), py::arg("y"),
            "fit on X dense (float64 or float32) or csr or csc, read without a copy of "
            "its own beside the columns the trees grow on.")
        .def(
            "fit_tree_range",
            [](Forest& est, const py::object& X, const binding_common::InputArray& y,
               std::size_t first, std::size_t last) {
                const TreeColumns x = tree_columns(X);
                const std::vector<double> targets = binding_common::first_values(y, x.n);
                // The range is half-open, so first = 2 and last = 5 name trees 2, 3 and 4, and
                // neighbouring ranges such as [0, 4) and [4, 8) meet without overlap.
                ReleasedCall::fit(
                    &est, [&] { est.fit_tree_range(x.values, targets, x.n, x.m, first, last); });
            },
            py::arg("X"), py::arg("y"), py::arg("first"), py::arg("last"),
            "Trees [first, last) of the seeded forest, grown on the whole of X and y.")
        .def(
            "apply",
            [](const Forest& est, const binding_common::InputArray& X) {
                const binding_common::InputMatrix x(X, "apply: X must be a 2-dimensional array");
                // Flat result with the trees varying fastest: in a forest of 3 trees, the leaf of
                // sample 2 in tree 1 is entry 2 * 3 + 1 = 7.
                const std::vector<std::int64_t> leaves =
                    ReleasedCall::read(&est, [&] { return est.apply(x.view()); });
                return int_array(leaves);
            },
            py::arg("X"), "Leaf index of every sample in every tree, sample-major.")
        .def(
            "decision_path",
            [](const Forest& est, const binding_common::InputArray& X) {
                const binding_common::InputMatrix x(
                    X, "decision_path: X must be a 2-dimensional array");
                // The nodes of all trees share one range of columns, and offsets tells where each
                // tree starts in it: after a first tree of 3 nodes, the second tree's root is
                // column 3.
                std::vector<std::int64_t> indptr, indices, offsets;
                ReleasedCall::read(&est,
                                   [&] { est.decision_paths(x.view(), indptr, indices, offsets); });
                return py::make_tuple(int_array(indptr), int_array(indices), int_array(offsets));
            },
            py::arg("X"),
            "(indptr, indices, node offsets of the trees) of the sparse matrix of the nodes "
            "on each sample's path in every tree.")
        .def("n_fitted_trees",
             [](const Forest& est) {
                 // The list of trees may change during a fit, so even its length is read only
                 // behind the guard.
                 require_not_fitting(&est);
                 return est.trees().size();
             })
        .def("tree", &forest_tree, py::arg("t"), py::return_value_policy::reference_internal,
             "Tree t, shared with the forest (not copied).");
    // The saved form contains the trees' states but not the settings made through the setters
    // above, as the forest's get shows.
    def_state<Forest>(forest);
}

}  // namespace package_module
}  // namespace tessark
