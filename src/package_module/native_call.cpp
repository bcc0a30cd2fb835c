#include "package_module/native_call.hpp"

#include <pythread.h>

#include <unordered_set>

namespace tessark::package_module {
namespace {

unsigned long main_thread_id = 0;

// Only touched with the interpreter lock held.
std::unordered_set<const void*>& busy_estimators() {
    static std::unordered_set<const void*> busy;
    return busy;
}

// The address of the whole object, whichever base it is seen through.
const void* identity(const EstimatorBase* estimator) {
    return dynamic_cast<const void*>(estimator);
}

}  // namespace

void remember_main_thread() {
    main_thread_id =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}

PythonSignals::PythonSignals()
    : main_thread_(PyThread_get_thread_ident() == main_thread_id),
      next_poll_(std::chrono::steady_clock::now() + kPollInterval) {}

bool PythonSignals::stop_requested() {
    if (stopped_) return true;
    // Signal handlers run only in the main thread; elsewhere there is nothing to ask.
    if (!main_thread_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_poll_) return false;
    next_poll_ = now + kPollInterval;
    const py::gil_scoped_acquire lock;
    if (PyErr_CheckSignals() != 0) stopped_ = true;
    return stopped_;
}

BusyGuard::BusyGuard(const EstimatorBase* estimator) : estimator_(identity(estimator)) {
    if (!busy_estimators().insert(estimator_).second) {
        throw std::runtime_error("the estimator is in use by another thread");
    }
}

BusyGuard::~BusyGuard() {
    busy_estimators().erase(estimator_);
}

void require_idle(const EstimatorBase* estimator) {
    if (busy_estimators().count(identity(estimator)) != 0) {
        throw std::runtime_error("the estimator is in use by another thread");
    }
}

void raise_interrupted() {
    if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
}

}  // namespace tessark::package_module
