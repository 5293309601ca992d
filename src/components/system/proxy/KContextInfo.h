#ifndef KCONTEXTINFO_H
#define KCONTEXTINFO_H

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVector>

// Insert one context-information key, replacing an existing value of the same key. Proxies
// describe their current state with these in updateContextInfo.
void insertContextValue(QMap<QString, QVariant>& info, const QString& key, const QString& value);
void insertContextValue(QMap<QString, QVariant>& info, const QString& key, double value);
void insertContextValue(QMap<QString, QVariant>& info, const QString& key, int value);
void insertContextValue(QMap<QString, QVariant>& info, const QString& key, const QVariant& value);
// A list of variants holding one int per element, in order.
void insertContextValue(QMap<QString, QVariant>& info, const QString& key, const QVector<int>& values);
// A list of variants holding the two ints, first then second (a size).
void insertContextValue(QMap<QString, QVariant>& info, const QString& key, int first, int second);

// The metadata key under which a key of a camera's own context map appears: "Camera/" in
// front, unless the key already begins with it (never "Camera/Camera/...").
QString cameraContextKey(const QString& key);

#endif // KCONTEXTINFO_H
