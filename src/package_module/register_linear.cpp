// LinearRegression, RidgeRegression, LassoRegression and ElasticnetRegression with their
// solver enumerations. Their learned state is a weight vector and a bias.
#include <stdexcept>

#include "binding_common/elasticnet_regression.hpp"
#include "binding_common/lasso_regression.hpp"
#include "binding_common/linear_regression.hpp"
#include "binding_common/ridge_regression.hpp"
#include "core/matrix_view.hpp"
#include "package_module/linear_solvers.hpp"
#include "package_module/native_call.hpp"
#include "package_module/registry.hpp"
#include "package_module/state.hpp"

namespace tessark {

namespace py = pybind11;

// The specialization hands itself to its base as a template argument, so the shared get and set
// logic can find the three constants below. Linear and ridge regression thus differ in these
// constants alone.
template <>
struct StateAccess<LinearRegression>
    : package_module::WeightsAndBiasState<LinearRegression, StateAccess<LinearRegression>> {
    // A pointer to member, not a value: the base applies it to whichever estimator it is given.
    static constexpr auto kWeights = &LinearRegression::weights_;
    static constexpr auto kBias = &LinearRegression::bias_;
    static constexpr const char* kName = "LinearRegression";
};

template <>
struct StateAccess<RidgeRegression>
    : package_module::WeightsAndBiasState<RidgeRegression, StateAccess<RidgeRegression>> {
    static constexpr auto kWeights = &RidgeRegression::weights_;
    static constexpr auto kBias = &RidgeRegression::bias_;
    static constexpr const char* kName = "RidgeRegression";
};

namespace {

// Lasso and elastic net keep their coefficients in one sparse::Coefficients.
py::dict coefficients_state(const sparse::Coefficients& model) {
    // There is no separate fitted flag here. Empty weights count as unfitted, whatever the bias
    // holds, so code that clears a model must clear its weights.
    return package_module::linear_state({!model.weights.empty(), model.weights, model.bias});
}

// The inverse of coefficients_state. An unfitted state gives default-constructed coefficients,
// which then replace whatever the estimator held.
sparse::Coefficients read_coefficients(const py::handle& state, const char* owner) {
    package_module::LinearModel model = package_module::read_linear_state(state, owner);
    sparse::Coefficients coefficients;
    if (model.fitted) {
        std::vector<double> beta = std::move(model.weights);
        // assign takes one vector with the bias behind the weights: weights 2 and 3 with bias 1
        // are passed as 2, 3, 1. Pushing the bias first would shift each weight by one feature.
        beta.push_back(model.bias);
        coefficients.assign(std::move(beta));
    }
    return coefficients;
}

}  // namespace

// Lasso and elastic net keep their coefficients in their shared base.
template <>
struct StateAccess<PenalizedRegression> {
    static py::dict get(const PenalizedRegression& est) { return coefficients_state(est.model_); }
    static void set(PenalizedRegression& est, const py::handle& state, const char* owner) {
        // The state is read in full before the assignment, so a read that throws leaves the old
        // model in place.
        est.model_ = read_coefficients(state, owner);
    }
};

template <>
struct StateAccess<LassoRegression> {
    static py::dict get(const LassoRegression& est) {
        return StateAccess<PenalizedRegression>::get(est);
    }
    static void set(LassoRegression& est, const py::handle& state) {
        // Passes est on as its base class and adds the name of the concrete one, which the shared
        // base could not supply to the reader by itself.
        StateAccess<PenalizedRegression>::set(est, state, "LassoRegression");
    }
};

template <>
struct StateAccess<ElasticnetRegression> {
    static py::dict get(const ElasticnetRegression& est) {
        return StateAccess<PenalizedRegression>::get(est);
    }
    static void set(ElasticnetRegression& est, const py::handle& state) {
        StateAccess<PenalizedRegression>::set(est, state, "ElasticnetRegression");
    }
};

namespace package_module {
namespace {

using binding_common::InputArray;
using binding_common::InputMatrix;

// The checked input of a fit on the samples X - offsets.
struct CentredFit {
    CentredFit(const InputArray& X, const InputArray& y, const InputArray& offsets)
        : x(X, "fit_centred: X must be a 2-dimensional array"),
          targets(binding_common::fit_targets(y, x.n())) {
        // Checked before first_values takes x.m() numbers from the array: with 3 features, offsets
        // of length 2 or of shape 3 x 1 are refused.
        if (offsets.ndim() != 1 || static_cast<std::size_t>(offsets.size()) != x.m())
            throw std::invalid_argument("offsets must hold one value per feature");
        shift = binding_common::first_values(offsets, x.m());
    }

    // Members are initialized in the order declared here, and targets is built from x.n(), so x
    // must stay first.
    InputMatrix x;
    std::vector<double> targets;
    std::vector<double> shift;
};

// Fits the samples X - offsets, reading X where it lies.
void fit_elasticnet_centred(ElasticnetRegression& est, const InputArray& X, const InputArray& y,
                            const InputArray& offsets) {
    const CentredFit in(X, y, offsets);
    // The offsets are passed along with the view, so no centred copy of X is made here. in is a
    // local of this function and outlives the call that reads from it.
    ReleasedCall::fit(&est, [&] { est.fit_centred(in.x.view(), in.targets, in.shift); });
}

// Fits the samples X - offsets: one centred column-major copy of X, which the native fit
// then reads in place.
void fit_linear_centred(LinearRegression& est, const InputArray& X, const InputArray& y,
                        const InputArray& offsets) {
    const CentredFit in(X, y, offsets);
    ReleasedCall::fit(&est, [&] {
        // The copy is made inside the released call, so this pass over X does not hold the
        // interpreter lock either. centred must live until est.fit returns, because the view below
        // points into it.
        const std::vector<double> centred = to_column_major(in.x.view(), in.shift.data());
        est.fit(MatrixView::column_major(centred.data(), in.x.n(), in.x.m()), in.targets);
    });
}

}  // namespace

void register_linear_regressors(py::module_& m) {
    using Policy = ReleasedCall;
    // Binds the class first, since fit_centred and the state methods are added to the class object
    // this returns. The four estimators follow the same pattern; ridge and lasso get no centred
    // fit here.
    auto linear = binding_common::bind_linear_regression<Policy>(m);
    linear.def("fit_centred", &fit_linear_centred, py::arg("X"), py::arg("y"), py::arg("offsets"),
               "Fit the samples X - offsets.");
    def_state<LinearRegression>(linear);

    auto ridge = binding_common::bind_ridge_regression<Policy>(m);
    def_state<RidgeRegression>(ridge);

    auto lasso = binding_common::bind_lasso_regression<Policy>(m);
    def_state<LassoRegression>(lasso);

    auto enet = binding_common::bind_elasticnet_regression<Policy>(m);
    enet.def("fit_centred", &fit_elasticnet_centred, py::arg("X"), py::arg("y"), py::arg("offsets"),
             "Fit the samples X - offsets, reading X where it lies.");
    def_state<ElasticnetRegression>(enet);

    register_linear_solvers(m);
}

}  // namespace package_module
}  // namespace tessark
