#ifndef KCFOCUSPOLYNOMIAL_H
#define KCFOCUSPOLYNOMIAL_H

#include <QString>
#include <QVector>

// The focus of one grating as a polynomial of the wavelength, coefficients in ascending
// powers: focus = c0 + c1 w + c2 w^2 + ... The coefficient vector is shared with its copies
// until one of them changes it.
class KcFocusPolynomial
{
public:
    KcFocusPolynomial(const QString& gratingName, const QVector<double>& coefficients);
    KcFocusPolynomial(const KcFocusPolynomial& other);
    KcFocusPolynomial& operator=(const KcFocusPolynomial& other);
    ~KcFocusPolynomial();

    QString gratingName() const { return m_gratingName; }
    QVector<double> coefficients() const { return m_coefficients; }
    // The focus at the wavelength (0 without coefficients).
    double focusAt(double wavelength) const;

private:
    QString m_gratingName;
    QVector<double> m_coefficients;
};

#endif // KCFOCUSPOLYNOMIAL_H
