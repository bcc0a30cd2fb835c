// What the four linear regressors show Python beyond their constructors: fit, predict and
// their learned weights and bias, in that order.
#pragma once

#include "binding_common/adapters.hpp"

namespace tessark::binding_common {

template <typename Policy, typename Class>
Class& def_regressor_surface(Class& cls) {
    using T = typename Class::type;
    cls.def("fit", &fit_xy<Policy>)
        .def("predict", &predict<Policy>)
        .def("get_weights", Policy::template getter<T>(&T::get_weights))
        .def("get_bias", Policy::template getter<T>(&T::get_bias));
    return cls;
}

}  // namespace tessark::binding_common
