/*
 * Trains a two-class SVM and scores queries in one of two forms. With the linear kernel or random
 * features the model is a weight vector plus a bias, and scoring is a matrix-vector product;
 * otherwise a score is a kernel sum over the support vectors. fit trains on local copies, fits a
 * logistic regression to the resulting scores, and stores the model in the members at the end. The
 * predict_score overloads check the query's shape before scoring, and predict and predict_proba
 * build on them, so labels and probabilities come from the same decision values.
 */
#include "svm/svm_classification.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/blas.hpp"
#include "core/checks.hpp"
#include "core/design_matrix.hpp"
#include "core/parallel.hpp"
#include "core/row_products.hpp"
#include "core/vector_math.hpp"
#include "svm/random_features.hpp"
#include "svm/smo.hpp"

namespace tessark {
namespace {

// Queries per block of the kernel expansion: one gemm against the support vectors each.
constexpr std::size_t kQueryBlock = 64;

constexpr PredictMessages kPredictMessages{
    nullptr, "X has {m} features, but the model was fitted with {trained}",
    "X holds fewer than n * m values", "the model has no weights: call fit first"};

// A longer X is accepted; the surplus values are ignored.
void require_values(const std::vector<double>& X, std::size_t n, std::size_t m) {
    require(holds_at_least(X, n, m), kPredictMessages.size_mismatch);
}

double sigmoid(double s) {
    // For a very negative s the exponential overflows to infinity and the result is 0, so no NaN
    // arises from a finite score.
    return 1.0 / (std::exp(-s) + 1.0);
}

}  // namespace

SVMClassification::SVMClassification(double C, double tol, int max_passes, std::string kernel,
                                     bool gamma_scale, double gamma, double coef0, int degree,
                                     bool approx_kernel)
    : C_(C),
      tol_(tol),
      max_passes_(max_passes),
      kernel_(std::move(kernel)),
      gamma_scale_(gamma_scale),
      gamma_(gamma_scale ? 0.0 : gamma),
      coef0_(coef0),
      degree_(degree),
      approx_kernel_(approx_kernel),
      calibrator_() {}  // LogisticRegression with its default settings

// gamma is a parameter because fit needs the new value before gamma_ is updated; until training
// succeeds, gamma_ still belongs to the previous model.
KernelParams SVMClassification::kernel_params(double gamma) const {
    KernelParams p;
    p.kind = kernel_kind(kernel_);
    p.gamma = gamma;
    p.coef0 = coef0_;
    p.degree = static_cast<double>(degree_);
    return p;
}

// 1 / (m * var) over all n * m values of X; a variance that is not positive counts as 1.
// NaN when the sums overflow.
double SVMClassification::derived_gamma(const std::vector<double>& X, std::size_t n,
                                        std::size_t m) const {
    const std::size_t N = n * m;
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t k = 0; k < N; ++k) {
        s1 += X[k];
        s2 += X[k] * X[k];
    }
    double var = 1.0;
    if (N != 0) {
        const double mean = s1 / static_cast<double>(N);
        // The fused operation computes s2 / N - mean^2 with a single rounding for the product and
        // the difference. One sample (1, 3) has s1 = 4, s2 = 10 and mean 2, so var = 5 - 4 = 1 and
        // gamma = 1 / (2 * 1) = 0.5.
        var = std::fma(-mean, mean, s2 / static_cast<double>(N));
        // Sums that overflowed give no variance to derive gamma from: NaN, which fit refuses.
        if (!std::isfinite(s1) || !std::isfinite(s2))
            return std::numeric_limits<double>::quiet_NaN();
        // Constant data has variance 0, or slightly less after rounding, which would make gamma
        // infinite or negative.
        if (var <= 0.0) var = 1.0;
    }
    return 1.0 / (static_cast<double>(m) * var);
}

void SVMClassification::fit(const std::vector<double>& X, const std::vector<double>& y,
                            std::size_t n, std::size_t m) {
    require(n != 0, "fit: X has no samples");
    require(m != 0, "fit: X has no features");
    // The size checks come before the loops that read n labels and n * m values, so those loops
    // stay within the vectors.
    require_values(X, n, m);
    require(y.size() >= n, "fit: y holds fewer than n labels");
    for (std::size_t i = 0; i < n; ++i) {
        require(y[i] == -1.0 || y[i] == 1.0, "fit: labels must be -1 or +1");
    }
    // The random features can be wider than X, so the larger width counts: m = 10 with rff_dim_ =
    // 100 is checked as 100, even when the features are not used.
    require(fits_int32(n, std::max(m, rff_dim_)), "fit: X is too large");
    require(all_finite(X.data(), n * m), "fit: X contains NaN or infinity");

    // gamma comes from the input features, before any random feature map, because drawing that map
    // needs it.
    const double gamma = gamma_scale_ ? derived_gamma(X, n, m) : gamma_;
    if (!std::isfinite(gamma)) {
        throw std::invalid_argument(
            gamma_scale_ ? "fit: gamma derived from X is not finite (the variance of X "
                           "overflowed); rescale X"
                         : "fit: gamma must be finite");
    }
    // Set before training, so it stays true even if a later step throws. calibrated_ is what marks
    // a completed fit.
    initialized_ = true;
    const KernelParams params = kernel_params(gamma);
    if (params.kind == KernelKind::Unsupported) {
        gamma_ = gamma;
        throw std::invalid_argument("Unsupported kernel type");
    }

    // Everything is trained into locals, so a failure keeps the previous model.
    std::vector<double> Xt(X.begin(), X.begin() + static_cast<std::ptrdiff_t>(n * m));
    // X and y may be longer than needed; the copies hold exactly n * m values and n labels.
    const std::vector<double> yt(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n));
    std::size_t mt = m;
    std::vector<double> rff_weights;
    std::vector<double> rff_offsets;
    // From here on Xt is the n x mt training matrix, column-major, whichever branch ran. m keeps
    // the input width, which later queries are checked against.
    if (approx_kernel_) {
        draw_random_features(gamma, m, rff_dim_, rff_weights, rff_offsets);
        std::vector<double> Z;
        apply_random_features(rff_weights, rff_offsets, Xt, n, m, Z);
        Xt = std::move(Z);
        mt = rff_dim_;
    }

    SmoState state;
    {
        // The n x n kernel storage lives for this fit only.
        LargeBuffer kernel_storage;
        // K is declared after its storage and so destroyed before it. Both are gone at the closing
        // brace, which frees the large buffer before the weights and the calibrator are computed.
        const KernelMatrix K(Xt, n, mt, params, kernel_storage);

        SmoSettings settings;
        settings.C = C_;
        settings.tol = tol_;
        settings.max_passes = max_passes_;
        state = run_smo(K, yt, settings);
    }

    // Primal weights (linear kernel, approximate mode) and the calibrator depend only on the
    // final alphas and bias: a refit after each earlier sweep would be replaced unseen.
    std::vector<double> primal_weights;
    std::vector<double> scores = state.decision;
    // The scores are recomputed from the weights, so the calibrator is trained on values formed
    // the same way as those predict_score returns. Samples 1 and -1 with labels 1 and -1 and
    // alphas 0.5 give coef (0.5, -0.5), weight 0.5 + 0.5 = 1 and, with bias 0, scores 1 and -1.
    if (uses_primal()) {
        std::vector<double> coef(n);
        for (std::size_t i = 0; i < n; ++i) coef[i] = yt[i] * state.alphas[i];
        primal_weights.resize(mt);
        transposed_times(n, mt, Xt.data(), n, coef.data(), primal_weights.data());
        rows_times(n, mt, Xt.data(), n, primal_weights.data(), 0.0, scores.data());
        for (double& v : scores) v += state.bias;
    }
    std::vector<double> targets(n);
    // Label +1 becomes class 1, so the second value of each calibrated pair is P(+1);
    // probabilities_of relies on this.
    for (std::size_t i = 0; i < n; ++i) targets[i] = yt[i] > 0.0 ? 1.0 : 0.0;
    // Finite input can still overflow the kernel values or the sweep; such a model is not kept.
    require_finite_learned(state.alphas, "SVMClassification", "dual coefficients");
    require_finite_learned(state.bias, "SVMClassification", "bias");
    require_finite_learned(primal_weights, "SVMClassification", "weights");
    require_finite_learned(scores, "SVMClassification", "decision values");
    // Fitting a copy leaves the stored calibrator untouched if this step throws.
    LogisticRegression calibrator = calibrator_;
    calibrator.fit(scores, targets, n, 1);

    // The members are replaced from here on, after the checks and the calibration have passed.
    gamma_ = gamma;
    X_train_ = std::move(Xt);
    y_train_ = yt;
    n_train_ = n;
    m_train_ = mt;
    // The two widths differ in approximate mode: an X with 10 features and rff_dim_ = 100 leaves
    // m_train_ = 100 and n_features_ = 10.
    n_features_ = m;
    rff_weights_ = std::move(rff_weights);
    rff_offsets_ = std::move(rff_offsets);
    alphas_ = std::move(state.alphas);
    bias_ = state.bias;
    error_cache_ = std::move(state.error_cache);
    active_ = std::move(state.active);
    primal_weights_ = std::move(primal_weights);
    calibrator_ = std::move(calibrator);
    calibrated_ = true;
    // Must follow the assignments above, since it reads the stored samples, labels and alphas
    // rather than the locals.
    keep_support_vectors();
}

void SVMClassification::keep_support_vectors() {
    // Rows are appended below, so whatever an earlier fit left must go first.
    sv_rows_.clear();
    sv_coef_.clear();
    sv_sq_norms_.clear();
    if (uses_primal()) return;
    // Samples with a = 0 add exactly 0 to every kernel sum, so only the others are kept.
    for (std::size_t i = 0; i < n_train_; ++i) {
        if (alphas_[i] == 0.0) continue;
        double sq = 0.0;
        for (std::size_t j = 0; j < m_train_; ++j) {
            // The training matrix is column-major, while sv_rows_ takes one whole sample after
            // another, the layout the matrix product in kernel_expansion reads. With 3 samples of
            // 2 features, sample 1 is gathered from positions 1 and 4.
            const double v = X_train_[i + j * n_train_];
            sv_rows_.push_back(v);
            sq += v * v;
        }
        sv_coef_.push_back(alphas_[i] * y_train_[i]);
        sv_sq_norms_.push_back(sq);
    }
}

void SVMClassification::compute_approx_features(const std::vector<double>& X,
                                                std::vector<double>& Z, std::size_t n,
                                                std::size_t m) const {
    // The offsets are filled by a fit in approximate mode, so an empty vector means that there is
    // no map to apply.
    require(!rff_offsets_.empty(), "the random feature map is drawn by fit: call fit first");
    apply_random_features(rff_weights_, rff_offsets_, X, n, m, Z);
}

void SVMClassification::check_query(const MatrixView& X) const {
    // Before any fit the kernel expansion has no training samples and every score is the
    // bias, whatever m; the primal weights exist only after a fit.
    const bool fitted = !uses_primal() || !primal_weights_.empty();
    const bool any_training = uses_primal() || n_train_ != 0;
    // Without training samples the query's own width is passed as the expected one, so the width
    // comparison cannot fail.
    require_predict_input(fitted, X, any_training ? n_features_ : X.m(), kPredictMessages);
}

std::vector<double> SVMClassification::predict_score(const std::vector<double>& X, std::size_t n,
                                                     std::size_t m) {
    // The view is built from a bare pointer and cannot tell how long X is, so the length is
    // checked here.
    require_values(X, n, m);
    // The approximate mode stays on the vector, which is already column-major, and so avoids the
    // copy made in the view overload.
    if (!approx_kernel_) return predict_score(MatrixView::column_major(X.data(), n, m));
    check_query(MatrixView::column_major(X.data(), n, m));
    return approximate_scores(X, n, m);
}

std::vector<double> SVMClassification::predict_score(const MatrixView& X) {
    check_query(X);
    const std::size_t n = X.n();
    if (!uses_primal()) return kernel_expansion(X);
    // The feature map reads the samples column by column.
    if (approx_kernel_) return approximate_scores(to_column_major(X), n, X.m());
    std::vector<double> result(n, 0.0);
    if (n == 0) return result;
    if (X.columns_contiguous()) {
        // With a single column the stride between columns has no meaning and may be any value, so
        // n serves as the leading dimension.
        const std::size_t lda = X.m() == 1 ? n : static_cast<std::size_t>(X.col_stride());
        rows_times(n, X.m(), X.data(), lda, primal_weights_.data(), 0.0, result.data());
    } else {
        result = linear_predict(X, primal_weights_, 0.0);
    }
    // Both products above run with an intercept of 0.0, so the bias is added once, here.
    for (double& v : result) v += bias_;
    return result;
}

std::vector<double> SVMClassification::approximate_scores(const std::vector<double>& X,
                                                          std::size_t n, std::size_t m) const {
    std::vector<double> result(n, 0.0);
    if (n == 0) return result;
    std::vector<double> Z;
    compute_approx_features(X, Z, n, m);
    // Z has m_train_ columns, the width of the random features, not the m columns of the query.
    rows_times(n, m_train_, Z.data(), n, primal_weights_.data(), 0.0, result.data());
    for (double& v : result) v += bias_;
    return result;
}

// bias + sum over the support vectors l of a_l y_l k(x_l, q) for every query row q.
std::vector<double> SVMClassification::kernel_expansion(const MatrixView& X) const {
    const std::size_t n = X.n();
    const std::size_t m = X.m();
    std::vector<double> result(n, bias_);
    const std::size_t nsv = sv_coef_.size();
    // Without support vectors the sum is empty and the bias alone is the score.
    if (n == 0 || nsv == 0) return result;
    const KernelKind kind = kernel_kind(kernel_);
    const double gamma = gamma_;
    const double coef0 = coef0_;
    const double degree = static_cast<double>(degree_);
    // Rounds up so that a partial block is counted: 150 queries give (150 + 63) / 64 = 3 blocks,
    // the last with 150 - 128 = 22 rows.
    const std::size_t blocks = (n + kQueryBlock - 1) / kQueryBlock;
    // Held in a named variable so that it lasts until the parallel loop has ended. The loop
    // already spreads the blocks over threads, and BLAS threads inside each product would compete
    // with them.
    const blas::SingleThreaded one_blas_thread;
    // Each call has its own buffers, and each block writes a separate range of result, so no
    // locking is needed.
    parallel_for(0, blocks, 1, [&](std::size_t first, std::size_t last) {
        std::vector<double> Q(kQueryBlock * m);    // query rows, row-major
        std::vector<double> q_sq(kQueryBlock);     // their squared norms
        std::vector<double> G(kQueryBlock * nsv);  // dot products, column-major B x nsv
        std::vector<double> acc(kQueryBlock);
        for (std::size_t blk = first; blk < last; ++blk) {
            const std::size_t i0 = blk * kQueryBlock;
            const std::size_t B = std::min(kQueryBlock, n - i0);
            gather_rows(X, i0, B, Q.data());
            for (std::size_t b = 0; b < B; ++b) {
                double sq = 0.0;
                for (std::size_t j = 0; j < m; ++j) sq += Q[j + b * m] * Q[j + b * m];
                q_sq[b] = sq;
                acc[b] = 0.0;
            }
            // The leading dimension is B, not kQueryBlock, so a short last block is packed too and
            // column l starts at l * B. The support rows hold m values each, which check_query has
            // matched against the fitted width.
            blas::gemm(true, false, B, nsv, m, 1.0, Q.data(), m, sv_rows_.data(), m, 0.0, G.data(),
                       B);
            // Each support vector's column of dot products becomes its kernel values in
            // place, by the vectorised exp and power, then joins the sums.
            for (std::size_t l = 0; l < nsv; ++l) {
                const double c = sv_coef_[l];
                double* g = G.data() + l * B;
                if (kind == KernelKind::Rbf) {
                    for (std::size_t b = 0; b < B; ++b) {
                        // |x - q|^2 cannot be negative; the expanded form can round below 0.
                        const double d2 = q_sq[b] + sv_sq_norms_[l] - 2.0 * g[b];
                        // The clamp keeps the exponent at or below 0 for a positive gamma, so
                        // rounding cannot push a kernel value above 1.
                        g[b] = -((d2 < 0.0 ? 0.0 : d2) * gamma);
                    }
                    exp_inplace(g, B);
                } else if (kind == KernelKind::Poly) {
                    shifted_power_inplace(g, B, coef0, degree);
                } else {
                    std::fill(g, g + B, 0.0);
                }
                for (std::size_t b = 0; b < B; ++b) acc[b] += c * g[b];
            }
            // This overwrites the bias that result was filled with, so the bias counts once.
            for (std::size_t b = 0; b < B; ++b) result[i0 + b] = acc[b] + bias_;
        }
    });
    return result;
}

namespace {

// -1.0 for a negative score, +1.0 otherwise.
std::vector<double> labels_of(std::vector<double> scores) {
    // The scores arrive by value, so the temporary from predict_score is rewritten in place and
    // returned without a second vector.
    for (double& v : scores) v = v < 0.0 ? -1.0 : 1.0;
    return scores;
}

}  // namespace

std::vector<double> SVMClassification::predict(const std::vector<double>& X, std::size_t n,
                                               std::size_t m) {
    return labels_of(predict_score(X, n, m));
}

std::vector<double> SVMClassification::predict(const MatrixView& X) {
    return labels_of(predict_score(X));
}

std::vector<double> SVMClassification::predict_proba(const std::vector<double>& X, std::size_t n,
                                                     std::size_t m) {
    return probabilities_of(predict_score(X, n, m));
}

std::vector<double> SVMClassification::predict_proba(const MatrixView& X) {
    return probabilities_of(predict_score(X));
}

std::vector<double> SVMClassification::probabilities_of(const std::vector<double>& s) {
    const std::size_t n = s.size();
    std::vector<double> p1(n);
    if (calibrated_) {
        const std::vector<double> pairs = calibrator_.predict_proba(s, n, 1);
        // The calibrator returns two values per sample, and the odd positions hold class 1, the
        // label +1.
        for (std::size_t i = 0; i < n; ++i) p1[i] = pairs[2 * i + 1];
    } else {
        // Until a calibrator exists, the logistic function stands in for it: a score of 0 gives
        // 0.5 for both classes.
        for (std::size_t i = 0; i < n; ++i) p1[i] = sigmoid(s[i]);
    }
    std::vector<double> result(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        // Taken as the complement, so both branches above need to supply P(+1) alone.
        result[2 * i] = 1.0 - p1[i];
        result[2 * i + 1] = p1[i];
    }
    return result;
}

}  // namespace tessark
