/*
 * Hands X to visit_data with one generic lambda that records the shape and builds the columns;
 * with n = 3, X(1, 2) lands at values[7].
 */
#include "package_module/tree_columns.hpp"

#include "binding_common/data_input.hpp"
#include "package_module/native_call.hpp"
#include "tree/feature_columns.hpp"

namespace tessark::package_module {

TreeColumns tree_columns(const pybind11::object& X) {
    TreeColumns columns;
    binding_common::visit_data(X, "fit: X must be a 2-dimensional array", [&](const auto& view) {
        columns.n = view.n();
        columns.m = view.m();
        columns.values = run_released([&] { return feature_columns(view); });
    });
    return columns;
}

}  // namespace tessark::package_module
