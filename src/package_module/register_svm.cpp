// SVMClassification. Its state is what its predictions read: the kernel settings (gamma
// may have been derived from the data), the training samples and their coefficients, the
// primal weights, the random feature map and the calibrator.
#include <cmath>
#include <limits>
#include <string>

#include "binding_common/svm_classification.hpp"
#include "package_module/logistic_state.hpp"
#include "package_module/registry.hpp"
#include "package_module/training_matrix.hpp"
#include "svm/kernel_matrix.hpp"

namespace tessark {

namespace py = pybind11;

namespace {

// The kernel expansion adds each support vector's squared norm to the query's: one whose
// squared norm overflows would turn the scores into NaN.
void require_kernel_norms(const package_module::StateReader& in, const std::vector<double>& X,
                          const std::vector<double>& alphas, std::size_t n, std::size_t m) {
    // X is stored column by column, so feature j of sample i lies at i + j * n. With 3 samples,
    // feature 2 of sample 1 is X[7].
    for (std::size_t i = 0; i < n; ++i) {
        if (alphas[i] == 0.0) continue;  // not a support vector: never read
        double sq = 0.0;
        // Finite values can still overflow here: 1e200 squared exceeds the largest double and
        // gives infinity, which the test below catches.
        for (std::size_t j = 0; j < m; ++j) sq += X[i + j * n] * X[i + j * n];
        if (!std::isfinite(sq)) {
            in.fail("'X_train' holds sample " + std::to_string(i) +
                    ", whose squared norm is not finite");
        }
    }
}

}  // namespace

// Saves and restores the classifier member by member. Kernel settings are present in every state,
// the trained arrays only in a fitted one, and the calibrator is nested as a LogisticRegression
// state.
template <>
struct StateAccess<SVMClassification> {
    static py::dict get(const SVMClassification& est) {
        py::dict state;
        state["fitted"] = est.calibrated_;
        state["initialized"] = est.initialized_;
        state["kernel"] = est.kernel_;
        state["gamma"] = est.gamma_;
        state["coef0"] = est.coef0_;
        state["degree"] = est.degree_;
        state["approx_kernel"] = est.approx_kernel_;
        // What comes before this line is written for any classifier, and set() reads those keys
        // before it looks at the fitted branch. Moving a key across this line means moving its
        // read as well.
        if (!est.calibrated_) return state;
        state["n_train"] = est.n_train_;
        state["m_train"] = est.m_train_;
        state["n_features"] = est.n_features_;
        state["X_train"] = package_module::float_array(est.X_train_);
        state["y_train"] = package_module::float_array(est.y_train_);
        state["alphas"] = package_module::float_array(est.alphas_);
        state["bias"] = est.bias_;
        state["primal_weights"] = package_module::float_array(est.primal_weights_);
        state["rff_weights"] = package_module::float_array(est.rff_weights_);
        state["rff_offsets"] = package_module::float_array(est.rff_offsets_);
        state["calibrator"] = StateAccess<LogisticRegression>::get(est.calibrator_);
        return state;
    }

    // Works in two phases: the state is read into locals and checked, then the locals are moved
    // into est.
    static void set(SVMClassification& est, const py::handle& state) {
        const package_module::StateReader in(state, "SVMClassification");
        const bool fitted = in.fitted();
        const bool initialized = in.flag("initialized");
        std::string kernel = in.text("kernel");
        const double gamma = in.real("gamma");
        const double coef0 = in.real("coef0");
        // The limits keep the saved integer within int, so the cast cannot change its value.
        const auto degree = static_cast<int>(
            in.integer("degree", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        const bool approx = in.flag("approx_kernel");
        // Linear and approximated kernels are the cases that need primal weights of full length;
        // the others go through the kernel norms check instead.
        const bool primal = kernel == "linear" || approx;

        // Everything is read and checked before the estimator changes.
        std::size_t n = 0, mt = 0, m = 0;
        std::vector<double> X_train, y_train, alphas, primal_weights, rff_weights, rff_offsets;
        double bias = 0.0;
        package_module::LinearModel calibrator;
        if (fitted) {
            // Only the kernels a fit accepts have a fitted model.
            if (kernel_kind(kernel) == KernelKind::Unsupported) {
                in.fail("unknown kernel '" + kernel + "'");
            }
            n = static_cast<std::size_t>(in.count("n_train", 1));
            // mt counts the columns of X_train and m the input features. They differ only under
            // the random feature map: with m = 4 and mt = 100, rff_weights holds 400 values and
            // rff_offsets 100.
            mt = static_cast<std::size_t>(in.count("m_train", 1));
            m = static_cast<std::size_t>(in.count("n_features", 1));
            X_train = in.floats("X_train", n * mt);
            y_train = in.floats("y_train", n);
            for (const double label : y_train) {
                // NaN is refused too, since it compares unequal to both labels.
                if (label != -1.0 && label != 1.0) in.fail("'y_train' must hold -1 and 1 only");
            }
            alphas = in.non_negative("alphas", n);
            bias = in.real("bias");
            primal_weights = in.floats("primal_weights");
            rff_weights = in.floats("rff_weights");
            rff_offsets = in.floats("rff_offsets");
            // The shapes the prediction paths read without further checks.
            if (primal && primal_weights.size() != mt) {
                in.fail("'primal_weights' must hold one value per trained feature");
            }
            if (approx) {
                // rff_dim_ belongs to est and is not in the state, so a model saved with another
                // map size cannot be restored into this estimator.
                if (mt != est.rff_dim_ || rff_offsets.size() != mt ||
                    rff_weights.size() != mt * m) {
                    in.fail("the random feature map does not match the trained features");
                }
            } else if (mt != m) {
                in.fail("'m_train' must equal 'n_features' without the random feature map");
            }
            if (!primal) require_kernel_norms(in, X_train, alphas, n, mt);
            // Read into a separate LinearModel rather than straight into est.calibrator_, so that
            // a bad calibrator is found before est changes.
            calibrator = package_module::read_linear_state(in.value("calibrator"),
                                                           "SVMClassification calibrator");
            if (!calibrator.fitted || calibrator.weights.size() != 1) {
                in.fail("'calibrator' must be a fitted model of one feature");
            }
        }

        est.kernel_ = std::move(kernel);
        est.gamma_ = gamma;
        est.coef0_ = coef0;
        est.degree_ = degree;
        est.approx_kernel_ = approx;
        // A fitted model counts as initialized even if the saved flag says otherwise.
        est.initialized_ = initialized || fitted;
        est.calibrated_ = fitted;
        est.n_train_ = n;
        est.m_train_ = mt;
        est.n_features_ = m;
        est.X_train_ = std::move(X_train);
        est.y_train_ = std::move(y_train);
        est.alphas_ = std::move(alphas);
        est.bias_ = bias;
        est.primal_weights_ = std::move(primal_weights);
        est.rff_weights_ = std::move(rff_weights);
        est.rff_offsets_ = std::move(rff_offsets);
        // Neither vector is part of the state; clearing them keeps leftovers of an earlier fit
        // from sitting beside the restored arrays.
        est.error_cache_.clear();
        est.active_.clear();
        StateAccess<LogisticRegression>::assign(est.calibrator_, std::move(calibrator));
        // Takes no arguments and so works from the members, which is why it follows all the
        // assignments.
        est.keep_support_vectors();
    }
};

namespace package_module {

// The shared binding supplies the class, with ReleasedCall as its call policy; only fit_prepared
// and the state methods are added here.
void register_svm_classification(py::module_& m) {
    auto cls = binding_common::bind_svm_classification<ReleasedCall>(m);
    cls.def("fit_prepared", &fit_prepared_xy, py::arg("X"), py::arg("y"));
    def_state<SVMClassification>(cls);
}

}  // namespace package_module
}  // namespace tessark
