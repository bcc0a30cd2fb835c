// Running native work with the interpreter lock released.
//
// The arguments are converted into call-local storage while the lock is held; run_released
// then releases the lock for the native work alone and takes it back before any Python
// object is touched again. During the work the calling thread polls for Python signals at
// the estimators' checkpoints (main thread only), so Ctrl-C ends a long fit with
// KeyboardInterrupt; the estimator unwinds as from any failure and keeps its previous model.
//
// With the lock released two Python threads can reach the same native object. A reading
// call (predict, transform, ...) only reads the fitted model, so any number of them share
// the object; a fit changes it, so it needs the object to itself. Every call marks its
// estimator for its duration, shared or exclusive, and a call that cannot have the mark it
// needs raises RuntimeError instead of racing.
//
// While the interpreter exits, a thread that takes the lock back is ended by the
// interpreter from inside the lock call, by an unwind that cannot pass the native frames
// without terminating the process. A call whose work returns once the exit has begun
// therefore never takes the lock back: its thread waits for the process to end.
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

// How a call uses its estimator: reads share it, a fit has it alone.
enum class Use { Read, Fit };

// Marks an estimator in use for the lifetime of the guard. Constructed and destroyed with
// the lock held (the table of estimators in use relies on it). Raises RuntimeError when a
// read meets a fit, or a fit meets any other call.
class BusyGuard {
  public:
    BusyGuard(const EstimatorBase* estimator, Use use);
    ~BusyGuard();
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

  private:
    const void* estimator_;
};

// Raises RuntimeError when another thread is fitting the estimator (reads may run): for
// calls that only read it with the lock held.
void require_not_fitting(const EstimatorBase* estimator);
// Raises RuntimeError when any call runs on the estimator: for calls that change it with
// the lock held.
void require_idle(const EstimatorBase* estimator);

// Registers the exit hook that stops released calls from taking the lock back once the
// interpreter exits; called once by the module initialiser.
void watch_interpreter_exit();

// Releases the lock for its lifetime, like py::gil_scoped_release, except that when the
// interpreter has begun to exit the destructor does not take the lock back: the thread
// waits for the process to end instead (see the note at the top).
class ReleasedLock {
  public:
    ReleasedLock();
    ~ReleasedLock();
    ReleasedLock(const ReleasedLock&) = delete;
    ReleasedLock& operator=(const ReleasedLock&) = delete;

  private:
    PyThreadState* state_;
};

// Raises the pending KeyboardInterrupt (or sets one when a stop reached this thread without
// a Python error of its own). Called with the lock held.
[[noreturn]] void raise_interrupted();

// Runs work() with the lock released and returns its result, for native work that
// touches no estimator object (it reads only the call's own arguments).
template <typename Work>
auto run_released(Work&& work) -> decltype(work()) {
    PythonSignals signals;
    try {
        const ReleasedLock release;
        const InterruptScope scope(signals);
        // Isolated, so that while this thread waits inside its own parallel loops it runs
        // only their tasks, never another call's (whose checkpoints are not its own).
        return tbb::this_task_arena::isolate(work);
    } catch (const Interrupted&) {
        raise_interrupted();
    }
}

// Runs work() on the estimator with the lock released and returns its result.
template <typename Work>
auto run_released(const EstimatorBase* estimator, Use use, Work&& work) -> decltype(work()) {
    const BusyGuard busy(estimator, use);
    return run_released(std::forward<Work>(work));
}

// A getter that refuses to read an estimator another thread is training (reads may run).
// Self is the registered class, for getters that a base class declares.
template <typename Self, typename T, typename R>
auto idle_getter_of(R (T::*getter)() const) {
    return [getter](const Self& est) {
        require_not_fitting(&est);
        return (est.*getter)();
    };
}
template <typename T, typename R>
auto idle_getter(R (T::*getter)() const) {
    return idle_getter_of<T>(getter);
}

// The package module's call policy (binding_common/call_policy.hpp): types module-local,
// so that the core module can be loaded beside it; native work run by run_released, with
// the estimator marked in use: shared by reads, exclusive for fits.
struct ReleasedCall {
    static constexpr bool kModuleLocal = true;

    template <typename Work>
    static auto fit(const EstimatorBase* est, Work&& work) -> decltype(work()) {
        return run_released(est, Use::Fit, std::forward<Work>(work));
    }
    template <typename Work>
    static auto read(const EstimatorBase* est, Work&& work) -> decltype(work()) {
        return run_released(est, Use::Read, std::forward<Work>(work));
    }
    template <typename Self, typename T, typename R>
    static auto getter(R (T::*get)() const) {
        return idle_getter_of<Self>(get);
    }
};

}  // namespace tessark::package_module
