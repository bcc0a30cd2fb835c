#include "svm/svr.hpp"

#include <cmath>

#include "core/blas.hpp"
#include "core/checks.hpp"
#include "core/large_buffer.hpp"
#include "svm/smo.hpp"
#include "svm/training_rows.hpp"

namespace tessark {

SvrModel train_svr(const SvmData& X, const std::vector<double>& z, const SvrSettings& settings,
                   const std::vector<double>* weights) {
    // Rows of weight 0 have bound 0 on both sides: they can never enter the model.
    std::vector<std::size_t> rows;
    for (std::size_t l = 0; l < z.size(); ++l) {
        if (!weights || (*weights)[l] > 0.0) rows.push_back(l);
    }
    const std::size_t q = rows.size();
    // Variable t < q is row t's upper side a_t, variable q + t its lower side a*_t.
    std::vector<double> signs(2 * q);
    std::vector<double> targets(2 * q);
    std::vector<std::size_t> kernel_rows(2 * q);
    std::vector<double> bounds(weights ? 2 * q : 0);
    for (std::size_t t = 0; t < q; ++t) {
        const double zt = z[rows[t]];
        signs[t] = 1.0;
        signs[q + t] = -1.0;
        targets[t] = zt - settings.epsilon;
        targets[q + t] = zt + settings.epsilon;
        kernel_rows[t] = t;
        kernel_rows[q + t] = t;
        if (weights) bounds[t] = bounds[q + t] = settings.C * (*weights)[rows[t]];
    }
    SmoProblem problem(signs);
    problem.targets = &targets;
    problem.rows = &kernel_rows;
    problem.upper = weights ? &bounds : nullptr;

    const SmoSettings smo = smo_settings_to_tol(settings.C, settings.tol, settings.max_steps);
    SmoState state;
    {
        const TrainingRows data(X, rows, settings.kernel);
        std::vector<std::size_t> members(q);
        for (std::size_t t = 0; t < q; ++t) members[t] = t;
        LargeBuffer storage;
        TrainingKernel kernel(storage);
        {
            // The kernel's product has as many terms per entry as X has columns, usually
            // few: BLAS's threads cost more in waking and waiting than they share.
            const blas::SingleThreaded one_blas_thread;
            data.build(members, kernel);
        }
        state = run_smo(*kernel.K, problem, smo);
    }

    SvrModel model;
    for (std::size_t t = 0; t < q; ++t) {
        const double coef = state.alphas[t] - state.alphas[q + t];
        if (coef == 0.0) continue;
        model.support.push_back(rows[t]);
        model.coef.push_back(coef);
    }
    model.intercept = state.bias;
    model.steps = state.steps;
    model.capped = state.capped;
    require(all_finite(model.coef) && std::isfinite(model.intercept),
            "fit: the SVM's dual coefficients are not finite (X's kernel values overflowed); "
            "rescale X");
    return model;
}

}  // namespace tessark
