// Objects made with Cls.__new__(Cls) skip __init__ and hold no native object. Left alone,
// pybind11 would hand such an object's methods a freshly allocated but never constructed
// native object (garbage from the getters, a crash through its virtual table); after this,
// every method of such an object raises TypeError instead.
#pragma once

#include <pybind11/pybind11.h>

namespace tessark::binding_common {

// Applies the refusal to every class and enumeration registered in m so far.
void refuse_uninitialised_instances(pybind11::module_& m);

}  // namespace tessark::binding_common
