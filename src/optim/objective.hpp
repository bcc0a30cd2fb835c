// The callables through which a model hands a smooth function to a minimizer.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <vector>

namespace tessark {

// Returns f(x) and overwrites grad with the gradient at x (d values). The minimizers always
// pass a grad that already holds d elements.
using ObjectiveFunction =
    std::function<double(const std::vector<double>& x, std::vector<double>& grad)>;

// Overwrites out with H(x) * v (d values), H the Hessian of the objective at x.
using HessianVectorProduct = std::function<void(
    const std::vector<double>& x, const std::vector<double>& v, std::vector<double>& out)>;

// The minimizers read d values from what a callable wrote; one that resized its output
// breaks that contract.
inline void check_callable_output(const std::vector<double>& out, std::size_t d) {
    if (out.size() != d) {
        throw std::runtime_error("objective or Hessian product returned a vector of wrong size");
    }
}

// A smooth function as the minimizers see it. A backtracking line search rejects most trials
// of a hard iteration; a model that can value a point on the segment between two points it
// has evaluated more cheaply than by a full evaluation does so for those trials.
class SmoothFunction {
  public:
    virtual ~SmoothFunction() = default;
    // f(x); grad receives the gradient at x.
    virtual double value_and_gradient(const std::vector<double>& x, std::vector<double>& grad) = 0;
    // A line-search trial: f at point = a + t (b - a), where a and b are the two points last
    // given to value_and_gradient, b the later. May differ from f(point) by rounding. Once
    // the value is certain to lie above reject_above (the search rejects the trial then),
    // may stop early and return +infinity.
    virtual double trial_value(const std::vector<double>& a, const std::vector<double>& b, double t,
                               const std::vector<double>& point, double reject_above) = 0;
    // The last trial, at point, is kept: returns f(point) and fills grad with its gradient.
    virtual double accept_trial(const std::vector<double>& point, std::vector<double>& grad) = 0;
};

// An ObjectiveFunction seen as a SmoothFunction: every evaluation and every trial is one call,
// and accepting a trial keeps what that call gave. Checks the size of what f writes.
class CallableFunction final : public SmoothFunction {
  public:
    CallableFunction(const ObjectiveFunction& f, std::size_t d) : f_(f), d_(d), last_grad_(d) {}

    double value_and_gradient(const std::vector<double>& x, std::vector<double>& grad) override {
        const double v = f_(x, grad);
        check_callable_output(grad, d_);
        return v;
    }
    double trial_value(const std::vector<double>&, const std::vector<double>&, double,
                       const std::vector<double>& point, double) override {
        last_value_ = value_and_gradient(point, last_grad_);
        return last_value_;
    }
    double accept_trial(const std::vector<double>&, std::vector<double>& grad) override {
        grad = last_grad_;
        return last_value_;
    }

  private:
    const ObjectiveFunction& f_;
    std::size_t d_;
    std::vector<double> last_grad_;
    double last_value_ = 0.0;
};

}  // namespace tessark
