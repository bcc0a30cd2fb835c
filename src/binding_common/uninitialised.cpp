#include "binding_common/uninitialised.hpp"

#include <cstddef>

namespace tessark::binding_common {
namespace py = pybind11;
namespace {

// pybind11 allocates the native object lazily, through the type's operator_new, only when
// a method receives an instance whose __init__ never ran; constructors set the object
// themselves. Refusing the allocation refuses exactly those calls, before any code runs.
void* refuse_allocation(std::size_t /*bytes*/) {
    throw py::type_error(
        "this object was created with __new__ and never initialised: it holds no native "
        "object; create it by calling its class");
}

}  // namespace

void refuse_uninitialised_instances(py::module_& m) {
    for (const auto& item : m.attr("__dict__").cast<py::dict>()) {
        if (!PyType_Check(item.second.ptr())) continue;
        auto* type = reinterpret_cast<PyTypeObject*>(item.second.ptr());
        // Each class of the module is registered itself, so this is its own record.
        if (auto* info = py::detail::get_type_info(type)) info->operator_new = &refuse_allocation;
    }
}

}  // namespace tessark::binding_common
