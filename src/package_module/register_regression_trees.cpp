// RegressionTree and RegressionForest, with their settings and criteria. A tree's state is its
// pre-order node list, one flat array per node field; a forest's is the list of its trees'.
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "binding_common/arrays.hpp"
#include "binding_common/bases.hpp"
#include "package_module/native_call.hpp"
#include "package_module/registry.hpp"
#include "package_module/state.hpp"
#include "package_module/tree_columns.hpp"
#include "package_module/tree_links.hpp"
#include "tree/regression_forest.hpp"

namespace tessark {

namespace py = pybind11;

// Turns a RegressionTree into a dict of flat arrays and back. get() walks the nodes once and set()
// rebuilds and checks them, so a field added to one needs its counterpart in the other. The
// forest's specialisation below calls both methods, and C++ requires a specialisation to be
// declared before the first use that would instantiate it, so this one has to stay first.
template <>
struct StateAccess<RegressionTree> {
    static py::dict get(const RegressionTree& est) {
        py::dict state;
        const std::vector<TreeNode>& nodes = est.nodes();
        // An empty node list is the only sign of an unfitted tree. Its state is then just this one
        // flag, and set() reads nothing more once it finds the flag false.
        state["fitted"] = !nodes.empty();
        if (nodes.empty()) return state;
        const auto D = static_cast<std::size_t>(est.outputs());
        std::vector<std::int64_t> feature, left, right, is_leaf, n_samples, n_rows, missing;
        std::vector<double> threshold, impurity, weighted, values;
        for (const TreeNode& node : nodes) {
            feature.push_back(node.feature);
            threshold.push_back(node.threshold);
            left.push_back(node.left);
            right.push_back(node.right);
            // Flags travel as 0 or 1 in int64 vectors like the counts and links; set() refuses any
            // other value here.
            is_leaf.push_back(node.is_leaf ? 1 : 0);
            n_samples.push_back(node.n_samples);
            n_rows.push_back(node.n_rows);
            missing.push_back(node.missing_left ? 1 : 0);
            impurity.push_back(node.impurity);
            weighted.push_back(node.weighted_n_samples);
            // Despite the field's name these are the node's regression outputs. They are appended
            // node after node, so with 2 outputs node 3 owns values[6] and values[7], and set()
            // cuts the array at the same places. This works only while each node holds exactly
            // outputs() numbers.
            values.insert(values.end(), node.class_probabilities.begin(),
                          node.class_probabilities.end());
        }
        using package_module::float_array;
        using package_module::int_array;
        state["n_features"] = est.n_features();
        state["outputs"] = est.outputs();
        state["feature"] = int_array(feature);
        state["threshold"] = float_array(threshold);
        state["left"] = int_array(left);
        state["right"] = int_array(right);
        state["is_leaf"] = int_array(is_leaf);
        state["n_samples"] = int_array(n_samples);
        state["n_rows"] = int_array(n_rows);
        state["missing_left"] = int_array(missing);
        state["impurity"] = float_array(impurity);
        state["weighted_n_samples"] = float_array(weighted);
        state["values"] = float_array(values);
        (void)D;
        return state;
    }

    // Builds the whole node list in locals, checking as it goes, and changes est only through
    // adopt(), either with that list or with an empty one for an unfitted state.
    static void set(RegressionTree& est, const py::handle& state) {
        const package_module::StateReader in(state, "RegressionTree");
        if (!in.fitted()) {
            // Adopting no nodes gives the same condition that get() reports as unfitted, so an
            // unfitted state also replaces whatever est held before.
            est.adopt({}, 0, 0);
            return;
        }
        const auto m = in.count("n_features", 1);
        const auto D = in.count("outputs", 1);
        // The length of this array defines the node count; the other per-node arrays are read
        // against it, and 'values' against count times outputs.
        const std::vector<double> threshold = in.comparable("threshold");
        const std::size_t count = threshold.size();
        // Zero nodes would contradict the fitted flag, since get() calls a tree without nodes
        // unfitted.
        if (count == 0 || count > static_cast<std::size_t>(package_module::kMaxCount)) {
            in.fail("a fitted tree needs between 1 and 2147483647 nodes");
        }
        const std::vector<std::int64_t> feature = in.ints("feature", count);
        const std::vector<std::int64_t> left = in.ints("left", count);
        const std::vector<std::int64_t> right = in.ints("right", count);
        const std::vector<std::int64_t> is_leaf = in.ints("is_leaf", count);
        const std::vector<std::int64_t> n_samples = in.ints("n_samples", count);
        const std::vector<std::int64_t> n_rows = in.ints("n_rows", count);
        const std::vector<std::int64_t> missing = in.ints("missing_left", count);
        const std::vector<double> impurity = in.floats("impurity", count);
        const std::vector<double> weighted = in.floats("weighted_n_samples", count);
        const auto DD = static_cast<std::size_t>(D);
        const std::vector<double> values = in.floats("values", count * DD);
        // Only a tree whose every split has its left child right after it and its right
        // child further on, and whose every other node has exactly one parent, routes
        // every sample to a leaf.
        std::vector<std::uint8_t> parents(count, 0);
        // Bundles the four arrays that matter only for splits, so that read_split_links can take
        // them together with the node index k.
        const package_module::SavedLinks links{feature, left, right, missing};
        std::vector<TreeNode> nodes(count);
        for (std::size_t k = 0; k < count; ++k) {
            TreeNode& node = nodes[k];
            if (is_leaf[k] != 0 && is_leaf[k] != 1) in.fail("'is_leaf' must hold 0 or 1");
            // The range test has to precede the int32 casts below. n_rows needs no upper bound of
            // its own because it may not exceed n_samples: 5 samples with 3 rows pass, 5 samples
            // with 6 rows fail.
            if (n_samples[k] < 0 || n_samples[k] > package_module::kMaxCount || n_rows[k] < 0 ||
                n_rows[k] > n_samples[k]) {
                in.fail("bad sample counts");
            }
            // The condition is written as a negation so that NaN fails too: NaN >= 0.0 is false,
            // which makes the whole test true. Infinity passes the first half and is stopped by
            // isfinite.
            if (!(weighted[k] >= 0.0 && std::isfinite(weighted[k]))) {
                in.fail("bad 'weighted_n_samples'");
            }
            node.is_leaf = is_leaf[k] == 1;
            node.threshold = threshold[k];
            node.n_samples = static_cast<std::int32_t>(n_samples[k]);
            node.n_rows = static_cast<std::int32_t>(n_rows[k]);
            node.impurity = impurity[k];
            node.weighted_n_samples = weighted[k];
            // Node k takes the half-open slice [k * DD, (k + 1) * DD), which is values[6] and
            // values[7] for k = 3 and two outputs. The earlier read of 'values' with count * DD
            // entries keeps the last slice inside the array.
            node.class_probabilities.assign(
                values.begin() + static_cast<std::ptrdiff_t>(k * DD),
                values.begin() + static_cast<std::ptrdiff_t>((k + 1) * DD));
            // A leaf keeps the TreeNode defaults for its feature, children and missing direction,
            // whatever the saved arrays hold at k. Its threshold has already been copied above.
            if (node.is_leaf) continue;
            // Fills in the split part of the node. The same parents vector goes into every call,
            // so it gathers the links of the whole tree while m gives the number of features.
            package_module::read_split_links(in, links, k, m, parents, node);
        }
        // Can run only after the loop, because a node's parent count is complete only once every
        // split has been read.
        package_module::require_single_parents(in, parents);
        est.adopt(std::move(nodes), m, D);
    }
};

// A forest's state nests one tree state per tree and holds neither the settings nor the sampling
// options. Whoever restores a forest must therefore construct it with the right settings first.
template <>
struct StateAccess<RegressionForest> {
    static py::dict get(const RegressionForest& est) {
        py::dict state;
        state["fitted"] = est.fitted();
        if (!est.fitted()) return state;
        py::list trees;
        // Each tree is written by the tree's own get(), so the two formats cannot drift apart.
        for (const auto& tree : est.trees()) trees.append(StateAccess<RegressionTree>::get(*tree));
        state["trees"] = trees;
        return state;
    }

    static void set(RegressionForest& est, const py::handle& state) {
        const package_module::StateReader in(state, "RegressionForest");
        // Differs from the tree's set(), which accepts an unfitted state and empties the tree.
        if (!in.fitted()) in.fail("only a fitted forest can be restored");
        std::vector<std::shared_ptr<RegressionTree>> trees;
        for (const py::handle item : in.list("trees")) {
            // The restored trees take their settings from the forest being restored into, as the
            // state carries none.
            auto tree = std::make_shared<RegressionTree>(est.settings());
            StateAccess<RegressionTree>::set(*tree, item);
            // The tree's set() accepts an unfitted state without complaint, so a nested one has to
            // be caught here.
            if (!tree->fitted()) in.fail("every tree must be fitted");
            trees.push_back(std::move(tree));
        }
        if (trees.empty()) in.fail("a fitted forest needs at least one tree");
        try {
            // A std::invalid_argument raised by adopt() is passed on through the reader, so it is
            // reported in the same way as the other faults in the state. Exceptions of other types
            // pass through unchanged.
            est.adopt(std::move(trees));
        } catch (const std::invalid_argument& error) {
            in.fail(error.what());
        }
    }
};

namespace package_module {
namespace {

using binding_common::InputArray;
using binding_common::InputMatrix;

// The targets of a fit: a 2-D (n, outputs) array read row by row.
std::vector<double> target_rows(
    const py::array_t<double, py::array::c_style | py::array::forcecast>& y, std::size_t n,
    std::size_t& outputs) {
    // The dimension test comes first because pybind11's shape(i) throws an index error for an axis
    // the array lacks; a 1-D y thus gets this message instead. It also guarantees at least one
    // output column.
    if (y.ndim() != 2 || static_cast<std::size_t>(y.shape(0)) != n || y.shape(1) < 1) {
        throw std::invalid_argument("fit: y must be a 2-dimensional array of one row per sample");
    }
    outputs = static_cast<std::size_t>(y.shape(1));
    // The c_style flag makes the buffer contiguous in row order, so a flat copy suffices: target o
    // of row i lands at i * outputs + o. With 3 outputs, target 1 of row 2 is entry 7. The copy
    // also frees the fit from depending on the numpy buffer.
    return std::vector<double>(y.data(), y.data() + y.size());
}

// Uses an empty vector to stand for None. The tree's fit turns that into a null pointer, while the
// forest's passes the empty vector on.
std::vector<double> row_weights(const py::object& weights) {
    if (weights.is_none()) return {};
    const auto array =
        weights.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
    if (array.ndim() != 1) throw std::invalid_argument("sample_weight must be 1-dimensional");
    return std::vector<double>(array.data(), array.data() + array.size());
}

// Gives a flat row-by-row result of n * D numbers its 2-D shape, taking over the vector that the
// caller no longer needs.
py::array_t<double> outputs_array(std::vector<double>&& values, std::size_t n, std::size_t D) {
    return binding_common::to_array_2d(std::move(values), n, D);
}

}  // namespace

// Registers the enum and the settings before the classes whose signatures mention them, since
// pybind11 writes Python type names into docstrings only for types it already knows. Methods that
// run the model convert their arguments first, call it through ReleasedCall, and build Python
// results afterwards.
void register_regression_trees(py::module_& m) {
    using Tree = RegressionTree;
    using Forest = RegressionForest;
    // When the flag is true, pybind11 keeps these types private to this extension, so another
    // extension in the same process can register the same C++ types without a clash. The one value
    // is shared by the enum, the settings and both estimators.
    const py::module_local local(ReleasedCall::kModuleLocal);
    py::enum_<RegressionCriterion>(m, "RegressionCriterion", local)
        .value("SquaredError", RegressionCriterion::SquaredError)
        .value("FriedmanMse", RegressionCriterion::FriedmanMse)
        .value("Poisson", RegressionCriterion::Poisson)
        .value("AbsoluteError", RegressionCriterion::AbsoluteError);
    // A plain mutable record: Python makes a default one, assigns the fields it wants and passes
    // it to a constructor. The setters only convert types; they check no ranges.
    py::class_<RegressionTreeSettings>(m, "RegressionTreeSettings", local)
        .def(py::init<>())
        .def_readwrite("max_depth", &RegressionTreeSettings::max_depth)
        .def_readwrite("min_samples_split", &RegressionTreeSettings::min_samples_split)
        .def_readwrite("min_samples_leaf", &RegressionTreeSettings::min_samples_leaf)
        .def_readwrite("max_leaf_nodes", &RegressionTreeSettings::max_leaf_nodes)
        .def_readwrite("min_impurity_decrease", &RegressionTreeSettings::min_impurity_decrease)
        .def_readwrite("max_features", &RegressionTreeSettings::max_features)
        .def_readwrite("max_bins", &RegressionTreeSettings::max_bins)
        .def_readwrite("criterion", &RegressionTreeSettings::criterion)
        .def_readwrite("random_splits", &RegressionTreeSettings::random_splits)
        .def_readwrite("min_weight_fraction_leaf",
                       &RegressionTreeSettings::min_weight_fraction_leaf)
        .def_readwrite("random_seed", &RegressionTreeSettings::random_seed);

    binding_common::EstimatorClass<Tree, RegressionBase> tree(m, "RegressionTree", local);
    tree.def(py::init<const RegressionTreeSettings&>(), py::arg("settings"))
        .def(
            "fit",
            [](Tree& est, const py::object& X,
               const py::array_t<double, py::array::c_style | py::array::forcecast>& y,
               const py::object& sample_weight) {
                // Everything that touches a Python object happens before ReleasedCall::fit, so the
                // lambda works on C++ data alone. x.n also has to be known before the targets can
                // be checked against it.
                const TreeColumns x = tree_columns(X);
                std::size_t outputs = 0;
                const std::vector<double> targets = target_rows(y, x.n, outputs);
                const std::vector<double> weights = row_weights(sample_weight);
                ReleasedCall::fit(&est, [&] {
                    // A null pointer tells fit_rows that there are no weights, which is why the
                    // empty vector is not passed as it is.
                    est.fit_rows(x.values, x.n, x.m, targets, outputs,
                                 weights.empty() ? nullptr : &weights, nullptr, nullptr);
                });
            },
            py::arg("X"), py::arg("y"), py::arg("sample_weight") = py::none(),
            "Grows the tree on X and the (n, outputs) targets y, row i weighing "
            "sample_weight[i] (None: 1).")
        .def(
            "predict",
            [](const Tree& est, const InputArray& X) {
                const InputMatrix x(X, "predict: X must be a 2-dimensional array");
                std::vector<double> values =
                    ReleasedCall::read(&est, [&] { return est.predict_outputs(x.view()); });
                return outputs_array(std::move(values), x.n(),
                                     static_cast<std::size_t>(est.outputs()));
            },
            py::arg("X"), "(n, outputs) means of each sample's leaf.")
        .def(
            "apply",
            [](const Tree& est, const InputArray& X) {
                const InputMatrix x(X, "apply: X must be a 2-dimensional array");
                return int_array(ReleasedCall::read(&est, [&] { return est.apply(x.view()); }));
            },
            py::arg("X"), "Index of the leaf each sample reaches.")
        .def(
            "decision_path",
            [](const Tree& est, const InputArray& X) {
                const InputMatrix x(X, "decision_path: X must be a 2-dimensional array");
                std::vector<std::int64_t> indptr, indices;
                // The two vectors are filled by reference inside the call and become numpy arrays
                // only after it has returned.
                ReleasedCall::read(&est, [&] { est.decision_paths(x.view(), indptr, indices); });
                return py::make_tuple(int_array(indptr), int_array(indices));
            },
            py::arg("X"), "(indptr, indices) of the nodes on each sample's path.")
        .def("feature_importances", idle_getter<Tree>(&Tree::feature_importances))
        .def(
            "prune",
            [](Tree& est, double alpha) { ReleasedCall::fit(&est, [&] { est.prune(alpha); }); },
            py::arg("alpha"), "Minimal cost-complexity pruning with this alpha.")
        .def(
            "pruning_path",
            [](const Tree& est) {
                // The steps are split into two parallel arrays, so entry s of the alphas belongs
                // to entry s of the impurities.
                const std::vector<PruningStep> steps =
                    ReleasedCall::read(&est, [&] { return est.pruning_path(); });
                std::vector<double> alphas, impurities;
                for (const PruningStep& step : steps) {
                    alphas.push_back(step.alpha);
                    impurities.push_back(step.impurity);
                }
                return py::make_tuple(float_array(alphas), float_array(impurities));
            },
            "(effective alphas, total leaf impurities) of every pruning step.")
        .def(
            "node_arrays",
            [](const Tree& est) {
                // This method reads the nodes through a reference, without ReleasedCall::read, so
                // it has to make sure itself that no fit is replacing them.
                require_not_fitting(&est);
                const std::vector<TreeNode>& nodes = est.nodes();
                if (nodes.empty()) throw std::invalid_argument("the tree is not fitted");
                const std::size_t count = nodes.size();
                const auto D = static_cast<std::size_t>(est.outputs());
                std::vector<std::int64_t> left(count), right(count), feature(count),
                    n_samples(count), missing(count);
                std::vector<double> threshold(count), impurity(count), weighted(count),
                    values(count * D);
                for (std::size_t k = 0; k < count; ++k) {
                    const TreeNode& node = nodes[k];
                    // Leaves get scikit-learn's markers: -1 for both children and -2 for feature
                    // and threshold. A split on feature 3 at 0.5 keeps 3 and 0.5, while a leaf
                    // shows -2 and -2.0 whatever its node stores.
                    left[k] = node.is_leaf ? -1 : node.left;
                    right[k] = node.is_leaf ? -1 : node.right;
                    feature[k] = node.is_leaf ? -2 : node.feature;
                    threshold[k] = node.is_leaf ? -2.0 : node.threshold;
                    impurity[k] = node.impurity;
                    // The exported count is n_rows, not the node's n_samples; the saved state
                    // keeps both.
                    n_samples[k] = node.n_rows;
                    missing[k] = node.is_leaf ? 0 : (node.missing_left ? 1 : 0);
                    weighted[k] = node.weighted_n_samples;
                    std::copy(node.class_probabilities.begin(), node.class_probabilities.end(),
                              values.begin() + static_cast<std::ptrdiff_t>(k * D));
                }
                py::dict arrays;
                arrays["children_left"] = int_array(left);
                arrays["children_right"] = int_array(right);
                arrays["feature"] = int_array(feature);
                arrays["threshold"] = float_array(threshold);
                arrays["impurity"] = float_array(impurity);
                arrays["n_node_samples"] = int_array(n_samples);
                arrays["missing_go_to_left"] = int_array(missing);
                arrays["weighted_n_node_samples"] = float_array(weighted);
                // scikit-learn's layout has a third axis for classes, which has length 1 in
                // regression. With 7 nodes and 2 outputs the 14 numbers become shape (7, 2, 1),
                // and element [3, 1, 0] is values[7].
                arrays["value"] = float_array(values).reshape(
                    {static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(D), py::ssize_t{1}});
                arrays["max_depth"] = est.depth();
                arrays["n_features"] = est.n_features();
                return arrays;
            },
            "The node arrays in scikit-learn's tree layout, copied.")
        .def("leaf_count", idle_getter<Tree>(&Tree::leaf_count));
    def_state<Tree>(tree);

    binding_common::EstimatorClass<Forest, RegressionBase> forest(m, "RegressionForest", local);
    forest
        .def(py::init<const RegressionTreeSettings&, std::int32_t, std::int64_t>(),
             py::arg("settings"), py::arg("n_trees"), py::arg("seed"))
        .def(
            "set_sampling",
            [](Forest& est, bool bootstrap, std::int64_t draws, bool out_of_bag) {
                // Methods that change the forest outside a fit ask for require_idle, whereas the
                // direct readers below ask for the differently named require_not_fitting.
                require_idle(&est);
                est.set_sampling(bootstrap, draws, out_of_bag);
            },
            py::arg("bootstrap"), py::arg("draws"), py::arg("out_of_bag"))
        .def(
            "set_ccp_alpha",
            [](Forest& est, double alpha) {
                require_idle(&est);
                est.set_ccp_alpha(alpha);
            },
            py::arg("alpha"))
        .def(
            "fit",
            [](Forest& est, const py::object& X,
               const py::array_t<double, py::array::c_style | py::array::forcecast>& y,
               const py::object& sample_weight, const py::object& previous, std::size_t first,
               std::size_t last) {
                const TreeColumns x = tree_columns(X);
                std::size_t outputs = 0;
                const std::vector<double> targets = target_rows(y, x.n, outputs);
                const std::vector<double> weights = row_weights(sample_weight);
                // The three ways to fit are tried in this order, so previous wins over a tree
                // range and first and last are then ignored. Without previous, last decides: first
                // = 4 and last = 8 grow trees 4 to 7, while the default last = 0 grows the full
                // forest whatever first is.
                if (!previous.is_none()) {
                    // This is a reference into the Python object, not a copy. The previous
                    // argument keeps that object alive until the call returns.
                    const Forest& kept = previous.cast<const Forest&>();
                    // ReleasedCall::fit is given only est, so the forest being extended needs its
                    // own check.
                    require_not_fitting(&kept);
                    ReleasedCall::fit(&est, [&] {
                        est.extend(kept, x.values, x.n, x.m, targets, outputs, weights);
                    });
                } else if (last > 0) {
                    ReleasedCall::fit(&est, [&] {
                        est.fit_tree_range(x.values, x.n, x.m, targets, outputs, weights, first,
                                           last);
                    });
                } else {
                    ReleasedCall::fit(
                        &est, [&] { est.fit_rows(x.values, x.n, x.m, targets, outputs, weights); });
                }
            },
            py::arg("X"), py::arg("y"), py::arg("sample_weight") = py::none(),
            py::arg("previous") = py::none(), py::arg("first") = 0, py::arg("last") = 0,
            "Grows the forest on X and the (n, outputs) targets y: after previous's trees "
            "(shared) when given, or only trees [first, last) when last > 0.")
        .def(
            "predict",
            [](const Forest& est, const InputArray& X) {
                const InputMatrix x(X, "predict: X must be a 2-dimensional array");
                std::vector<double> values =
                    ReleasedCall::read(&est, [&] { return est.predict_outputs(x.view()); });
                return outputs_array(std::move(values), x.n(),
                                     static_cast<std::size_t>(est.outputs()));
            },
            py::arg("X"), "(n, outputs) mean predictions of the trees.")
        .def(
            "apply",
            [](const Forest& est, const InputArray& X) {
                const InputMatrix x(X, "apply: X must be a 2-dimensional array");
                // With 3 trees, the leaf of sample 2 in tree 1 is entry 2 * 3 + 1 = 7 of the flat
                // result.
                return int_array(ReleasedCall::read(&est, [&] { return est.apply(x.view()); }));
            },
            py::arg("X"), "Leaf index of every sample in every tree, sample-major.")
        .def(
            "decision_path",
            [](const Forest& est, const InputArray& X) {
                const InputMatrix x(X, "decision_path: X must be a 2-dimensional array");
                std::vector<std::int64_t> indptr, indices, offsets;
                ReleasedCall::read(&est,
                                   [&] { est.decision_paths(x.view(), indptr, indices, offsets); });
                return py::make_tuple(int_array(indptr), int_array(indices), int_array(offsets));
            },
            py::arg("X"))
        .def("split_tree_importances", idle_getter<Forest>(&Forest::split_tree_importances))
        .def(
            "out_of_bag",
            [](const Forest& est) {
                require_not_fitting(&est);
                std::vector<double> predictions = est.out_of_bag_predictions();
                const std::vector<std::int32_t>& counts = est.out_of_bag_counts();
                // The row count comes from the counts, as there is no input matrix here. When they
                // are empty the width is set to 1, giving a (0, 1) array without asking for
                // outputs().
                const std::size_t n = counts.size();
                // The counts are int32 and are widened because int_array is given int64 vectors
                // throughout.
                const std::vector<std::int64_t> wide(counts.begin(), counts.end());
                return py::make_tuple(
                    outputs_array(std::move(predictions), n,
                                  n == 0 ? 1 : static_cast<std::size_t>(est.outputs())),
                    int_array(wide));
            },
            "(n, outputs) mean predictions of the trees that did not draw each row, and "
            "their number per row.")
        .def("n_fitted_trees",
             [](const Forest& est) {
                 require_not_fitting(&est);
                 return est.trees().size();
             })
        .def(
            "tree",
            [](const Forest& est, std::size_t t) {
                require_not_fitting(&est);
                // t is unsigned, so pybind11 already rejects a negative index with a TypeError;
                // this test covers the upper end and raises IndexError.
                if (t >= est.trees().size()) throw py::index_error("tree index out of range");
                // The returned shared pointer keeps the tree alive even after the forest is gone.
                // Sharing works both ways: calling prune on the result also changes the forest's
                // tree.
                return est.trees()[t];
            },
            py::arg("t"), "Tree t, shared with the forest (not copied).")
        .def(
            "adopt_trees",
            [](Forest& est, const py::list& trees) {
                require_idle(&est);
                std::vector<std::shared_ptr<Tree>> kept;
                for (const py::handle item : trees) {
                    // The cast throws for an item of another type. Since adopt() runs only after
                    // the loop, such a list leaves the forest as it was.
                    kept.push_back(item.cast<std::shared_ptr<Tree>>());
                }
                est.adopt(std::move(kept));
            },
            py::arg("trees"), "Takes fitted trees (shared) as the forest's.");
    def_state<Forest>(forest);
}

}  // namespace package_module
}  // namespace tessark
