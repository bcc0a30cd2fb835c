// Running native work with the interpreter lock released.
//
// The arguments are converted into call-local storage while the lock is held; run_released
// then releases the lock for the native work alone and takes it back before any Python
// object is touched again. During the work the calling thread polls for Python signals at
// the estimators' checkpoints (main thread only), so Ctrl-C ends a long fit with
// KeyboardInterrupt; the estimator unwinds as from any failure and keeps its previous model.
//
// Native objects are not safe for concurrent use, and with the lock released two Python
// threads could reach the same one: every call marks its estimator busy for its duration,
// and a second call on a busy estimator raises RuntimeError instead of racing.
#pragma once

#include <pybind11/pybind11.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <utility>

#include "core/estimator.hpp"
#include "core/interrupt.hpp"

namespace tessark::package_module {

namespace py = pybind11;

// Remembers the interpreter's main thread; called once by the module initialiser.
void remember_main_thread();

// Pending signals of the interpreter, asked at most every kPollInterval. Once a signal
// handler has raised, every later poll reports the stop as well.
class PythonSignals final : public InterruptSource {
  public:
    PythonSignals();  // with the lock held
    bool stop_requested() override;

  private:
    static constexpr std::chrono::milliseconds kPollInterval{50};
    bool main_thread_;
    bool stopped_ = false;
    std::chrono::steady_clock::time_point next_poll_;
};

// Marks an estimator busy for the lifetime of the guard. Constructed and destroyed with the
// lock held (the set of busy estimators relies on it). Raises RuntimeError when the
// estimator is already busy.
class BusyGuard {
  public:
    explicit BusyGuard(const EstimatorBase* estimator);
    ~BusyGuard();
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

  private:
    const void* estimator_;
};

// Raises RuntimeError when the estimator is busy in another thread's call.
void require_idle(const EstimatorBase* estimator);

// Raises the pending KeyboardInterrupt (or sets one when a stop reached this thread without
// a Python error of its own). Called with the lock held.
[[noreturn]] void raise_interrupted();

// Runs work() on the estimator with the lock released and returns its result.
template <typename Work>
auto run_released(const EstimatorBase* estimator, Work&& work) -> decltype(work()) {
    const BusyGuard busy(estimator);
    PythonSignals signals;
    try {
        const py::gil_scoped_release release;
        const InterruptScope scope(signals);
        // Isolated, so that while this thread waits inside its own parallel loops it runs
        // only their tasks, never another call's (whose checkpoints are not its own).
        return tbb::this_task_arena::isolate(work);
    } catch (const Interrupted&) {
        raise_interrupted();
    }
}

// A getter that refuses to read an estimator another thread is training. Self is the
// registered class, for getters that a base class declares.
template <typename Self, typename T, typename R>
auto idle_getter_of(R (T::*getter)() const) {
    return [getter](const Self& est) {
        require_idle(&est);
        return (est.*getter)();
    };
}
template <typename T, typename R>
auto idle_getter(R (T::*getter)() const) {
    return idle_getter_of<T>(getter);
}

// The package module's call policy (binding_common/call_policy.hpp): types module-local,
// so that the core module can be loaded beside it; native work run by run_released, with
// the estimator marked busy. Reads take the same exclusive mark as fits for now, so a read
// during a fit, or two reads at once, refuse as before; a later change can let reads share it.
struct ReleasedCall {
    static constexpr bool kModuleLocal = true;

    template <typename Work>
    static auto fit(const EstimatorBase* est, Work&& work) -> decltype(work()) {
        return run_released(est, std::forward<Work>(work));
    }
    template <typename Work>
    static auto read(const EstimatorBase* est, Work&& work) -> decltype(work()) {
        return run_released(est, std::forward<Work>(work));
    }
    template <typename Self, typename T, typename R>
    static auto getter(R (T::*get)() const) {
        return idle_getter_of<Self>(get);
    }
};

}  // namespace tessark::package_module
