#include "util/number/KcFitCurve.h"

#include "util/KLog.h"
#include "util/number/KcMatrix.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

namespace KcFitCurve {

namespace {

// The Gaussian has four parameters A, x0, w, c held at indices 1..4 (1-based, as the
// iteration's matrices); index 0 carries the final chi-square.
constexpr int parameterCount = 4;
using Params = std::array<double, parameterCount + 1>;
using Matrix5 = std::array<std::array<double, parameterCount + 1>, parameterCount + 1>;
using Flags = std::array<bool, parameterCount + 1>;

// Bounds of one fit's iteration. An accepted step that lowers chi-square by less than this
// fraction of its value no longer moves the parameters by anything a caller can see; two
// such steps end the fit. Beyond the largest lambda the step is ~1e-10 of a gradient step
// scaled by the curvature: nothing is left to gain. The step count keeps every fit bounded.
constexpr double negligibleChiSquareGain = 1e-10;
constexpr double largestLambda = 1e10;
constexpr int maxLmSteps = 100;

// Iteration state of one fit, alive from its initialising step (lambda < 0) to its final
// step (lambda == 0).
struct LmState
{
    Params trial {};
    Params beta {};
    Params delta {};
    int fitted = 0;
    double bestChiSquare = 0.0;
};

struct Samples
{
    std::vector<double> x, y, sigma; // 1-based, entry 0 unused
    int n = 0;
};

double maxValue(const QVector<double>& v)
{
    double m = -2.2e100;
    for (double e : v)
        if (e > m)
            m = e;
    return m;
}

double minValue(const QVector<double>& v)
{
    double m = 2.2e100;
    for (double e : v)
        if (e < m)
            m = e;
    return m;
}

void gaussianModel(double x, const Params& p, double& yModel, Params& dyda)
{
    const double u = (x - p[2]) / p[3];
    const double e = std::exp(-u * u);
    const double fac = p[1] * e * 2.0 * u;
    yModel = p[1] * e + p[4];
    dyda[1] = e;
    dyda[2] = fac / p[3];
    dyda[3] = fac * u / p[3];
    dyda[4] = 1.0;
}

void computeCurvature(const Samples& s, const Params& p, const Flags& fit, Matrix5& alpha,
                      Params& beta, double& chiSquare, int fitted)
{
    for (int j = 1; j <= fitted; ++j) {
        for (int k = 1; k <= j; ++k)
            alpha[j][k] = 0.0;
        beta[j] = 0.0;
    }
    chiSquare = 0.0;
    Params dyda {};
    for (int i = 1; i <= s.n; ++i) {
        double yModel = 0.0;
        gaussianModel(s.x[i], p, yModel, dyda);
        const double weight = 1.0 / (s.sigma[i] * s.sigma[i]);
        const double dy = s.y[i] - yModel;
        int j = 0;
        for (int l = 1; l <= parameterCount; ++l) {
            if (!fit[l])
                continue;
            ++j;
            int k = 0;
            for (int m = 1; m <= l; ++m)
                if (fit[m])
                    alpha[j][++k] += weight * dyda[l] * dyda[m];
            beta[j] += dy * weight * dyda[l];
        }
        chiSquare += dy * dy * weight;
    }
    for (int j = 2; j <= fitted; ++j)
        for (int k = 1; k < j; ++k)
            alpha[k][j] = alpha[j][k];
}

// Gauss-Jordan elimination with full pivoting on the m x m matrix a and the right-hand
// side b (1-based). A zero pivot stops the elimination silently: the Levenberg-Marquardt
// step then takes whatever the arrays hold and accepts it only if chi-square drops.
void solveGaussJordan(Matrix5& a, int m, Params& b)
{
    std::array<int, parameterCount + 1> indxc {}, indxr {}, ipiv {};
    for (int i = 1; i <= m; ++i) {
        double big = 0.0;
        int irow = 0, icol = 0;
        for (int j = 1; j <= m; ++j) {
            if (ipiv[j] == 1)
                continue;
            for (int k = 1; k <= m; ++k) {
                if (ipiv[k] == 0 && std::fabs(a[j][k]) >= big) {
                    big = std::fabs(a[j][k]);
                    irow = j;
                    icol = k;
                }
            }
        }
        if (icol == 0) // only NaN candidates: nothing to pivot on
            return;
        ++ipiv[icol];
        if (irow != icol) {
            for (int l = 1; l <= m; ++l)
                std::swap(a[irow][l], a[icol][l]);
            std::swap(b[irow], b[icol]);
        }
        indxr[i] = irow;
        indxc[i] = icol;
        if (a[icol][icol] == 0.0)
            return;
        const double pivinv = 1.0 / a[icol][icol];
        a[icol][icol] = 1.0;
        for (int l = 1; l <= m; ++l)
            a[icol][l] *= pivinv;
        b[icol] *= pivinv;
        for (int ll = 1; ll <= m; ++ll) {
            if (ll == icol)
                continue;
            const double dum = a[ll][icol];
            a[ll][icol] = 0.0;
            for (int l = 1; l <= m; ++l)
                a[ll][l] -= a[icol][l] * dum;
            b[ll] -= b[icol] * dum;
        }
    }
    for (int l = m; l >= 1; --l) {
        if (indxr[l] != indxc[l])
            for (int k = 1; k <= m; ++k)
                std::swap(a[k][indxr[l]], a[k][indxc[l]]);
    }
}

// Spreads a covariance computed for the fitted parameters back over all parameters.
void expandCovariance(Matrix5& covar, const Flags& fit, int fitted)
{
    for (int i = fitted + 1; i <= parameterCount; ++i)
        for (int j = 1; j <= i; ++j)
            covar[i][j] = covar[j][i] = 0.0;
    int k = fitted;
    for (int j = parameterCount; j >= 1; --j) {
        if (!fit[j])
            continue;
        for (int i = 1; i <= parameterCount; ++i)
            std::swap(covar[i][k], covar[i][j]);
        for (int i = 1; i <= parameterCount; ++i)
            std::swap(covar[k][i], covar[j][i]);
        --k;
    }
}

void levenbergMarquardtStep(const Samples& s, Params& p, const Flags& fit, Matrix5& covar,
                            Matrix5& alpha, double& chiSquare, double& lambda,
                            std::unique_ptr<LmState>& state)
{
    if (lambda < 0.0) {
        state.reset(new LmState());
        for (int j = 1; j <= parameterCount; ++j)
            if (fit[j])
                ++state->fitted;
        lambda = 0.001;
        computeCurvature(s, p, fit, alpha, state->beta, chiSquare, state->fitted);
        state->bestChiSquare = chiSquare;
        state->trial = p;
    }
    if (!state)
        return;
    LmState& st = *state;
    const int mfit = st.fitted;
    Params rhs {};
    for (int j = 1; j <= mfit; ++j) {
        for (int k = 1; k <= mfit; ++k)
            covar[j][k] = alpha[j][k];
        covar[j][j] = alpha[j][j] * (1.0 + lambda);
        rhs[j] = st.beta[j];
    }
    solveGaussJordan(covar, mfit, rhs);
    for (int j = 1; j <= mfit; ++j)
        st.delta[j] = rhs[j];
    if (lambda == 0.0) {
        expandCovariance(covar, fit, mfit);
        expandCovariance(alpha, fit, mfit);
        state.reset();
        return;
    }
    for (int j = 0, l = 1; l <= parameterCount; ++l)
        if (fit[l])
            st.trial[l] = p[l] + st.delta[++j];
    computeCurvature(s, st.trial, fit, covar, st.delta, chiSquare, mfit);
    if (st.bestChiSquare > chiSquare) {
        lambda *= 0.1;
        st.bestChiSquare = chiSquare;
        for (int j = 1; j <= mfit; ++j) {
            for (int k = 1; k <= mfit; ++k)
                alpha[j][k] = covar[j][k];
            st.beta[j] = st.delta[j];
        }
        for (int l = 1; l <= parameterCount; ++l)
            p[l] = st.trial[l];
    } else {
        lambda *= 10.0;
        chiSquare = st.bestChiSquare;
    }
}

// One fit from a start: baseline a, level b (the peak's top, or the dip's bottom).
int fitGaussianFromGuess(double a, double b, const QVector<double>& x, const QVector<double>& y,
                         Params* params, Matrix5& covar, Matrix5& alpha)
{
    if (!params || x.size() != y.size())
        return -1;
    Params& p = *params;
    Samples s;
    s.n = x.size();
    s.x.assign(static_cast<size_t>(s.n) + 1, 0.0);
    s.y.assign(static_cast<size_t>(s.n) + 1, 0.0);
    s.sigma.assign(static_cast<size_t>(s.n) + 1, 0.0);

    const double half = (b - a) * 0.5;
    double bestDistance = DBL_MAX;
    double xHalf = 0.0, xLevel = 0.0;
    for (int k = 0; k < s.n; ++k) {
        const double d = std::fabs(y[k] - a - half);
        if (d < bestDistance) {
            xHalf = x[k];
            bestDistance = d;
        }
        if (y[k] == b)
            xLevel = x[k];
        s.x[k + 1] = x[k];
        s.y[k + 1] = y[k] - a;
        s.sigma[k + 1] = 10.0;
    }

    p[0] = DBL_MAX;
    p[1] = b - a;
    p[2] = xLevel;
    p[3] = 2.0 * std::fabs(xLevel - xHalf);
    p[4] = 0.0;
    Flags fit {};
    for (int j = 1; j <= parameterCount; ++j)
        fit[j] = true;

    std::unique_ptr<LmState> state;
    double chiSquare = 0.0;
    double lambda = -0.01;
    levenbergMarquardtStep(s, p, fit, covar, alpha, chiSquare, lambda, state);
    // A rejected step only raises lambda (a shorter step nearer the gradient) and the
    // iteration goes on; stopping there would leave the fit short of its minimum, with a
    // wrong centre and height. It ends when two accepted steps in a row have each lowered
    // chi-square by a negligible relative amount, when lambda has grown so large that no
    // step can improve any more, or after a bounded number of steps.
    double best = chiSquare;
    int negligibleSteps = 0;
    for (int steps = 0; steps < maxLmSteps; ++steps) {
        const double lambdaBefore = lambda;
        levenbergMarquardtStep(s, p, fit, covar, alpha, chiSquare, lambda, state);
        if (lambda < lambdaBefore) { // accepted
            const double gain = best - chiSquare;
            best = chiSquare;
            if (gain > negligibleChiSquareGain * chiSquare)
                negligibleSteps = 0;
            else if (++negligibleSteps >= 2)
                break;
        } else if (!(lambda <= largestLambda)) {
            break;
        }
    }
    lambda = 0.0;
    levenbergMarquardtStep(s, p, fit, covar, alpha, chiSquare, lambda, state);
    p[0] = chiSquare;
    return 0;
}

} // namespace

int fitPolynomial(const QVector<double>& x, const QVector<double>& y, int order,
                  QVector<double>& coefficients, double* meanSquareError)
{
    const int n = x.size();
    if (x.size() != y.size()) {
        KLOG_FAILURE(QString("Fit polynomial: xVector size (%1) should be equal to yVector size (%2)")
                         .arg(x.size()).arg(y.size()));
        return 1;
    }
    if (order > n) {
        KLOG_FAILURE(QString("Fit polynomial: too high order (%1) for the data vector (%2)").arg(order).arg(n));
        return 1;
    }
    if (order < 1) {
        KLOG_FAILURE(QString("Fit polynomial: invalid order (%1)").arg(order));
        return 1;
    }

    const uint32_t rows = static_cast<uint32_t>(n);
    const uint32_t cols = static_cast<uint32_t>(order) + 1;
    KcMatrix Y(rows, 1, "Y");
    KcMatrix V(rows, cols, "Vandermonde");
    for (uint32_t i = 0; i < rows; ++i) {
        Y[i] = y[static_cast<int>(i)];
        V(i, 0) = 1.0;
        for (uint32_t j = 1; j < cols; ++j)
            V(i, j) = V(i, j - 1) * x[static_cast<int>(i)];
    }

    try {
        const KcMatrix Vt = V.transpose();
        const KcMatrix normal = Vt * V;
        const KcMatrix normalInverse = normal.inverse();
        const KcMatrix C = (normalInverse * Vt) * Y;

        QVector<double> result(static_cast<int>(cols));
        for (uint32_t i = 0; i < cols; ++i)
            result[static_cast<int>(i)] = C[i];
        coefficients = result;

        if (meanSquareError) {
            const KcMatrix R = Y - V * C;
            const KcMatrix squared = R.transpose() * R;
            *meanSquareError = squared[0] / n;
        }
    } catch (...) {
        KLOG_FAILURE(QStringLiteral("Fit polynomial: Cannot invert matrix"));
        return 1;
    }
    return 0;
}

int fitPolynomial(const QVector<double>& x, const QVector<double>& y, int order,
                  QVector<double>* coefficients, double* meanSquareError)
{
    if (!coefficients)
        return 1;
    return fitPolynomial(x, y, order, *coefficients, meanSquareError);
}

int fitGaussian(const QVector<double>& x, const QVector<double>& y, double* centre, double* fwhm,
                double* amplitude, double* offset)
{
    if (!centre)
        return -1;
    const double xMin = minValue(x);
    const double xMax = maxValue(x);
    const double yMin = minValue(y);
    const double yMax = maxValue(y);
    if (x.size() != y.size())
        return -1;

    Matrix5 covar {}, alpha {};
    Params peak {}, dip {};
    fitGaussianFromGuess(yMin, yMax, x, y, &peak, covar, alpha);
    fitGaussianFromGuess(yMax, yMin, x, y, &dip, covar, alpha);

    const bool peakChosen = peak[0] <= dip[0];
    const Params& p = peakChosen ? peak : dip;
    const double baseline = peakChosen ? yMin : yMax;
    // A centre that is not a number is not a found peak either.
    if (!(p[2] >= xMin && p[2] <= xMax))
        return -1;

    *centre = p[2];
    if (fwhm)
        *fwhm = std::fabs(p[3]) * fwhmPerWidth; // the model holds w only squared
    if (amplitude)
        *amplitude = p[1];
    if (offset)
        *offset = p[4] + baseline;
    return 0;
}

int fitGaussianByIndex(const QVector<double>& y, double* centre, double* fwhm, double* amplitude,
                       double* offset)
{
    if (!centre)
        return -1;
    QVector<double> x(y.size());
    for (int i = 0; i < y.size(); ++i)
        x[i] = static_cast<double>(i);
    return fitGaussian(x, y, centre, fwhm, amplitude, offset);
}

} // namespace KcFitCurve
