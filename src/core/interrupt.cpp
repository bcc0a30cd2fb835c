#include "core/interrupt.hpp"

#include <tbb/task_group.h>

namespace tessark {
namespace {

thread_local InterruptSource* current_source = nullptr;

}  // namespace

InterruptScope::InterruptScope(InterruptSource& source) : previous_(current_source) {
    current_source = &source;
}

InterruptScope::~InterruptScope() {
    current_source = previous_;
}

void check_interrupt() {
    InterruptSource* const source = current_source;
    if (source != nullptr) {
        if (source->stop_requested()) throw Interrupted();
        return;
    }
    // A worker thread stops as soon as the loop it works for is being cancelled, which
    // happens once any of the loop's bodies has thrown (a stop on the calling thread
    // included). That first exception is the one the loop rethrows.
    if (tbb::is_current_task_group_canceling()) throw Interrupted();
}

}  // namespace tessark
