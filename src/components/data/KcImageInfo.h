#ifndef KCIMAGEINFO_H
#define KCIMAGEINFO_H

#include "util/KError.h"

#include <QMap>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVector>

// Per-image record of an image and of every cube plane: the image size and the
// per-image metadata ("Wavelength", "TimeExposure", "Angle", "Timestamp", "GratingID" ...).
// Reads give 0, -1 when the key is absent, -2 when the value does not convert;
// quiet suppresses their log lines.
class KcImageInfo
{
public:
    KcImageInfo();
    KcImageInfo(const QSize& size, const QMap<QString, QVariant>& map);

    QSize getSize() const { return size; }
    void setSize(const QSize& value) { size = value; }
    QMap<QString, QVariant> getMap() const { return infoMap; }
    void setMap(const QMap<QString, QVariant>& map) { infoMap = map; }

    KError getValue(const QString& key, QVariant& out, bool quiet = false) const;
    KError getString(const QString& key, QString& out, bool quiet = false) const;
    KError getDouble(const QString& key, double& out, bool quiet = false) const;
    KError getInt(const QString& key, int& out, bool quiet = false) const;
    KError getIntVector(const QString& key, QVector<int>& out, bool quiet = false) const;
    KError getDoubleVector(const QString& key, QVector<double>& out, bool quiet = false) const;

    void setValue(const QString& key, const QVariant& value);
    void setString(const QString& key, const QString& value);
    void setDouble(const QString& key, double value);
    void setInt(const QString& key, int value);

private:
    QSize size;
    QMap<QString, QVariant> infoMap;
};

#endif // KCIMAGEINFO_H
