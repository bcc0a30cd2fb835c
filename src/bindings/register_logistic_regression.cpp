#include "bindings/registry.hpp"

namespace tessark::bindings {

// Not built yet: registers nothing.
void register_logistic_regression(py::module_& /*m*/) {}

}  // namespace tessark::bindings
