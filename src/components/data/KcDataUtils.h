#ifndef KCDATAUTILS_H
#define KCDATAUTILS_H

#include "util/KError.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVector>

// Typed reads and writes on a metadata map. Reads give 0, -2 when the key is absent,
// -6 when the value does not convert; unless quiet, a failure is logged at level 1.
// Vectors are stored as lists of numbers, matrices as lists of such lists; a vector or matrix
// stored in any other sequence container (e.g. a QVector<double> put in by setInfoValue) reads
// the same.
namespace KcDataUtils {

KError getInfoString(QMap<QString, QVariant> map, const QString& key, QString& out, bool quiet = false);
KError getInfoInt(QMap<QString, QVariant> map, const QString& key, int& out, bool quiet = false);
KError getInfoDouble(QMap<QString, QVariant> map, const QString& key, double& out, bool quiet = false);
KError getInfoValue(QMap<QString, QVariant> map, const QString& key, QVariant& out, bool quiet = false);
KError getInfoIntVector(QMap<QString, QVariant> map, const QString& key, QVector<int>& out, bool quiet = false);
KError getInfoDoubleVector(QMap<QString, QVariant> map, const QString& key, QVector<double>& out,
                           bool quiet = false);
KError getInfoDoubleMatrix(QMap<QString, QVariant> map, const QString& key, QVector<QVector<double>>& out,
                           bool quiet = false);

// Qt's conversion of a value to int, made safe: a value that is NaN, infinite or
// outside the int range (a floating, unsigned or 64-bit number, or a text such as
// "3000000000") fails (out 0, false) instead of wrapping.
bool variantToInt(const QVariant& value, int& out);
// The elements of a stored sequence, whatever its container: a QVariantList, a QStringList,
// a JSON array, or any sequence Qt knows (QVector<double>, QList<int>, QVector<QVector<double>>,
// std::vector<float>, ...). False, with out unchanged, when the value is no sequence.
bool variantToList(const QVariant& value, QVariantList& out);
// Qt's conversion of a value to double; out 0 when it fails.
bool variantToDouble(const QVariant& value, double& out);

// One stored value read as text, int or double: 0; failureCode when Qt cannot convert
// its type (logged as "Cannot convert <key> to string|int|double" unless quiet), or,
// without a log line, when the number conversion fails (out then holds 0).
KError convertValue(const QVariant& value, const QString& key, QString& out, bool quiet, KError failureCode);
KError convertValue(const QVariant& value, const QString& key, int& out, bool quiet, KError failureCode);
KError convertValue(const QVariant& value, const QString& key, double& out, bool quiet, KError failureCode);

// Conversions of one value: 0, or -6 with the output unchanged.
KError convertIntVector(const QVariant& value, QVector<int>& out, bool quiet = false);
KError convertDoubleVector(const QVariant& value, QVector<double>& out, bool quiet = false);
KError convertDoubleMatrix(const QVariant& value, QVector<QVector<double>>& out, bool quiet = false);

void setInfoString(QMap<QString, QVariant>& map, const QString& key, const QString& value);
void setInfoInt(QMap<QString, QVariant>& map, const QString& key, int value);
void setInfoDouble(QMap<QString, QVariant>& map, const QString& key, double value);
void setInfoValue(QMap<QString, QVariant>& map, const QString& key, const QVariant& value);
void setInfoIntVector(QMap<QString, QVariant>& map, const QString& key, const QVector<int>& value);
void setInfoDoubleVector(QMap<QString, QVariant>& map, const QString& key, const QVector<double>& value);
void setInfoDoubleMatrix(QMap<QString, QVariant>& map, const QString& key, const QVector<QVector<double>>& value);

// Adds or updates one axis descriptor (name, unit, decimals, coefficients) below the
// axis prefix ("XAxis", "YAxis", ...) and its list of available descriptors. Always 0.
KError updateAxisList(QMap<QString, QVariant>& map, const QString& axisPrefix, const QString& name,
                      const QString& unit, int decimals, const QVariantList& coefs);

} // namespace KcDataUtils

#endif // KCDATAUTILS_H
