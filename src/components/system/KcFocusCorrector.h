#ifndef KCFOCUSCORRECTOR_H
#define KCFOCUSCORRECTOR_H

#include "KcFocusPolynomial.h"

#include <QDomElement>
#include <QList>
#include <QString>

// The focus-correction data of an achromatic filter: one focus polynomial per grating
// (the first one given for a name kept) and, optionally, the focus offset of the broadband
// (non-filtering) mode. Read from the filter's "FocusPolynomial" block:
//     <FocusPolynomial>
//       <PolynomGrating GratingName="G1"><coef>100</coef><coef>0.01</coef></PolynomGrating>
//       <PolynomBroadband><coef>12.5</coef></PolynomBroadband>
//     </FocusPolynomial>
// A "PolynomBroadband" without any "coef" gives no broadband offset.
class KcFocusCorrector
{
public:
    // Most coefficients taken from one element; a longer list is refused as corrupt.
    static constexpr int maxCoefficients = 64;

    KcFocusCorrector();
    ~KcFocusCorrector();

    // Replaces the data with the block's. 0, or -1 when an element is malformed (logged;
    // the elements before it are kept).
    int readConfiguration(const QDomElement& focusPolynomial);

    // Appends a grating's polynomial; -1 when the grating already has one.
    int addPolynomial(const KcFocusPolynomial& polynomial);
    QList<KcFocusPolynomial> polynomials() const { return m_polynomials; }
    void setBroadbandOffset(double offset);
    // 0 and the offset when there is one; -1 and the offset untouched otherwise.
    int getBroadbandOffset(double& offset) const;
    // The focus of the grating at the wavelength; -1 (focus untouched) without its polynomial.
    int focusFor(const QString& gratingName, double wavelength, double& focus) const;

    // Index of the first record of that grating name (exact, case-sensitive); -1 for none.
    static int indexOfGrating(const QString& gratingName, const QList<KcFocusPolynomial>& polynomials);

private:
    QList<KcFocusPolynomial> m_polynomials;
    bool m_hasBroadbandOffset = false;
    double m_broadbandOffset = 0.0;
};

#endif // KCFOCUSCORRECTOR_H
