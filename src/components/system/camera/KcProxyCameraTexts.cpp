/*
 * Converts camera settings to the texts shown for them and back. Each pair of methods shares one
 * exact spelling, so a change on one side must be made on the other. Unknown values and texts
 * mostly fall back to a default instead of reporting an error; only malformed binning and two-part
 * speed texts are logged.
 */
#include "KcProxyCamera.h"

#include "KcProxyCameraSupport.h"
#include "util/KLog.h"

using namespace KcProxyCameraSupport;

// ---------------------------------------------------------------------------------------
// Value texts

QString KcProxyCamera::binningText(const QSize& binning)
{
    return QString("%1 x %2").arg(binning.width()).arg(binning.height());
}

// Splits on the exact separator with its spaces: "2 x 4" gives QSize(2, 4), while "2x4" stays in
// one part and yields the 1 x 1 fallback.
QSize KcProxyCamera::binningFromText(const QString& text)
{
    const QStringList parts = text.split(QStringLiteral(" x "));
    if (parts.size() == 2) {
        bool okH = false, okV = false;
        const int h = parts[0].toInt(&okH, 10);
        const int v = parts[1].toInt(&okV, 10);
        if (okH && okV)
            return QSize(h, v);
    }
    KLOG_FAILURE(QStringLiteral("Invalid binning string: ") + text);
    return QSize(1, 1);
}

QString KcProxyCamera::averagingModeText(int mode)
{
    switch (mode) {
    case 1:
        return QStringLiteral("Mean");
    case 2:
        return QStringLiteral("Photon Counting");
    default:
        return QStringLiteral("None");
    }
}

// Text that matches neither name gives 0, the mode that averagingModeText() shows as "None".
int KcProxyCamera::averagingModeFromText(const QString& text)
{
    if (text == QLatin1String("Mean"))
        return 1;
    if (text == QLatin1String("Photon Counting"))
        return 2;
    return 0;
}

QString KcProxyCamera::shutterText(int mode)
{
    switch (mode) {
    case 1:
        return QStringLiteral("Closed");
    case 2:
        return QStringLiteral("Opened");
    default:
        return QStringLiteral("Auto/None");
    }
}

int KcProxyCamera::shutterFromText(const QString& text)
{
    if (text == QLatin1String("Opened"))
        return 2;
    if (text == QLatin1String("Closed"))
        return 1;
    return 0;
}

QString KcProxyCamera::rotationText(int rotation)
{
    switch (rotation) {
    case 90:
        return QStringLiteral("90\u00b0");
    case 180:
        return QStringLiteral("180\u00b0");
    case 270:
        return QStringLiteral("270\u00b0");
    default:
        return QStringLiteral("0\u00b0");
    }
}

// Compares against the output of rotationText(), so the degree sign is spelled in one place only.
// Anything else, "0°" included, gives 0.
int KcProxyCamera::rotationFromText(const QString& text)
{
    for (int rotation : {90, 180, 270}) {
        if (text == rotationText(rotation))
            return rotation;
    }
    return 0;
}

QString KcProxyCamera::bitDepthText(int depth)
{
    return QString::number(depth) + QStringLiteral("-bits");
}

// "16-bits" gives 16; a remainder that is not a decimal integer gives 0.
int KcProxyCamera::bitDepthFromText(const QString& text)
{
    QString number = text;
    number.remove(QStringLiteral("-bits"));
    bool ok = false;
    const int depth = number.toInt(&ok, 10);
    return ok ? depth : 0;
}

QString KcProxyCamera::readoutSpeedText(const QSizeF& speed)
{
    // Starts false so that the single-speed form is used if the query leaves it unset.
    bool vertical = false;
    hasVerticalReadoutSpeed(vertical);
    // A speed of (10, 3.3) reads "Hor: 10 MHZ Ver: 3.3 MHz". The capital Z in the first unit is
    // part of the separator that readoutSpeedFromText() splits on. Numbers keep six significant
    // digits, so 33.333333 comes back as 33.3333.
    if (vertical)
        return QStringLiteral("Hor: ") + generalNumber(speed.width()) + QStringLiteral(" MHZ Ver: ")
               + generalNumber(speed.height()) + QStringLiteral(" MHz");
    return generalNumber(speed.width()) + QStringLiteral(" MHz");
}

QStringList KcProxyCamera::readoutSpeedTexts(const QList<QSizeF>& speeds)
{
    QStringList texts;
    for (const QSizeF& s : speeds)
        texts << readoutSpeedText(s);
    return texts;
}

QSizeF KcProxyCamera::readoutSpeedFromText(const QString& text)
{
    // The prefix alone selects the two-part form; the camera is not asked.
    if (text.startsWith(QStringLiteral("Hor: "))) {
        const QStringList parts = text.split(QStringLiteral(" MHZ Ver: "));
        if (parts.size() != 2) {
            KLOG_FAILURE(QStringLiteral("Invalid readout speed string"));
            // Negative sides mark a text that could not be split.
            return QSizeF(-1, -1);
        }
        QString h = parts.first(), v = parts.last();
        h.remove(QStringLiteral("Hor: "));
        v.remove(QStringLiteral(" MHz"));
        return QSizeF(h.toDouble(), v.toDouble());
    }
    QString h = text;
    h.remove(QStringLiteral(" MHz"));
    // A single speed has no vertical part, so its height is 0.
    return QSizeF(h.toDouble(), 0.0);
}
