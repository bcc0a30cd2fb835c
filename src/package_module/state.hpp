// Learned state as plain Python values: NumPy float64 / int64 arrays (always 1-D, flat),
// floats, ints, bools and strings, in a dict with a "fitted" flag. StateReader reads such a
// dict back and raises ValueError, naming the estimator and the key, on anything malformed,
// so that a setter can validate everything before it changes the estimator. No fit stores
// NaN or an infinity, so the floats it reads must be finite.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/state_access.hpp"
#include "package_module/native_call.hpp"

namespace tessark::package_module {

namespace py = pybind11;

// Sizes and counts (samples, features, classes, nodes) are 32-bit in the estimators.
constexpr std::int64_t kMaxCount = 2147483647;

py::array_t<double> float_array(const std::vector<double>& values);
py::array_t<std::int64_t> int_array(const std::vector<std::int64_t>& values);

class StateReader {
  public:
    // owner names the estimator in messages. Raises ValueError unless state is a dict.
    StateReader(const py::handle& state, std::string owner);

    bool fitted() const { return flag("fitted"); }
    // A 1-D array of exactly size values.
    std::vector<double> floats(const char* key, std::size_t size) const;
    std::vector<std::int64_t> ints(const char* key, std::size_t size) const;
    // A 1-D array of any length.
    std::vector<double> floats(const char* key) const;
    // A 1-D array of exactly size values, each in [0, 1] (probabilities, fractions).
    std::vector<double> fractions(const char* key, std::size_t size) const;
    // A 1-D array of exactly size values, none negative (variances, coefficients).
    std::vector<double> non_negative(const char* key, std::size_t size) const;
    // A 1-D array of any length whose values are ordered, infinities included (split
    // thresholds, where a split between the largest doubles can fall at infinity).
    std::vector<double> comparable(const char* key) const;
    double real(const char* key) const;
    // An int in [lowest, highest].
    std::int64_t integer(const char* key, std::int64_t lowest, std::int64_t highest) const;
    // A count the estimators keep in 32 bits: an int in [lowest, kMaxCount].
    std::int32_t count(const char* key, std::int32_t lowest) const {
        return static_cast<std::int32_t>(integer(key, lowest, kMaxCount));
    }
    bool flag(const char* key) const;
    std::string text(const char* key) const;
    py::list list(const char* key) const;
    py::object value(const char* key) const;

    // Raises ValueError "<owner> state: <what>".
    [[noreturn]] void fail(const std::string& what) const;

  private:
    template <typename T>
    std::vector<T> array(const char* key, const char* kind, std::size_t size, bool any_size) const;
    // Float arrays whose every value is finite and in [lowest, highest].
    std::vector<double> bounded(const char* key, std::size_t size, bool any_size, double lowest,
                                double highest, const char* range) const;

    py::dict state_;
    std::string owner_;
};

// The state of a model made of weights and a bias.
struct LinearModel {
    bool fitted = false;
    std::vector<double> weights;
    double bias = 0.0;
};
py::dict linear_state(const LinearModel& model);
// An unfitted state gives empty weights and a zero bias.
LinearModel read_linear_state(const py::handle& state, const char* owner);

// The state of a model learned as a weight vector and a bias, held in the members that
// Access, the model's StateAccess specialisation (which may name them), points to as
// kWeights and kBias; kName names the model in messages.
template <typename T, typename Access>
struct WeightsAndBiasState {
    static py::dict get(const T& est) {
        const std::vector<double>& weights = est.*Access::kWeights;
        return linear_state({!weights.empty(), weights, est.*Access::kBias});
    }
    static void set(T& est, const py::handle& state) {
        LinearModel model = read_linear_state(state, Access::kName);
        est.*Access::kWeights = std::move(model.weights);
        est.*Access::kBias = model.bias;
    }
};

// Binds get_state() and set_state(state) through StateAccess<T>. get_state may run beside
// reads but not during a fit; set_state, which changes the estimator, beside no call.
template <typename T, typename Class>
void def_state(Class& cls) {
    cls.def(
           "get_state",
           [](const T& est) {
               require_not_fitting(&est);
               return StateAccess<T>::get(est);
           },
           "The learned state as a dict of plain values.")
        .def(
            "set_state",
            [](T& est, const py::handle& state) {
                require_idle(&est);
                StateAccess<T>::set(est, state);
            },
            py::arg("state"),
            "Rebuilds the learned state from get_state()'s dict; ValueError when malformed.");
}

}  // namespace tessark::package_module
