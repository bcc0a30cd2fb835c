#include "bindings/registry.hpp"

namespace tessark::bindings {

// Not built yet: registers nothing.
void register_decision_tree(py::module_& /*m*/) {}

}  // namespace tessark::bindings
