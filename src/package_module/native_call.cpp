#include "package_module/native_call.hpp"

#include <pythread.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <unordered_map>

namespace tessark::package_module {
namespace {

unsigned long main_thread_id = 0;

// The calls running on each estimator in use: the number of reads, or kFitting. Only
// touched with the interpreter lock held.
constexpr std::ptrdiff_t kFitting = -1;
std::unordered_map<const void*, std::ptrdiff_t>& estimators_in_use() {
    static std::unordered_map<const void*, std::ptrdiff_t> in_use;
    return in_use;
}

// The address of the whole object, whichever base it is seen through.
const void* identity(const EstimatorBase* estimator) {
    return dynamic_cast<const void*>(estimator);
}

// The calls on an estimator, 0 when none runs.
std::ptrdiff_t calls_on(const void* estimator) {
    const auto& in_use = estimators_in_use();
    const auto found = in_use.find(estimator);
    return found == in_use.end() ? 0 : found->second;
}

[[noreturn]] void refuse_busy() {
    throw std::runtime_error("the estimator is in use by another thread");
}

// Set by the exit hook, which the interpreter runs before it starts to finalise.
std::atomic<bool> exiting{false};
// Released calls between their look at `exiting` and having the lock back; the exit hook
// waits for them, so that each either sees the flag or is back before finalisation starts.
std::atomic<int> taking_lock_back{0};

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

bool on_main_thread() {
    return PyThread_get_thread_ident() == main_thread_id;
}

// The process is ending: nothing of this thread's is needed any more.
[[noreturn]] void wait_for_process_end() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void on_interpreter_exit() {
    exiting.store(true);
    // Calls that looked before the store get the lock in turn, while the interpreter is
    // still whole, and go on as usual.
    while (taking_lock_back.load() > 0) {
        const py::gil_scoped_release let_them_in;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

void remember_main_thread() {
    main_thread_id =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}

void watch_interpreter_exit() {
    py::module_::import("atexit").attr("register")(py::cpp_function(&on_interpreter_exit));
}

ReleasedLock::ReleasedLock() : state_(PyEval_SaveThread()) {}

ReleasedLock::~ReleasedLock() {
    taking_lock_back.fetch_add(1);
    // The thread that finalises (the main one) may still run native calls from exit hooks.
    if ((exiting.load() || interpreter_finalizing()) && !on_main_thread()) {
        taking_lock_back.fetch_sub(1);
        wait_for_process_end();
    }
    PyEval_RestoreThread(state_);
    taking_lock_back.fetch_sub(1);
}

PythonSignals::PythonSignals()
    : main_thread_(on_main_thread()),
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

BusyGuard::BusyGuard(const EstimatorBase* estimator, Use use) : estimator_(identity(estimator)) {
    std::ptrdiff_t& calls = estimators_in_use()[estimator_];
    // An estimator not yet in the table enters it with 0 calls, which admits any use.
    const bool admitted = use == Use::Read ? calls != kFitting : calls == 0;
    if (!admitted) refuse_busy();
    calls = use == Use::Read ? calls + 1 : kFitting;
}

BusyGuard::~BusyGuard() {
    const auto found = estimators_in_use().find(estimator_);
    if (found->second == kFitting || --found->second == 0) estimators_in_use().erase(found);
}

void require_not_fitting(const EstimatorBase* estimator) {
    if (calls_on(identity(estimator)) == kFitting) refuse_busy();
}

void require_idle(const EstimatorBase* estimator) {
    if (calls_on(identity(estimator)) != 0) refuse_busy();
}

void raise_interrupted() {
    if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
}

}  // namespace tessark::package_module
