/*
 * Evaluates a grating's focus from its stored coefficients by handing them to evaluatePolynomial;
 * coefficients 100 and 0.01 at a wavelength of 500 give 100 + 5 = 105.
 */
#include "KcFocusPolynomial.h"

#include "util/number/KNumericUtils.h"

KcFocusPolynomial::KcFocusPolynomial(const QString& gratingName, const QVector<double>& coefficients)
    : m_gratingName(gratingName), m_coefficients(coefficients)
{
}

KcFocusPolynomial::KcFocusPolynomial(const KcFocusPolynomial& other) = default;

KcFocusPolynomial& KcFocusPolynomial::operator=(const KcFocusPolynomial& other) = default;

KcFocusPolynomial::~KcFocusPolynomial() = default;

double KcFocusPolynomial::focusAt(double wavelength) const
{
    return evaluatePolynomial(m_coefficients, wavelength);
}
