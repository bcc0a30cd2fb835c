#include "linear/logistic_loss.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/blas.hpp"
#include "core/checks.hpp"
#include "core/ordered_sum.hpp"
#include "core/simd.hpp"
#include "core/vector_math.hpp"
#include "linear/logistic_row_kernels.hpp"

namespace tessark {
namespace {

// A chunk's rows take about this many bytes, so that they are still in the core's cache
// when the gradient's product reads them a second time. The count depends on the shape
// only, never on the machine.
constexpr std::size_t kChunkBytes = std::size_t(256) << 10;
constexpr std::size_t kMinChunkRows = 64;

std::size_t chunk_rows_for(std::size_t m) {
    return std::max(kMinChunkRows, kChunkBytes / (sizeof(double) * std::max<std::size_t>(1, m)));
}

constexpr double kOnePlus = 1.000000000000001;  // the double nearest 1 + 1e-15

// The element-wise loops below are built for AVX-512, AVX2 and the baseline; each element's
// arithmetic is the same in every build.
#define TESSARK_ELEMENTWISE TESSARK_CLONES("avx512f", "avx2", "default")

TESSARK_ELEMENTWISE void negate(const double* z, std::size_t rows, double* out) {
    for (std::size_t k = 0; k < rows; ++k) out[k] = -z[k];
}

TESSARK_ELEMENTWISE void reciprocal_of_one_plus(double* t, std::size_t rows) {
    for (std::size_t k = 0; k < rows; ++k) t[k] = 1.0 / (t[k] + 1.0);
}

// p[k] = 1 / (exp(-z[k]) + 1); p may be z.
void probabilities(const double* z, std::size_t rows, double* p) {
    negate(z, rows, p);
    exp_inplace(p, rows);
    reciprocal_of_one_plus(p, rows);
}

// work[k] = p + 1e-15 for a label of 1 and 1 + 1e-15 - p for a label of 0. The label
// weighs both, which picks one exactly (the other product is a zero) without a branch.
TESSARK_ELEMENTWISE void log_arguments(const double* y, const double* p, std::size_t rows,
                                       double* work) {
    for (std::size_t k = 0; k < rows; ++k) {
        work[k] = y[k] * (p[k] + 1e-15) + (1.0 - y[k]) * (kOnePlus - p[k]);
    }
}

#undef TESSARK_ELEMENTWISE

bool all_binary(const std::vector<double>& y) {
    return std::all_of(y.begin(), y.end(), [](double v) { return v == 0.0 || v == 1.0; });
}

// terms plus, in order, each k's -y log(p + 1e-15) + (y - 1) log(1 + 1e-15 - p); the 1e-15
// terms keep the loss finite where p is exactly 0 or 1.
double loss_terms(const double* y, const double* p, std::size_t rows, double terms) {
    for (std::size_t k = 0; k < rows; ++k) {
        terms += -y[k] * std::log(p[k] + 1e-15) + (y[k] - 1.0) * std::log(kOnePlus - p[k]);
    }
    return terms;
}

// The same for labels that are all exactly 0 or 1: one of the two products is then a zero
// and the other logarithm gives the same term on its own. The logarithms are taken
// together, in vectors, in work.
double binary_loss_terms(const double* y, const double* p, std::size_t rows, double* work,
                         double terms) {
    log_arguments(y, p, rows, work);
    log_inplace(work, rows);
    for (std::size_t k = 0; k < rows; ++k) terms += -work[k];
    return terms;
}

// The terms of chunks summed as the chunks finish, in any order, to see early whether a
// trial's loss lies above the line search's bound. Only the decision to stop is taken from
// this sum, never a value: the margin, 1e-9 relative (the rounding of the full sum is below
// n * 2^-53 relative, 1e-11 for a million samples) and 1e-14 per sample (a term is at
// least -1.2e-15), leaves the full loss certainly above the bound whenever it stops.
class EarlyRejection {
  public:
    EarlyRejection(bool terms_bounded_below, double reject_above, double penalty, std::size_t n)
        : enabled_(terms_bounded_below && std::isfinite(reject_above) && std::isfinite(penalty)),
          bound_(reject_above - penalty),
          slack_(1e-9 * (std::fabs(reject_above) + std::fabs(penalty)) +
                 1e-14 * static_cast<double>(n)) {}

    bool stopped() const { return stop_.load(std::memory_order_relaxed); }

    void add(double terms) {
        if (!enabled_) return;
        double seen = seen_.load(std::memory_order_relaxed);
        while (!seen_.compare_exchange_weak(seen, seen + terms, std::memory_order_relaxed)) {
        }
        seen += terms;
        if (seen * (1.0 - 1e-9) > bound_ + slack_) stop_.store(true, std::memory_order_relaxed);
    }

  private:
    bool enabled_;
    double bound_;
    double slack_;
    std::atomic<double> seen_{0.0};
    std::atomic<bool> stop_{false};
};

}  // namespace

LogisticLoss::LogisticLoss(const std::vector<double>& X, const std::vector<double>& y,
                           std::int32_t n, std::int32_t d, double lambda)
    : X_(nullptr, 0, 0, 1, 0), y_(y), lambda_(lambda), n_(0), d_(0), chunk_rows_(0) {
    const auto rows = static_cast<std::size_t>(n);
    const auto cols = static_cast<std::size_t>(d) - 1;
    if (n < 0 || d < 1 || X.size() != rows * cols) {
        throw std::runtime_error("X_config size does not match n * m");
    }
    if (y.size() != rows) throw std::runtime_error("y size does not match n");
    binary_labels_ = all_binary(y);
    X_ = MatrixView::column_major(X.data(), rows, cols);
    n_ = rows;
    d_ = cols + 1;
    chunk_rows_ = chunk_rows_for(cols);
    lda_ = std::max<std::size_t>(1, rows);
}

LogisticLoss::LogisticLoss(const MatrixView& X, const std::vector<double>& y, double lambda)
    : X_(X), y_(y), lambda_(lambda), n_(X.n()), d_(X.m() + 1), chunk_rows_(chunk_rows_for(X.m())) {
    if (y.size() != n_) throw std::runtime_error("y size does not match n");
    binary_labels_ = all_binary(y);
    const std::size_t m = X.m();
    // BLAS asks for a leading dimension of at least the rows it reads, even where a single
    // column or row makes it meaningless.
    if (X.columns_contiguous()) {
        layout_ = Layout::Columns;
        lda_ = m <= 1 ? std::max<std::size_t>(1, n_) : static_cast<std::size_t>(X.col_stride());
    } else if (X.rows_contiguous()) {
        layout_ = Layout::Rows;
        lda_ = n_ <= 1 ? std::max<std::size_t>(1, m) : static_cast<std::size_t>(X.row_stride());
    } else {
        packed_ = to_column_major(X);
        X_ = MatrixView::column_major(packed_.data(), n_, m);
        lda_ = std::max<std::size_t>(1, n_);
    }
}

LogisticLoss::LogisticLoss(const MatrixView& X, const std::vector<double>& y, double lambda,
                           const std::vector<double>& offsets)
    : LogisticLoss(X, y, lambda) {
    if (offsets.size() != X.m()) {
        throw std::invalid_argument("offsets must hold one value per feature");
    }
    offsets_ = &offsets;
}

LogisticLoss::LogisticLoss(const MatrixView& X, const std::vector<double>& y, double lambda,
                           CentreOnMeans)
    : LogisticLoss(X, y, lambda) {
    offsets_ = &means_;
    means_pending_ = true;
    scan_pending_ = true;
}

const std::vector<double>& LogisticLoss::column_means() {
    if (offsets_ != &means_) return offsets_ != nullptr ? *offsets_ : means_;
    if (means_pending_) {
        scan_pending_ = true;
        const std::size_t at = d_ + 1;
        const std::vector<double> sums =
            sum_chunks([&](double* partial, std::size_t begin, std::size_t rows,
                           double*) { add_chunk_columns(begin, rows, partial + at); },
                       d_ - 1);
        take_column_sums(sums.data() + at);
    }
    return means_;
}

void LogisticLoss::add_chunk_columns(std::size_t begin, std::size_t rows, double* sums) const {
    const std::size_t m = d_ - 1;
    if (m == 0 || rows == 0) return;
    if (layout_ == Layout::Rows) {
        const double* x = X_.at(begin, 0);
        for (std::size_t k = 0; k < rows; ++k, x += lda_) {
            for (std::size_t j = 0; j < m; ++j) sums[j] += x[j];
        }
        return;
    }
    for (std::size_t j = 0; j < m; ++j) {
        const double* x = X_.at(begin, j);
        double sum = sums[j];
        for (std::size_t k = 0; k < rows; ++k) sum += x[k];
        sums[j] = sum;
    }
}

void LogisticLoss::take_column_sums(const double* sums) {
    scan_pending_ = false;
    const std::size_t m = d_ - 1;
    // A non-finite value makes its feature's sum NaN or infinite; a sum that overflowed
    // from finite values alone is told apart by a check of every value.
    const bool sums_finite = all_finite(sums, m);
    if (!sums_finite && !all_finite(X_)) {
        throw std::invalid_argument("Input contains NaN or infinity");
    }
    if (!means_pending_) return;
    means_.assign(m, 0.0);
    if (n_ > 0) {
        const double scale = 1.0 / static_cast<double>(n_);
        for (std::size_t j = 0; j < m; ++j) means_[j] = sums[j] * scale;
    }
    if (!all_finite(means_)) throw std::invalid_argument("Feature means overflow");
    means_pending_ = false;
}

void LogisticLoss::check_theta(const std::vector<double>& theta) const {
    if (theta.size() != d_) {
        throw std::runtime_error("theta size does not match number of features");
    }
}

void LogisticLoss::chunk_scores(std::size_t begin, std::size_t rows, const double* w,
                                double* z) const {
    const std::size_t m = d_ - 1;
    const double bias = shifted_bias(w);
    std::fill(z, z + rows, bias);
    if (m == 0 || rows == 0) return;
    const double* block = X_.at(begin, 0);
    if (layout_ == Layout::Columns) {
        blas::gemv(rows, m, 1.0, block, lda_, w, 1.0, z);
    } else {
        row_block_scores(block, lda_, rows, m, w, bias, z);
    }
}

void LogisticLoss::add_chunk_transposed(std::size_t begin, std::size_t rows, const double* r,
                                        double* out) const {
    const std::size_t m = d_ - 1;
    double sum = 0.0;
    for (std::size_t k = 0; k < rows; ++k) sum += r[k];
    out[m] += sum;
    if (m == 0 || rows == 0) return;
    const double* block = X_.at(begin, 0);
    if (layout_ == Layout::Columns) {
        blas::gemv_t(rows, m, 1.0, block, lda_, r, 1.0, out);
    } else {
        row_block_transposed(block, lda_, rows, m, r, out);
    }
}

template <typename Chunk>
std::vector<double> LogisticLoss::sum_chunks(Chunk&& chunk, std::size_t extra) const {
    GroupedSum sum(n_, chunk_rows_, d_ + 1 + extra);
    std::vector<std::vector<double>> scratch(sum.groups());
    // Each chunk is one single-threaded BLAS call: BLAS's own threads would split the
    // chunk's sums by their number, and the rounding with it.
    const blas::SingleThreaded single_threaded_blas;
    sum.for_each_chunk([&](std::size_t group, std::size_t begin, std::size_t end) {
        if (end == begin) return;
        std::vector<double>& buffer = scratch[group];
        buffer.resize(2 * chunk_rows_);
        chunk(sum.partial(group), begin, end - begin, buffer.data());
    });
    return sum.total();
}

double LogisticLoss::chunk_terms(std::size_t begin, std::size_t rows, const double* z, double* p,
                                 double* work, double terms) const {
    probabilities(z, rows, p);
    const double* y = y_.data() + begin;
    return binary_labels_ ? binary_loss_terms(y, p, rows, work, terms)
                          : loss_terms(y, p, rows, terms);
}

double LogisticLoss::shifted_bias(const double* w) const {
    const std::size_t m = d_ - 1;
    // While the means are pending the weights are zero (see loss_and_gradient).
    if (offsets_ == nullptr || means_pending_) return w[m];
    double shift = 0.0;
    for (std::size_t j = 0; j < m; ++j) shift += (*offsets_)[j] * w[j];
    return w[m] - shift;
}

void LogisticLoss::centre_products(std::vector<double>& sums) const {
    if (offsets_ == nullptr) return;
    const std::size_t m = d_ - 1;
    for (std::size_t j = 0; j < m; ++j) sums[j] -= (*offsets_)[j] * sums[m];
}

double LogisticLoss::penalty(const std::vector<double>& theta) const {
    const double norm = blas::nrm2(d_, theta.data());
    return 0.5 * lambda_ * norm * norm;
}

double LogisticLoss::penalised(double terms, const std::vector<double>& theta) const {
    return terms + penalty(theta);
}

double LogisticLoss::loss_and_gradient(const std::vector<double>& theta,
                                       std::vector<double>& grad) {
    check_theta(theta);
    const std::size_t d = d_;
    // The scores need the means only through offsets . w, nothing at zero weights: the
    // means can then come from this very pass. Elsewhere they are needed first.
    if (means_pending_ &&
        !std::all_of(theta.begin(), theta.end() - 1, [](double v) { return v == 0.0; })) {
        column_means();
    }
    // Only the means need the column sums. Every value of X meets the gradient's feature
    // entries in a product with its sample's residual, and a NaN or infinite value leaves
    // that product, and every sum it enters, NaN or infinite: finite entries show a finite X
    // just as finite column sums do.
    const bool scan = scan_pending_ && means_pending_;
    const bool check_products = scan_pending_ && !means_pending_;
    // The older slot takes the new point.
    Evaluated& slot = evaluated_[1 - latest_];
    slot.theta.clear();
    slot.scores.resize(n_);
    double* scores = slot.scores.data();
    const std::size_t m = d - 1;
    std::vector<double> sums = sum_chunks(
        [&](double* partial, std::size_t begin, std::size_t rows, double* r) {
            if (scan) add_chunk_columns(begin, rows, partial + d + 1);
            double* z = scores + begin;
            const double* y = y_.data() + begin;
            double terms = 0.0;
            // The probabilities go where their residuals will be; the logarithms' scratch is
            // r's second half.
            const auto residuals = [&](std::size_t first, std::size_t count) {
                terms =
                    chunk_terms(begin + first, count, z + first, r + first, r + chunk_rows_, terms);
                for (std::size_t k = first; k < first + count; ++k) r[k] = r[k] - y[k];
            };
            if (layout_ == Layout::Rows && m > 0 && rows > 0) {
                const double* w = theta.data();
                row_block_fit(X_.at(begin, 0), lda_, rows, m, w, shifted_bias(w), z, r, partial,
                              residuals);
            } else {
                chunk_scores(begin, rows, theta.data(), z);
                residuals(0, rows);
                add_chunk_transposed(begin, rows, r, partial);
            }
            partial[d] += terms;
        },
        scan ? d - 1 : 0);
    if (scan) take_column_sums(sums.data() + d + 1);
    if (check_products) take_column_sums(sums.data());
    centre_products(sums);
    slot.theta = theta;
    latest_ = 1 - latest_;
    grad.assign(sums.begin(), sums.begin() + std::ptrdiff_t(d));
    blas::axpy(d, lambda_, theta.data(), grad.data());
    return penalised(sums[d], theta);
}

const LogisticLoss::Evaluated* LogisticLoss::evaluated_at(const std::vector<double>& theta) const {
    for (const Evaluated& slot : evaluated_) {
        if (!slot.theta.empty() && slot.theta == theta) return &slot;
    }
    return nullptr;
}

double LogisticLoss::loss_between(const std::vector<double>& a, const std::vector<double>& b,
                                  double t, const std::vector<double>& point, double reject_above) {
    check_theta(point);
    if (means_pending_) column_means();
    const std::size_t d = d_;
    const Evaluated* at_a = evaluated_at(a);
    const Evaluated* at_b = evaluated_at(b);
    const bool combine = at_a != nullptr && at_b != nullptr && std::isfinite(t);
    EarlyRejection early(binary_labels_, reject_above, penalty(point), n_);
    const std::vector<double> sums =
        sum_chunks([&](double* partial, std::size_t begin, std::size_t rows, double* z) {
            if (early.stopped()) return;
            if (combine) {
                const double* za = at_a->scores.data() + begin;
                const double* zb = at_b->scores.data() + begin;
                for (std::size_t k = 0; k < rows; ++k) z[k] = za[k] + t * (zb[k] - za[k]);
            } else {
                chunk_scores(begin, rows, point.data(), z);
            }
            // The probabilities overwrite the scores: only the sum of the terms is kept.
            const double terms = chunk_terms(begin, rows, z, z, z + chunk_rows_, 0.0);
            partial[d] += terms;
            early.add(terms);
        });
    if (early.stopped()) return std::numeric_limits<double>::infinity();
    return penalised(sums[d], point);
}

const double* LogisticLoss::probabilities_at(const std::vector<double>& theta) {
    if (other_theta_ == theta) return other_probabilities_.data();
    other_probabilities_.resize(n_);
    other_theta_.clear();
    double* p = other_probabilities_.data();
    // An evaluated point's scores give its probabilities without reading X; taken chunk by
    // chunk, they are exactly those its loss and gradient used.
    const Evaluated* slot = evaluated_at(theta);
    sum_chunks([&](double*, std::size_t begin, std::size_t rows, double* z) {
        if (slot != nullptr) {
            probabilities(slot->scores.data() + begin, rows, p + begin);
        } else {
            chunk_scores(begin, rows, theta.data(), z);
            probabilities(z, rows, p + begin);
        }
    });
    other_theta_ = theta;
    return p;
}

void LogisticLoss::hessian_vector_product(const std::vector<double>& theta,
                                          const std::vector<double>& v, std::vector<double>& Hv) {
    if (theta.size() != d_ || v.size() != d_) {
        throw std::runtime_error("theta or v size does not match number of features");
    }
    if (means_pending_) column_means();
    const std::size_t d = d_;
    const double* p = probabilities_at(theta);
    std::vector<double> sums =
        sum_chunks([&](double* partial, std::size_t begin, std::size_t rows, double* u) {
            chunk_scores(begin, rows, v.data(), u);
            for (std::size_t k = 0; k < rows; ++k) {
                const double pk = p[begin + k];
                u[k] *= pk * (1.0 - pk);
            }
            add_chunk_transposed(begin, rows, u, partial);
        });
    centre_products(sums);
    Hv.assign(sums.begin(), sums.begin() + std::ptrdiff_t(d));
    blas::axpy(d, lambda_, v.data(), Hv.data());
}

}  // namespace tessark
