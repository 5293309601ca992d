/*
 * Computes the gray and jet colour tables and shares one constant copy of each, filled by its make
 * function on first request.
 */
#include "KcIntensityRgbConverter.h"

KcIntensityRgbConverter::~KcIntensityRgbConverter() = default;

QVector<QRgb> makeGrayColorTable()
{
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i)
        table[i] = qRgb(i, i, i);
    return table;
}

QVector<QRgb> makeJetColorTable()
{
    QVector<QRgb> table(1024);
    for (int i = 0; i < 1024; ++i) {
        // Neighbouring ramps share their end colour at the last three joins: entries 383 and 384
        // are both (0, 255, 255).
        if (i < 128)
            table[i] = qRgb(0, 0, i + 127);
        else if (i < 384)
            table[i] = qRgb(0, i - 128, 255);
        else if (i < 640)
            table[i] = qRgb(i - 384, 255, 639 - i);
        else if (i < 896)
            table[i] = qRgb(255, 895 - i, 0);
        else
            table[i] = qRgb(1151 - i, 0, 0);
    }
    return table;
}

const QVector<QRgb>& grayColorTable()
{
    // Initialisation runs once even when threads make the first call together.
    static const QVector<QRgb> table = makeGrayColorTable();
    return table;
}

const QVector<QRgb>& jetColorTable()
{
    static const QVector<QRgb> table = makeJetColorTable();
    return table;
}
