// Export and import of an estimator's learned state happen outside the estimator (in the
// package bindings, which turn it into plain Python values and back). Each estimator
// befriends its own specialisation, so that the learned members stay private everywhere
// else.
#pragma once

namespace tessark {

template <typename Estimator>
struct StateAccess;

}  // namespace tessark
