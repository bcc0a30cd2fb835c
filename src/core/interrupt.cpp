#include "core/interrupt.hpp"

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
    if (source != nullptr && source->stop_requested()) throw Interrupted();
}

}  // namespace tessark
