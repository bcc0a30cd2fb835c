// How a module runs the estimators' native work. Every description in this folder is a
// template on a call policy, a class with:
//
//   static constexpr bool kModuleLocal;       types registered module-local (py::module_local)
//   static R fit(const EstimatorBase* est, Work work);    a call that changes the estimator
//                                             (fit, fit_transform, fit_predict and the like)
//   static R read(const EstimatorBase* est, Work work);   a call that only reads the fitted
//                                             model (predict, predict_proba, decision values,
//                                             transform): any number may run at once
//   template <typename Self> static auto getter(R (T::*get)() const);
//                                             a getter of Self, T being Self or a base of it
//
// fit and read run work() and return its result; they are called with the interpreter lock
// held, after the arguments are converted, and return with it held. DirectCall is the
// core module's: the lock stays held throughout, as its contract says. The package module's
// policy (package_module/native_call.hpp) releases it and makes the work cancellable.
#pragma once

namespace tessark {
class EstimatorBase;
}

namespace tessark::binding_common {

struct DirectCall {
    static constexpr bool kModuleLocal = false;

    template <typename Work>
    static auto fit(const EstimatorBase* /*est*/, Work&& work) -> decltype(work()) {
        return work();
    }
    template <typename Work>
    static auto read(const EstimatorBase* /*est*/, Work&& work) -> decltype(work()) {
        return work();
    }
    // The member function itself, bound as it is.
    template <typename Self, typename T, typename R>
    static auto getter(R (T::*get)() const) {
        return get;
    }
};

}  // namespace tessark::binding_common
