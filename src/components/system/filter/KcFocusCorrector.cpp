/*
 * Reads focus polynomials from an XML component and answers focus queries by grating name, plus
 * one constant offset for broadband. readConfiguration() refills a corrector from scratch through
 * addGrating() and setBroadbandOffset(). The query methods return -1 and leave their output
 * untouched when nothing is stored for the request.
 */
#include "KcFocusCorrector.h"

#include "util/KLog.h"

#include <QDomElement>

namespace {
// The "coef" children of the element as numbers, in document order (an empty one is 0);
// false when there are too many or one is not a number.
bool readCoefficients(const QDomElement& element, QVector<double>& out)
{
    out.clear();
    for (QDomElement coef = element.firstChildElement(QStringLiteral("coef")); !coef.isNull();
         coef = coef.nextSiblingElement(QStringLiteral("coef"))) {
        // Tested before appending, so exactly maxCoefficients values are accepted and one more
        // fails the whole element.
        if (out.size() >= KcFocusCorrector::maxCoefficients)
            return false;
        const QString text = coef.text().trimmed();
        // An empty child holds its place as 0, keeping later coefficients at their index: "2",
        // empty, "0.5" reads as 2, 0, 0.5.
        bool ok = text.isEmpty();
        const double value = ok ? 0.0 : text.toDouble(&ok);
        if (!ok)
            return false;
        out.append(value);
    }
    return true;
}
} // namespace

KcFocusCorrector::KcFocusCorrector() = default;

KcFocusCorrector::~KcFocusCorrector() = default;

// A null corrector is accepted and nothing is read. Elements that fail to parse are logged and
// skipped, so the result is 0 even then.
int KcFocusCorrector::readConfiguration(const QDomNode& component, KcFocusCorrector* corrector)
{
    if (!corrector)
        return 0;
    *corrector = KcFocusCorrector();
    for (QDomElement block = component.firstChildElement(QStringLiteral("FocusPolynomial")); !block.isNull();
         block = block.nextSiblingElement(QStringLiteral("FocusPolynomial"))) {
        for (QDomElement element = block.firstChildElement(); !element.isNull();
             element = element.nextSiblingElement()) {
            const bool grating = element.tagName() == QLatin1String("PolynomGrating");
            // Other tags are ignored without a log entry.
            if (!grating && element.tagName() != QLatin1String("PolynomBroadband"))
                continue;
            QVector<double> coefficients;
            if (!readCoefficients(element, coefficients)) {
                KLOG_FAILURE(QString("Cannot parse focus polynomial (%1).").arg(element.tagName()));
                continue;
            }
            if (grating) {
                // A grating defined twice keeps its first polynomial.
                corrector->addGrating(element.attribute(QStringLiteral("GratingName")), coefficients);
            } else if (!coefficients.isEmpty()) {
                // Only the first coefficient counts for broadband. Unlike gratings, a later
                // broadband element replaces an earlier one.
                corrector->setBroadbandOffset(coefficients.first());
            }
        }
    }
    return 0;
}

// Names are unique keys: a second polynomial for the same name is refused with -1 and the stored
// one is kept.
int KcFocusCorrector::addGrating(const QString& gratingName, const QVector<double>& coefficients)
{
    if (indexOfGrating(gratingName, m_polynomials) >= 0)
        return -1;
    m_polynomials.append(KcFocusPolynomial(gratingName, coefficients));
    return 0;
}

void KcFocusCorrector::setBroadbandOffset(double offset)
{
    // The flag is separate from the value because 0 is a valid offset.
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

int KcFocusCorrector::focusForGrating(const QString& gratingName, double wavelength, double& focus) const
{
    const int index = indexOfGrating(gratingName, m_polynomials);
    if (index < 0)
        return -1;
    focus = m_polynomials.at(index).focusAt(wavelength);
    return 0;
}

// Linear search with an exact, case-sensitive match; -1 means not found. Both the duplicate check
// and the focus lookup rely on it.
int KcFocusCorrector::indexOfGrating(const QString& gratingName, const QList<KcFocusPolynomial>& polynomials)
{
    for (int i = 0; i < polynomials.size(); ++i) {
        if (polynomials.at(i).gratingName() == gratingName)
            return i;
    }
    return -1;
}
