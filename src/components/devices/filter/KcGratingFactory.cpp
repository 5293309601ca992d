/*
 * Builds the concrete grating an element describes, after checking the description.
 */
#include "KcGratingFactory.h"

#include "KcGratingReflexion.h"
#include "KcGratingTransmission.h"
#include "util/KLog.h"

// On refusal *out is left untouched; on success the caller owns the new grating.
int createGrating(const KcGratingElement& element, KcGrating** out)
{
    QString reason;
    // Checked before construction because a constructor has no status to return.
    const int check = element.reflexion
        ? KcGratingReflexion::checkDescription(element.description, element.coefficients, &reason)
        : KcGratingTransmission::checkDescription(element.description, element.period, &reason);
    if (check != 0) {
        KLOG_FAILURE(QStringLiteral("Grating %1 refused: %2").arg(element.description.generalInfo.gratingName, reason));
        return -3;
    }
    if (element.reflexion)
        *out = new KcGratingReflexion(element.description, element.coefficients);
    else
        *out = new KcGratingTransmission(element.description, element.period);
    return 0;
}

QSharedPointer<KcAbstractFilter> makeGrating(const KcGratingElement& element)
{
    // The raw pointer goes straight into the shared pointer, which takes ownership; a refused
    // element gives a null one.
    KcGrating* grating = nullptr;
    if (createGrating(element, &grating) != 0)
        return QSharedPointer<KcAbstractFilter>();
    return QSharedPointer<KcAbstractFilter>(grating);
}
