/*
 * Keeps one focus polynomial per grating and an optional broadband offset, and answers which focus
 * belongs to a grating and wavelength. readConfiguration() clears the old data and fills both from
 * XML through addPolynomial() and setBroadbandOffset(). focusFor() and addPolynomial() share the
 * same name search, which keeps the names in the list unique.
 */
#include "KcFocusCorrector.h"

#include "util/KLog.h"

namespace {
// The "coef" children of the element as numbers, in document order; false when there are
// too many or one is not a number.
bool readCoefficients(const QDomElement& element, QVector<double>& out)
{
    // On false, out may hold the coefficients read before the bad one, so the caller must drop it.
    out.clear();
    for (QDomElement coef = element.firstChildElement(QStringLiteral("coef")); !coef.isNull();
         coef = coef.nextSiblingElement(QStringLiteral("coef"))) {
        if (out.size() >= KcFocusCorrector::maxCoefficients)
            return false;
        bool ok = false;
        // Surrounding blanks are accepted; an empty coef is not a number and fails the whole
        // element.
        const double value = coef.text().trimmed().toDouble(&ok);
        if (!ok)
            return false;
        out.append(value);
    }
    return true;
}
}

KcFocusCorrector::KcFocusCorrector() = default;

KcFocusCorrector::~KcFocusCorrector() = default;

int KcFocusCorrector::readConfiguration(const QDomElement& focusPolynomial)
{
    m_polynomials.clear();
    m_hasBroadbandOffset = false;
    m_broadbandOffset = 0.0;
    for (QDomElement element = focusPolynomial.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        const bool grating = element.tagName() == QLatin1String("PolynomGrating");
        // Elements with other tag names are skipped without an error.
        if (!grating && element.tagName() != QLatin1String("PolynomBroadband"))
            continue;
        QVector<double> coefficients;
        if (!readCoefficients(element, coefficients)) {
            KLOG_FAILURE(QString("Cannot parse focus polynomial (%1).").arg(element.tagName()));
            return -1;
        }
        if (grating) {
            // A grating defined twice keeps its first polynomial.
            addPolynomial(KcFocusPolynomial(element.attribute(QStringLiteral("GratingName")), coefficients));
        } else if (!coefficients.isEmpty() && !m_hasBroadbandOffset) {
            // Only the first coefficient is used, and the first element that has one wins: 12.5
            // followed by an element with 20 keeps 12.5.
            setBroadbandOffset(coefficients.first());
        }
    }
    return 0;
}

int KcFocusCorrector::addPolynomial(const KcFocusPolynomial& polynomial)
{
    if (indexOfGrating(polynomial.gratingName(), m_polynomials) >= 0)
        return -1;
    m_polynomials.append(polynomial);
    return 0;
}

void KcFocusCorrector::setBroadbandOffset(double offset)
{
    // The flag keeps a genuine offset of 0.0 distinct from no offset at all.
    m_hasBroadbandOffset = true;
    m_broadbandOffset = offset;
}

int KcFocusCorrector::getBroadbandOffset(double& offset) const
{
    if (!m_hasBroadbandOffset)
        return -1;
    offset = m_broadbandOffset;
    return 0;
}

int KcFocusCorrector::focusFor(const QString& gratingName, double wavelength, double& focus) const
{
    const int index = indexOfGrating(gratingName, m_polynomials);
    if (index < 0)
        return -1;
    focus = m_polynomials.at(index).focusAt(wavelength);
    return 0;
}

int KcFocusCorrector::indexOfGrating(const QString& gratingName, const QList<KcFocusPolynomial>& polynomials)
{
    for (int i = 0; i < polynomials.size(); ++i) {
        if (polynomials.at(i).gratingName() == gratingName)
            return i;
    }
    return -1;
}
