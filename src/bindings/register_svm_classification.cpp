#include "bindings/registry.hpp"

namespace tessark::bindings {

// Not built yet: registers nothing.
void register_svm_classification(py::module_& /*m*/) {}

}  // namespace tessark::bindings
