/*
 * Converts learned vectors to NumPy arrays for a state dict and reads such a dict back with checks
 * on its entries. A read fetches its key through value(), tests the Python type and only then
 * converts, and the checks report through fail(). The float array readers share bounded(), which
 * adds a range test to what array() returns. The linear model functions at the end are built on
 * these pieces, with the "fitted" flag deciding whether the other keys are written or read.
 */
#include "package_module/state.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace tessark::package_module {

py::array_t<double> float_array(const std::vector<double>& values) {
    py::array_t<double> out(static_cast<py::ssize_t>(values.size()));
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!values.empty())
        std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(double));
    return out;
}

py::array_t<std::int64_t> int_array(const std::vector<std::int64_t>& values) {
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(values.size()));
    if (!values.empty()) {
        std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(std::int64_t));
    }
    return out;
}

StateReader::StateReader(const py::handle& state, std::string owner) : owner_(std::move(owner)) {
    // owner_ is already initialised here, as fail() needs it for its message.
    if (!py::isinstance<py::dict>(state)) fail("expected a dict");
    // Takes a new reference to the caller's dict, not a copy of it.
    state_ = py::reinterpret_borrow<py::dict>(state);
}

void StateReader::fail(const std::string& what) const {
    throw py::value_error(owner_ + " state: " + what);
}

py::object StateReader::value(const char* key) const {
    // Tested first because a plain lookup of a missing key would raise KeyError instead of
    // ValueError.
    if (!state_.contains(key)) fail(std::string("missing key '") + key + "'");
    return state_[key];
}

template <typename T>
std::vector<T> StateReader::array(const char* key, const char* kind, std::size_t size,
                                  bool any_size) const {
    const py::object item = value(key);
    // Only arrays of the exact kind: a cast could turn text or truncated floats into data.
    if (!py::isinstance<py::array_t<T>>(item)) {
        fail(std::string("'") + key + "' must be a NumPy array of " + kind);
    }
    // ensure() gives an empty handle instead of throwing, hence the test below. The c_style flag
    // makes the values contiguous, copying a strided view such as a[::2], so that the pointer
    // range at the end covers exactly the count values.
    const auto values = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(item);
    if (!values || values.ndim() != 1) fail(std::string("'") + key + "' must be 1-dimensional");
    const auto count = static_cast<std::size_t>(values.size());
    // With any_size set, size is ignored, and callers pass 0 for it.
    if (!any_size && count != size) {
        fail(std::string("'") + key + "' must hold " + std::to_string(size) + " values, not " +
             std::to_string(count));
    }
    return std::vector<T>(values.data(), values.data() + count);
}

std::vector<double> StateReader::bounded(const char* key, std::size_t size, bool any_size,
                                         double lowest, double highest, const char* range) const {
    std::vector<double> values = array<double>(key, "float64", size, any_size);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // False for NaN as well.
        if (!(values[i] >= lowest && values[i] <= highest)) {
            fail(std::string("'") + key + "' holds " + range + " at index " + std::to_string(i));
        }
    }
    return values;
}

namespace {
// As bounds, -kLargest and kLargest let every finite double through and shut out both infinities.
constexpr double kLargest = std::numeric_limits<double>::max();
}  // namespace

std::vector<double> StateReader::floats(const char* key, std::size_t size) const {
    return bounded(key, size, false, -kLargest, kLargest, "a value that is not finite");
}

// The values themselves are not range-checked, so a caller that uses them as indices must do that,
// as read_split_links does.
std::vector<std::int64_t> StateReader::ints(const char* key, std::size_t size) const {
    return array<std::int64_t>(key, "int64", size, false);
}

std::vector<double> StateReader::floats(const char* key) const {
    return bounded(key, 0, true, -kLargest, kLargest, "a value that is not finite");
}

std::vector<double> StateReader::comparable(const char* key) const {
    const double infinity = std::numeric_limits<double>::infinity();
    // With infinite bounds only NaN fails the comparison in bounded().
    return bounded(key, 0, true, -infinity, infinity, "NaN");
}

std::vector<double> StateReader::fractions(const char* key, std::size_t size) const {
    return bounded(key, size, false, 0.0, 1.0, "a value outside [0, 1]");
}

std::vector<double> StateReader::non_negative(const char* key, std::size_t size) const {
    return bounded(key, size, false, 0.0, kLargest, "a negative or non-finite value");
}

double StateReader::real(const char* key) const {
    const py::object item = value(key);
    // An int is accepted too, so a hand-written 1 reads as 1.0.
    if (!py::isinstance<py::float_>(item) && !py::isinstance<py::int_>(item)) {
        fail(std::string("'") + key + "' must be a float");
    }
    const double number = item.cast<double>();
    if (!std::isfinite(number)) fail(std::string("'") + key + "' must be finite");
    return number;
}

std::int64_t StateReader::integer(const char* key, std::int64_t lowest,
                                  std::int64_t highest) const {
    const py::object item = value(key);
    // Python's bool is a subclass of int, so True would pass as 1 without the second test.
    if (!py::isinstance<py::int_>(item) || py::isinstance<py::bool_>(item)) {
        fail(std::string("'") + key + "' must be an int");
    }
    const py::int_ number = item;
    // Compared as Python ints, which have no size limit: 2**70 is refused here with the range
    // message, before the cast to 64 bits, where it would not fit.
    if (number < py::int_(lowest) || number > py::int_(highest)) {
        fail(std::string("'") + key + "' must be in [" + std::to_string(lowest) + ", " +
             std::to_string(highest) + "]");
    }
    return number.cast<std::int64_t>();
}

bool StateReader::flag(const char* key) const {
    const py::object item = value(key);
    if (!py::isinstance<py::bool_>(item)) fail(std::string("'") + key + "' must be a bool");
    return item.cast<bool>();
}

std::string StateReader::text(const char* key) const {
    const py::object item = value(key);
    if (!py::isinstance<py::str>(item)) fail(std::string("'") + key + "' must be a str");
    return item.cast<std::string>();
}

// Only the container's type is checked; the elements are left to the caller.
py::list StateReader::list(const char* key) const {
    const py::object item = value(key);
    if (!py::isinstance<py::list>(item)) fail(std::string("'") + key + "' must be a list");
    return py::reinterpret_borrow<py::list>(item);
}

py::dict linear_state(const LinearModel& model) {
    py::dict state;
    state["fitted"] = model.fitted;
    // An unfitted model writes the flag alone, and read_linear_state returns before it looks for
    // the other keys.
    if (model.fitted) {
        state["weights"] = float_array(model.weights);
        state["bias"] = model.bias;
    }
    return state;
}

LinearModel read_linear_state(const py::handle& state, const char* owner) {
    const StateReader in(state, owner);
    // Filled as a local, so a throw on a later key leaves the estimator as it was:
    // WeightsAndBiasState::set assigns its members only after this returns.
    LinearModel model;
    model.fitted = in.fitted();
    if (!model.fitted) return model;
    model.weights = in.floats("weights");
    model.bias = in.real("bias");
    return model;
}

}  // namespace tessark::package_module
