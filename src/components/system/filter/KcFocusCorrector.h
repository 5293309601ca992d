#ifndef KCFOCUSCORRECTOR_H
#define KCFOCUSCORRECTOR_H

#include "KcFocusPolynomial.h"

#include <QDomNode>
#include <QList>
#include <QString>
#include <QVector>

// The focus-correction data of an achromatic filter: one focus polynomial per grating
// (the first one given for a name kept) and, optionally, the focus offset of the broadband
// (non-filtering) mode. Read from the "FocusPolynomial" blocks of the filter's element:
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

    // Replaces the corrector's data with that of every "FocusPolynomial" child of the
    // component's element, in document order: the first polynomial of a grating counts, a
    // later broadband offset replaces an earlier one, an empty "coef" is 0. An element with
    // a coefficient that is no number, or with too many, is logged and passed over: its grating
    // then has no polynomial and the stage is not moved for it, rather than sent to a focus
    // computed from a coefficient the file does not give. Always 0.
    static int readConfiguration(const QDomNode& component, KcFocusCorrector* corrector);

    // Appends a grating's polynomial; -1 without change when the grating already has one.
    int addGrating(const QString& gratingName, const QVector<double>& coefficients);
    QList<KcFocusPolynomial> polynomials() const { return m_polynomials; }
    void setBroadbandOffset(double offset);
    // 0 and the offset when there is one; -1 and the offset untouched otherwise.
    int getBroadbandOffset(double& offset) const;
    // The focus of the grating at the wavelength; -1 (focus untouched) without its polynomial.
    int focusForGrating(const QString& gratingName, double wavelength, double& focus) const;

    // Index of the first record of that grating name (exact, case-sensitive); -1 for none.
    static int indexOfGrating(const QString& gratingName, const QList<KcFocusPolynomial>& polynomials);

private:
    QList<KcFocusPolynomial> m_polynomials;
    bool m_hasBroadbandOffset = false;
    double m_broadbandOffset = 0.0;
};

#endif // KCFOCUSCORRECTOR_H
