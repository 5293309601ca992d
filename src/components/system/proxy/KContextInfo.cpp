/*
 * Stores context values as QVariant and builds the prefixed names of camera keys. The argument's
 * type selects the overload and so the stored type: 5 is kept as an int, 5.0 as a double.
 */
#include "KContextInfo.h"

#include <QVariantList>

void insertContextValue(QMap<QString, QVariant>& info, const QString& key, const QString& value)
{
    info.insert(key, QVariant(value));
}

void insertContextValue(QMap<QString, QVariant>& info, const QString& key, double value)
{
    info.insert(key, QVariant(value));
}

void insertContextValue(QMap<QString, QVariant>& info, const QString& key, int value)
{
    info.insert(key, QVariant(value));
}

void insertContextValue(QMap<QString, QVariant>& info, const QString& key, const QVariant& value)
{
    info.insert(key, value);
}

void insertContextValue(QMap<QString, QVariant>& info, const QString& key, const QVector<int>& values)
{
    // An empty vector still inserts the key, with an empty list.
    QVariantList list;
    list.reserve(values.size());
    for (int v : values)
        list.append(QVariant(v));
    info.insert(key, list);
}

void insertContextValue(QMap<QString, QVariant>& info, const QString& key, int first, int second)
{
    info.insert(key, QVariantList{QVariant(first), QVariant(second)});
}

QString cameraContextKey(const QString& key)
{
    // The comparison is case-sensitive: "Gain" becomes "Camera/Gain", and "camera/Gain" becomes
    // "Camera/camera/Gain".
    static const QString prefix = QStringLiteral("Camera/");
    return key.startsWith(prefix) ? key : prefix + key;
}
