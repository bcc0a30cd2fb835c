/*
 * Trains one binary SVM per pair of classes and computes the trained pairs' decision values on new
 * samples. The pairs run in parallel and each fills its own slot of the result; they share a pool
 * of kernel buffers and, for some kernels with three classes or more, a read-only store of
 * per-class kernel blocks. A pair gets its kernel matrix, runs SMO, keeps the rows with nonzero
 * alpha and, if asked, trains again on folds to fit its sigmoid. Prediction uses none of that
 * state: it reads a model whose support vectors are grouped by class and adds, for each pair, the
 * shares of its two classes and the intercept.
 */
#include "svm/pairwise_svc.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/blas.hpp"
#include "core/checks.hpp"
#include "core/large_buffer.hpp"
#include "core/parallel.hpp"
#include "svm/kernel_matrix.hpp"
#include "svm/smo.hpp"
#include "svm/training_rows.hpp"

namespace tessark {
namespace {

// Folds of the cross-validation that gives the sigmoids their decision values.
constexpr std::size_t kFolds = 5;

// Kernel storage handed from one pair to the next: a new buffer of many megabytes costs
// its page faults and zeroing on first touch, a reused one nothing.
class StoragePool {
  public:
    // The caller becomes the sole owner. A reused buffer keeps the size and contents its last user
    // left, so the taker must resize it and write every entry it will read. If an exception
    // unwinds the taker, the unique_ptr frees the buffer and the pool simply lacks it.
    std::unique_ptr<LargeBuffer> take() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return std::make_unique<LargeBuffer>();
        std::unique_ptr<LargeBuffer> buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }
    // As take makes a buffer only when the list is empty, the pool holds no more buffers than were
    // in use at one time.
    void give(std::unique_ptr<LargeBuffer> buffer) {
        const std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(buffer));
    }

  private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<LargeBuffer>> free_;
};

// With three classes or more, each class's kernel matrix with itself is read by all of its
// k - 1 pairs: computed once per class, and each pair computes only the block between its
// two classes.
class ClassBlocks {
  public:
    // Each class's block depends on its own rows alone, so the classes are filled in parallel,
    // each writing only its own slots of vectors sized beforehand.
    ClassBlocks(const SvmData& X, const std::vector<std::size_t>& labels, std::size_t k,
                const SvcKernel& kernel, const std::vector<double>* weights)
        : kernel_(kernel), X_(X), m_(X.m()), rows_(k), samples_(k), sq_(k), own_(k), finite_(k) {
        for (std::size_t l = 0; l < labels.size(); ++l) {
            // The same weight test as in train_pair. Scanning l upwards leaves each class's rows
            // ascending and free of duplicates.
            if (!weights || (*weights)[l] > 0.0) rows_[labels[l]].push_back(l);
        }
        parallel_for(0, k, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t c = begin; c < end; ++c) {
                const std::size_t nc = rows_[c].size();
                own_[c].resize(nc * nc);
                double* K = own_[c].data();
                if (X.sparse()) {
                    sq_[c] = X.square_norms(rows_[c].data(), nc);
                    sparse_kernel_values(kernel_, X, rows_[c].data(), sq_[c].data(), nc, X,
                                         rows_[c].data(), sq_[c].data(), nc, K);
                } else {
                    samples_[c].resize(nc * m_);
                    X.gather(rows_[c].data(), nc, samples_[c].data());
                    sq_[c] = row_square_norms(samples_[c].data(), nc, m_);
                    kernel_values(kernel_, samples_[c].data(), sq_[c].data(), nc,
                                  samples_[c].data(), sq_[c].data(), nc, m_, K);
                }
                // Exactly symmetric, from the lower triangle.
                for (std::size_t b = 0; b < nc; ++b) {
                    // Entry (a, b) below the diagonal overwrites (b, a): for nc = 3, positions 1,
                    // 2 and 5 go to 3, 6 and 7. Rows and columns then read the same, and
                    // pair_matrix relies on this when it copies the block row by row.
                    for (std::size_t a = b + 1; a < nc; ++a) K[b + a * nc] = K[a + b * nc];
                }
                // A char per class, not a bit of vector<bool>, whose neighbouring bits share a
                // word that two threads could write at once.
                finite_[c] = all_finite(own_[c]) ? 1 : 0;
            }
        });
        // The flags are checked after the loop, on the calling thread, once every class has its
        // result.
        for (const char f : finite_) require_finite_kernel(f != 0);
    }

    const std::vector<std::size_t>& rows(std::size_t c) const { return rows_[c]; }

    // out (q x q, q = n_i + n_j) <- the kernel matrix of class i's rows followed by class
    // j's, exactly symmetric.
    void pair_matrix(std::size_t i, std::size_t j, double* out) const {
        // Writes only to out and a local block, so pairs can call it on the shared object at the
        // same time. The copies below fill ni * ni + nj * nj + 2 * ni * nj = q * q entries, that
        // is all of out, so old values in a reused buffer do not matter.
        const std::size_t ni = rows_[i].size();
        const std::size_t nj = rows_[j].size();
        const std::size_t q = ni + nj;
        std::vector<double> cross(ni * nj);  // ni x nj, column-major
        if (X_.sparse()) {
            sparse_kernel_values(kernel_, X_, rows_[i].data(), sq_[i].data(), ni, X_,
                                 rows_[j].data(), sq_[j].data(), nj, cross.data());
        } else {
            kernel_values(kernel_, samples_[i].data(), sq_[i].data(), ni, samples_[j].data(),
                          sq_[j].data(), nj, m_, cross.data());
        }
        require_finite_kernel(all_finite(cross));
        // The classes' own blocks, row by row.
        for (std::size_t a = 0; a < ni; ++a) {
            std::copy(own_[i].data() + a * ni, own_[i].data() + (a + 1) * ni, out + a * q);
        }
        for (std::size_t t = 0; t < nj; ++t) {
            // Class j's block starts at row ni, column ni: with ni = 2 and nj = 3, q is 5 and its
            // first row begins at 2 * 5 + 2 = 12.
            std::copy(own_[j].data() + t * nj, own_[j].data() + (t + 1) * nj,
                      out + (ni + t) * q + ni);
        }
        // The cross block below (its columns are rows there) and, transposed tile by tile
        // so that reads and writes stay within a few cache lines, to the right.
        for (std::size_t t = 0; t < nj; ++t) {
            const double* col = cross.data() + t * ni;
            std::copy(col, col + ni, out + (ni + t) * q);
        }
        constexpr std::size_t kTile = 32;
        for (std::size_t a0 = 0; a0 < ni; a0 += kTile) {
            const std::size_t a1 = std::min(ni, a0 + kTile);
            for (std::size_t t0 = 0; t0 < nj; t0 += kTile) {
                const std::size_t t1 = std::min(nj, t0 + kTile);
                for (std::size_t a = a0; a < a1; ++a) {
                    // With ni = 2 and nj = 3, cross[1 + 2 * 2] lands here at 1 * 5 + 2 + 2 = 9,
                    // row 1 and column 4, while the copy above put it at 4 * 5 + 1 = 21, row 4 and
                    // column 1. Both sides come from one computed value, which makes the matrix
                    // exactly symmetric.
                    for (std::size_t t = t0; t < t1; ++t) out[a * q + ni + t] = cross[a + t * ni];
                }
            }
        }
    }

  private:
    // The kernel and the data are held by reference and must outlive this object;
    // train_pairwise_svc keeps it local to a call that has both as arguments.
    const SvcKernel& kernel_;
    const SvmData& X_;
    std::size_t m_;
    std::vector<std::vector<std::size_t>> rows_;  // ascending, per class
    std::vector<std::vector<double>> samples_;    // per class, row-major (dense samples)
    // Squared norms of each class's rows, computed once and used again for the cross block of each
    // pair the class is in.
    std::vector<std::vector<double>> sq_;
    std::vector<std::vector<double>> own_;  // per class, n_c x n_c, symmetric
    std::vector<char> finite_;              // whether each class's block is finite
};

SmoSettings smo_settings(const PairwiseSvcSettings& settings) {
    return smo_settings_to_tol(settings.C, settings.tol, settings.max_steps);
}

// SMO on the members listed, labels y and bounds upper (one per member; null: settings.C
// for all). Returns the state.
SmoState train_members(const TrainingRows& data, const std::vector<std::size_t>& members,
                       const std::vector<double>& y, const std::vector<double>* upper,
                       const SmoSettings& settings, StoragePool& pool) {
    // The alphas of the returned state follow the order of members: alphas[t] belongs to
    // members[t], which is a position in data and not a row of X.
    std::unique_ptr<LargeBuffer> storage = pool.take();
    SmoState state;
    {
        // The kernel is built on the pooled buffer. The inner scope ends its life before the
        // buffer goes back, since another pair may take and overwrite that buffer at once.
        TrainingKernel kernel(*storage);
        data.build(members, kernel);
        SmoProblem problem(y);
        problem.upper = upper;
        state = run_smo(*kernel.K, problem, settings);
    }
    pool.give(std::move(storage));
    return state;
}

// Decision values of every member from a model trained without its fold, and the sigmoid
// fitted to them.
SigmoidFit cross_validated_sigmoid(const TrainingRows& data, const std::vector<double>& y,
                                   const std::vector<double>* upper, const SmoSettings& settings,
                                   std::uint32_t seed, std::size_t pair, StoragePool& pool) {
    const std::size_t q = data.size();
    std::vector<std::size_t> order(q);
    for (std::size_t l = 0; l < q; ++l) order[l] = l;
    // Seeding from the seed and the pair's index, with an engine local to the call, makes the
    // folds independent of which thread runs the pair and of the order in which pairs finish.
    std::seed_seq seq{seed, static_cast<std::uint32_t>(pair)};
    std::mt19937 engine(seq);
    std::shuffle(order.begin(), order.end(), engine);
    std::vector<double> f(q, 0.0);
    std::vector<char> positive(q);
    for (std::size_t l = 0; l < q; ++l) positive[l] = y[l] > 0.0 ? 1 : 0;
    for (std::size_t fold = 0; fold < kFolds; ++fold) {
        // Consecutive folds share their boundary, so each member is held out exactly once. For q =
        // 7 the boundaries are 0, 1, 2, 4, 5, 7, giving folds of 1, 1, 2, 1 and 2 members. For q =
        // 3 they are 0, 0, 1, 1, 2, 3, and the two empty folds are skipped.
        const std::size_t begin = fold * q / kFolds;
        const std::size_t end = (fold + 1) * q / kFolds;
        if (begin == end) continue;
        std::vector<std::size_t> held(order.begin() + static_cast<std::ptrdiff_t>(begin),
                                      order.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<char> in_fold(q, 0);
        for (const std::size_t l : held) in_fold[l] = 1;
        // train, y_train and upper_train grow together, so position t means the same member in all
        // three. The values in train are positions in data, ascending, whatever the shuffle did.
        std::vector<std::size_t> train;
        std::vector<double> y_train;
        std::vector<double> upper_train;
        bool has_pos = false, has_neg = false;
        for (std::size_t l = 0; l < q; ++l) {
            if (in_fold[l]) continue;
            train.push_back(l);
            y_train.push_back(y[l]);
            if (upper) upper_train.push_back((*upper)[l]);
            (y[l] > 0.0 ? has_pos : has_neg) = true;
        }
        std::vector<double> out(held.size());
        // A pair with a single +1 row gets here in the fold that holds this row out: the rest is
        // all -1, and each held-out member gets -1.
        if (!has_pos || !has_neg) {
            // A training part of one class predicts that class everywhere.
            std::fill(out.begin(), out.end(), has_pos ? 1.0 : -1.0);
        } else {
            const SmoState s =
                train_members(data, train, y_train, upper ? &upper_train : nullptr, settings, pool);
            std::vector<std::size_t> sv;
            std::vector<double> coef;
            for (std::size_t t = 0; t < train.size(); ++t) {
                // A member whose alpha is exactly zero adds nothing to the decision function, so
                // leaving it out saves kernel values without changing the result.
                if (s.alphas[t] == 0.0) continue;
                sv.push_back(train[t]);
                coef.push_back(s.alphas[t] * y_train[t]);
            }
            // Both sv and held are positions in data, as TrainingRows was built on the pair's
            // rows; rows of X would be wrong here.
            data.decide(sv, coef, s.bias, held, out.data());
        }
        // out follows the shuffled order of held. Writing through held[h] puts each value back at
        // its member's position, where it lines up with positive.
        for (std::size_t h = 0; h < held.size(); ++h) f[held[h]] = out[h];
    }
    return fit_sigmoid(f, positive);
}

// Trains one pair by one of two routes. With blocks, the rows are grouped by class and the matrix
// is put together from the stored blocks; without them, the rows are ascending with the classes
// mixed and train_members builds the kernel. On both routes rows, y, bounds and the alphas share
// one index l, and the support rows returned are ascending.
PairModel train_pair(const SvmData& X, const std::vector<std::size_t>& labels, std::size_t first,
                     std::size_t second, std::size_t pair, const PairwiseSvcSettings& settings,
                     const std::vector<double>* weights, const ClassBlocks* blocks,
                     StoragePool& pool) {
    std::vector<std::size_t> rows;
    std::vector<double> y;
    if (blocks != nullptr) {
        // Class first's rows, then class second's, as the blocks lay them out.
        rows = blocks->rows(first);
        // assign gives the first class's rows +1, and the later resize fills only the added places
        // with -1: two rows and then three give 1, 1, -1, -1, -1.
        y.assign(rows.size(), 1.0);
        rows.insert(rows.end(), blocks->rows(second).begin(), blocks->rows(second).end());
        y.resize(rows.size(), -1.0);
    } else {
        for (std::size_t l = 0; l < labels.size(); ++l) {
            // A row of weight 0 has bound 0: it can never enter the model, so it is left out.
            if (weights && !((*weights)[l] > 0.0)) continue;
            if (labels[l] == first || labels[l] == second) {
                rows.push_back(l);
                y.push_back(labels[l] == first ? 1.0 : -1.0);
            }
        }
    }
    // Needed on both routes: the main run does not read it when there are blocks, but the
    // cross-validation does.
    const TrainingRows data(X, rows, settings.kernel);
    const SmoSettings smo = smo_settings(settings);
    // Each row's bound: C times its weight.
    std::vector<double> bounds;
    if (weights) {
        bounds.resize(rows.size());
        // Bounds are indexed by position in the pair, weights by row of X, hence the step through
        // rows[l].
        for (std::size_t l = 0; l < rows.size(); ++l) bounds[l] = settings.C * (*weights)[rows[l]];
    }
    const std::vector<double>* upper = weights ? &bounds : nullptr;
    SmoState s;
    if (blocks != nullptr) {
        std::unique_ptr<LargeBuffer> storage = pool.take();
        const std::size_t q = rows.size();
        // Checked before the buffer grows, because the matrix is quadratic in the pair's rows:
        // 20000 rows need 400 million doubles, or 3.2 GB.
        require_fits_in_memory(q);
        storage->resize(q * q);
        blocks->pair_matrix(first, second, storage->data());
        SmoProblem problem(y);
        problem.upper = upper;
        s = run_smo(KernelMatrix(storage->data(), q), problem, smo);
        // Returned before the cross-validation, whose fold runs take their storage from the same
        // pool and can reuse this buffer.
        pool.give(std::move(storage));
    } else {
        std::vector<std::size_t> all(rows.size());
        for (std::size_t l = 0; l < all.size(); ++l) all[l] = l;
        s = train_members(data, all, y, upper, smo, pool);
    }
    PairModel model;
    for (std::size_t l = 0; l < rows.size(); ++l) {
        if (s.alphas[l] == 0.0) continue;
        model.support.push_back(rows[l]);
        // The label's sign goes into the coefficient, so prediction needs no labels: alpha 0.5 on
        // a row of the second class is stored as -0.5.
        model.coef.push_back(s.alphas[l] * y[l]);
    }
    if (blocks != nullptr) {
        // Back to ascending rows.
        std::vector<std::pair<std::size_t, double>> sv(model.support.size());
        for (std::size_t t = 0; t < sv.size(); ++t) sv[t] = {model.support[t], model.coef[t]};
        // Sorting row and coefficient together keeps them matched. The rows are distinct, so the
        // coefficient never decides the order. First-class rows 1, 4 followed by second-class rows
        // 0, 3 become 0, 1, 3, 4.
        std::sort(sv.begin(), sv.end());
        for (std::size_t t = 0; t < sv.size(); ++t) {
            model.support[t] = sv[t].first;
            model.coef[t] = sv[t].second;
        }
    }
    model.intercept = s.bias;
    model.steps = s.steps;
    model.capped = s.capped;
    // Checked before the sigmoid is fitted, so that overflowed kernel values are reported here and
    // not carried into five more training runs.
    require(all_finite(model.coef) && std::isfinite(model.intercept),
            "fit: the SVM's dual coefficients are not finite (X's kernel values overflowed); "
            "rescale X");
    if (settings.probability) {
        model.sigmoid = cross_validated_sigmoid(data, y, upper, smo, settings.seed, pair, pool);
    }
    return model;
}

}  // namespace

std::vector<PairModel> train_pairwise_svc(const SvmData& X, const std::vector<std::size_t>& labels,
                                          std::size_t k, const PairwiseSvcSettings& settings,
                                          const std::vector<double>* weights) {
    const std::size_t pairs = k * (k - 1) / 2;
    // These lists turn the flat index p of the parallel loop back into its two classes: for k = 3,
    // firsts is 0, 0, 1 and seconds is 1, 2, 2. The order fixes the meaning of p for the models,
    // the intercepts and the columns of the decision values.
    std::vector<std::size_t> firsts, seconds;
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = i + 1; j < k; ++j) {
            firsts.push_back(i);
            seconds.push_back(j);
        }
    }
    // Pairs run side by side: BLAS's own threads would only compete with them.
    std::optional<blas::SingleThreaded> one_blas_thread;
    // The setting lasts until the function returns, so it also covers the class blocks built
    // below. A single pair has nothing running beside it, and BLAS keeps its threads.
    if (pairs > 1) one_blas_thread.emplace();
    // Sized before the loop, so each pair assigns its own element and the vector does not move
    // while threads write to it.
    std::vector<PairModel> models(pairs);
    StoragePool pool;
    const SvcKernelKind kind = settings.kernel.kind;
    std::optional<ClassBlocks> blocks;
    // With two classes each class's block would serve one pair only and nothing would be shared.
    // Linear and precomputed kernels take the TrainingRows route in train_pair, which the null
    // pointer selects.
    if (k > 2 && kind != SvcKernelKind::Linear && kind != SvcKernelKind::Precomputed) {
        blocks.emplace(X, labels, k, settings.kernel, weights);
    }
    const ClassBlocks* shared = blocks ? &*blocks : nullptr;
    parallel_for(0, pairs, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            models[p] =
                train_pair(X, labels, firsts[p], seconds[p], p, settings, weights, shared, pool);
        }
    });
    return models;
}

namespace {

// Linear kernel with sparse samples or support vectors: each pair's decision function is
// <w_p, x> + b_p, its weights w_p the pair's combination of support vectors, so every sample
// costs one product per pair instead of one per support vector.
std::vector<double> linear_decisions(const PairwiseSvcModel& model, const SvmData& X,
                                     const std::vector<std::size_t>& start) {
    const std::size_t n = X.n();
    const std::size_t k = model.k;
    const std::size_t m = model.m;
    const std::size_t nsv = start[k];
    const std::size_t pairs = k * (k - 1) / 2;
    std::vector<std::size_t> sv(nsv);
    for (std::size_t s = 0; s < nsv; ++s) sv[s] = s;
    // W (pairs x m, row-major): the pair (i, j) takes class i's coefficients of row j - 1 and
    // class j's of row i.
    std::vector<double> W(pairs * m, 0.0);
    // Adds one class's share to w. It runs twice on each pair's row of W, once per class, which is
    // why W starts at zero.
    const auto add = [&](double* w, std::size_t c, std::size_t row) {
        const double* coef = model.dual_coef.data() + row * nsv + start[c];
        const std::size_t nc = model.n_support[c];
        if (model.sparse_support != nullptr) {
            model.sparse_support->combine(sv.data() + start[c], nc, coef, w);
            return;
        }
        for (std::size_t s = 0; s < nc; ++s) {
            // A support vector is listed once for all the pairs of its class, so its coefficient
            // can be zero in a pair that does not use it.
            if (coef[s] != 0.0)
                blas::axpy(m, coef[s], model.support_rows.data() + (start[c] + s) * m, w);
        }
    };
    std::size_t p = 0;
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = i + 1; j < k; ++j, ++p) {
            // A class has no coefficient row for itself, so its row r stands for class r below its
            // own index and for class r + 1 from there on. For the pair (0, 2) of three classes,
            // class 0 reads row 1 and class 2 reads row 0.
            add(W.data() + p * m, i, j - 1);
            add(W.data() + p * m, j, i);
        }
    }
    std::vector<double> out(n * pairs);
    if (X.sparse()) {
        std::vector<std::size_t> rows(n);
        for (std::size_t l = 0; l < n; ++l) rows[l] = l;
        std::vector<double> f(n);
        for (p = 0; p < pairs; ++p) {
            X.times(rows.data(), n, W.data() + p * m, 0.0, f.data());
            for (std::size_t l = 0; l < n; ++l) out[l * pairs + p] = f[l] + model.intercept[p];
        }
        return out;
    }
    // Dense samples arrive here when the support vectors are sparse. W is dense by now, so whole
    // blocks of samples go through one matrix product.
    const blas::SingleThreaded one_blas_thread;
    for_each_sample_range(n, kSvmQueryBlock, kSvmQueryBlock * (m + pairs),
                          [&](std::size_t i0, std::size_t B, double* scratch) {
                              double* rows = scratch;
                              // The scratch space holds a full block of samples and then the
                              // products; this offset stays the same when the last block has fewer
                              // rows.
                              double* C = scratch + kSvmQueryBlock * m;  // B x pairs
                              X.gather_block(i0, B, rows);
                              // Without features the sum is empty and each decision value is the
                              // intercept. BLAS requires leading dimensions of at least 1, so the
                              // product cannot be called with m = 0.
                              if (m > 0) {
                                  // Read by columns, the row-major samples are m x B and W is m x
                                  // pairs, so transposing the first gives C as B x pairs,
                                  // column-major.
                                  blas::gemm(true, false, B, pairs, m, 1.0, rows, m, W.data(), m,
                                             0.0, C, B);
                              } else {
                                  std::fill(C, C + B * pairs, 0.0);
                              }
                              for (std::size_t b = 0; b < B; ++b) {
                                  for (std::size_t q = 0; q < pairs; ++q) {
                                      out[(i0 + b) * pairs + q] = C[b + q * B] + model.intercept[q];
                                  }
                              }
                          });
    return out;
}

}  // namespace

std::vector<double> pairwise_decisions(const PairwiseSvcModel& model, const SvmData& X) {
    const std::size_t n = X.n();
    const std::size_t k = model.k;
    const std::size_t pairs = k * (k - 1) / 2;
    std::vector<std::size_t> start(k + 1, 0);
    // Running totals: class c's support vectors are start[c] up to but not including start[c + 1].
    // Counts 2, 0, 3 give 0, 2, 2, 5.
    for (std::size_t c = 0; c < k; ++c) start[c + 1] = start[c] + model.n_support[c];
    const std::size_t nsv = start[k];
    const std::size_t m = model.m;
    const bool precomputed = model.kernel.kind == SvcKernelKind::Precomputed;
    // With a precomputed kernel X already holds the values against the support vectors, so neither
    // their rows nor their norms are needed.
    const SvmData* sparse_sv = precomputed ? nullptr : model.sparse_support;
    if (!precomputed && model.kernel.kind == SvcKernelKind::Linear &&
        (X.sparse() || sparse_sv != nullptr)) {
        return linear_decisions(model, X, start);
    }
    const MatrixView* P = precomputed ? X.doubles() : nullptr;
    if (precomputed && P == nullptr) {
        throw std::invalid_argument("a precomputed kernel must be a dense array of float64");
    }
    std::vector<std::size_t> sv(nsv);
    for (std::size_t s = 0; s < nsv; ++s) sv[s] = s;
    const std::vector<double> sv_sq = precomputed ? std::vector<double>()
                                      : sparse_sv != nullptr
                                          ? sparse_sv->square_norms(sv.data(), nsv)
                                          : row_square_norms(model.support_rows.data(), nsv, m);
    // Both sparse: kernel values from the rows' entries, no dense block of samples.
    const bool both_sparse = X.sparse() && sparse_sv != nullptr;
    std::vector<double> out(n * pairs);
    // Rounded up so that a shorter last block is counted: 10 samples in blocks of 4 would give 13
    // / 4 = 3 blocks.
    const std::size_t blocks = (n + kSvmQueryBlock - 1) / kSvmQueryBlock;
    const blas::SingleThreaded one_blas_thread;
    parallel_for(0, blocks, 1, [&](std::size_t first, std::size_t last) {
        // These buffers are reused from block to block and sized for a full one. A shorter last
        // block is packed with stride B, so the indexing below must use B and not kSvmQueryBlock.
        std::vector<double> G(kSvmQueryBlock * nsv);  // B x nsv, column-major
        std::vector<double> rows(precomputed || both_sparse ? 0 : kSvmQueryBlock * m);
        std::vector<std::size_t> query(kSvmQueryBlock);
        std::vector<double> turned(both_sparse ? kSvmQueryBlock * nsv : 0);
        std::vector<double> C(k * kSvmQueryBlock * (k - 1));  // per class, B x (k - 1)
        for (std::size_t blk = first; blk < last; ++blk) {
            const std::size_t i0 = blk * kSvmQueryBlock;
            const std::size_t B = std::min(kSvmQueryBlock, n - i0);
            if (precomputed) {
                for (std::size_t s = 0; s < nsv; ++s) {
                    for (std::size_t b = 0; b < B; ++b) G[b + s * B] = (*P)(i0 + b, s);
                }
            } else if (both_sparse) {
                for (std::size_t b = 0; b < B; ++b) query[b] = i0 + b;
                const std::vector<double> sq = X.square_norms(query.data(), B);
                // The support vectors against the block's samples (the block indexed by
                // column, the smaller side), then turned to the block's rows.
                sparse_kernel_values(model.kernel, *sparse_sv, sv.data(), sv_sq.data(), nsv, X,
                                     query.data(), sq.data(), B, turned.data());
                for (std::size_t s = 0; s < nsv; ++s) {
                    for (std::size_t b = 0; b < B; ++b) G[b + s * B] = turned[s + b * nsv];
                }
            } else {
                X.gather_block(i0, B, rows.data());
                const std::vector<double> sq = row_square_norms(rows.data(), B, m);
                if (sparse_sv != nullptr) {
                    sparse_sv->dense_products(rows.data(), B, sv.data(), nsv, G.data());
                    // Turns the inner products in G into kernel values in place, with the help of
                    // both sides' squared norms.
                    apply_kernel(model.kernel, sq.data(), B, sv_sq.data(), nsv, G.data());
                } else {
                    kernel_values(model.kernel, rows.data(), sq.data(), B,
                                  model.support_rows.data(), sv_sq.data(), nsv, m, G.data());
                }
            }
            // Each class's support vectors against their k - 1 coefficient rows at once.
            for (std::size_t c = 0; c < k; ++c) {
                double* Cc = C.data() + c * B * (k - 1);
                const std::size_t nc = model.n_support[c];
                // C still holds the previous block's values and the pairs below read every class's
                // part, so a class without support vectors must be cleared.
                if (nc == 0) {
                    std::fill(Cc, Cc + B * (k - 1), 0.0);
                    continue;
                }
                // The row-major coefficients, read by columns, are nsv x (k - 1). Starting at
                // start[c] with stride nsv picks out class c's nc rows, and column r of the result
                // belongs to coefficient row r.
                blas::gemm(false, false, B, k - 1, nc, 1.0, G.data() + start[c] * B, B,
                           model.dual_coef.data() + start[c], nsv, 0.0, Cc, B);
            }
            std::size_t p = 0;
            for (std::size_t i = 0; i < k; ++i) {
                for (std::size_t j = i + 1; j < k; ++j, ++p) {
                    // For the pair (0, 2) of three classes, Ci starts at B, column 1 of class 0's
                    // part, and Cj at 2 * B * 2 = 4B, column 0 of class 2's part.
                    const double* Ci = C.data() + i * B * (k - 1) + (j - 1) * B;
                    const double* Cj = C.data() + j * B * (k - 1) + i * B;
                    for (std::size_t b = 0; b < B; ++b) {
                        // Blocks cover separate samples, so threads write separate rows of out and
                        // need no lock.
                        out[(i0 + b) * pairs + p] = Ci[b] + Cj[b] + model.intercept[p];
                    }
                }
            }
        }
    });
    return out;
}

}  // namespace tessark
