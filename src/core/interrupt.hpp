// Cancellation of long native work. Estimators call check_interrupt() at cheap points
// (between iterations, sweeps, trees, tree nodes). A thread can install an InterruptSource
// for the duration of a call; when that source reports a stop, check_interrupt() throws
// Interrupted, which unwinds the work like any other failure, so a fit keeps its previous
// model. Only the thread that installed the source polls it; a parallel loop it started
// rethrows the exception on it, and the loop's other threads stop at their next checkpoint
// once the loop is being cancelled. Without a source and outside a cancelled loop,
// check_interrupt() does nothing.
#pragma once

#include <exception>

namespace tessark {

class Interrupted : public std::exception {
  public:
    const char* what() const noexcept override { return "interrupted"; }
};

class InterruptSource {
  public:
    virtual ~InterruptSource() = default;
    // True when the work should stop. Called often: implementations rate-limit themselves.
    virtual bool stop_requested() = 0;
};

// Installs a source on the calling thread for its lifetime, restoring the previous one.
class InterruptScope {
  public:
    explicit InterruptScope(InterruptSource& source);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

  private:
    InterruptSource* previous_;
};

// Throws Interrupted when the calling thread's source asks to stop, or when the parallel
// loop the calling thread works for is being cancelled.
void check_interrupt();

}  // namespace tessark
