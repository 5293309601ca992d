/*
 * Moves typed values in and out of a metadata map of QVariants, turning failed lookups and
 * conversions into error codes. A read first finds the key and then converts the value: scalars
 * through convertValue, vectors and matrices through variantToList and a conversion of each
 * element. Vector and matrix results are built in a local and assigned only when complete, whereas
 * a failed number conversion sets a scalar output to 0. updateAxisList builds on the quiet reads
 * to keep a numbered list of axis descriptors in step with the current one. No state is kept
 * between calls; what persists is in the caller's map.
 */
#include "data/KcDataUtils.h"

#include "util/KLog.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QMetaType>
#include <QSequentialIterable>

#include <cmath>
#include <limits>

namespace KcDataUtils {

namespace {

// A yes does not promise success: a text counts as convertible to int whatever it holds, so "abc"
// passes here and fails only in variantToInt.
bool canConvertTo(const QVariant& value, int type)
{
    return value.canConvert(type);
}

// Looks the key up; logs the missing key unless quiet.
bool findKey(const QMap<QString, QVariant>& map, const QString& key, QVariant& value, bool quiet)
{
    // An iterator tells an absent key from a key stored with an invalid QVariant, which a plain
    // value lookup would not.
    const auto it = map.constFind(key);
    if (it == map.constEnd()) {
        if (!quiet)
            KLOG_FAILURE("Info key: " + key + " not found");
        return false;
    }
    value = it.value();
    return true;
}

// Element conversion shared by the int and double vectors: -6 with or without a line.
template <typename E>
struct ElementTraits;

// Ties the element type to its Qt type code, its checked converter and its log text, so that
// convertVector is written once. Going through variantToInt makes an out-of-range element fail
// instead of wrapping.
template <>
struct ElementTraits<int> {
    static constexpr int metaType = QMetaType::Int;
    static bool convert(const QVariant& v, int& out) { return variantToInt(v, out); }
    static const char* vectorMessage() { return "Cannot convert info to int vector"; }
};

template <>
struct ElementTraits<double> {
    static constexpr int metaType = QMetaType::Double;
    static bool convert(const QVariant& v, double& out) { return variantToDouble(v, out); }
    static const char* vectorMessage() { return "Cannot convert info to double vector"; }
};

// Tries the value as a sequence first and as a single number second, so a stored 5 reads as the
// vector {5} and a string list {"1", "2"} as {1, 2}.
template <typename E>
KError convertVector(const QVariant& value, QVector<E>& out, bool quiet)
{
    using Traits = ElementTraits<E>;
    QVariantList list;
    if (variantToList(value, list)) {
        QVector<E> result;
        result.reserve(list.size());
        for (const QVariant& element : list) {
            // An element of an unsuitable type, such as a nested list, is logged; one of a
            // suitable type with bad content, such as the text "x", fails below without a line.
            // Either way the whole vector is refused.
            if (!canConvertTo(element, Traits::metaType)) {
                if (!quiet)
                    KLOG_FAILURE(Traits::vectorMessage());
                return -6;
            }
            E number{};
            if (!Traits::convert(element, number))
                return -6;
            result.append(number);
        }
        // An empty sequence gets here too and gives an empty vector with Ok, not an error.
        out = result;
        return KErr::Ok;
    }
    if (canConvertTo(value, Traits::metaType)) {
        E number{};
        if (!Traits::convert(value, number))
            return -6;
        out = QVector<E>{number};
        return KErr::Ok;
    }
    if (!quiet)
        KLOG_FAILURE("Cannot convert info to QVariant list");
    return -6;
}

// Common path of the vector and matrix reads. The converter receives quiet as well, so one failed
// read can log twice: first the converter's general line, then the one here that names the key.
template <typename Out, typename Convert>
KError readThroughConversion(const QMap<QString, QVariant>& map, const QString& key, Out& out, bool quiet,
                             Convert convert, const char* what)
{
    QVariant value;
    if (!findKey(map, key, value, quiet))
        return -2;
    Out result;
    if (convert(value, result, quiet) != KErr::Ok) {
        if (!quiet)
            KLOG_FAILURE(QString("Cannot convert %1 to %2").arg(key, what));
        return -6;
    }
    out = result;
    return KErr::Ok;
}

// A vector as stored in metadata: one element per entry, of the entry's own type.
template <typename E>
QVariantList toVariantList(const QVector<E>& vector)
{
    // An empty vector becomes an empty list, so it later reads back as empty and not as an absent
    // key.
    QVariantList list;
    list.reserve(vector.size());
    for (const E& v : vector)
        list.append(v);
    return list;
}

} // namespace

bool variantToInt(const QVariant& value, int& out)
{
    // Qt converts to int through a 64-bit number and then cuts it to 32 bits, reporting
    // success: an unsigned value, a 64-bit value or a text such as "3000000000" would wrap,
    // and a floating value beyond 64 bits (or NaN) would be undefined. Those fail here.
    const int type = value.userType();
    // JSON numbers are included because QJsonValue hands them out as doubles, so they need the
    // same range test.
    const bool floating = type == QMetaType::Double || type == QMetaType::Float ||
                          (type == QMetaType::QJsonValue && value.toJsonValue().isDouble());
    if (floating) {
        // For example, 2147483647.4 passes and becomes 2147483647, while 2147483647.5 would round
        // to one above the maximum. The finite test is needed for NaN, for which both range
        // comparisons are false.
        const double d = value.toDouble();
        // Qt rounds to nearest; reject what it would wrap or what has no integer value.
        if (!std::isfinite(d) || d >= 2147483647.5 || d < -2147483648.5) {
            out = 0;
            return false;
        }
    } else if (type == QMetaType::ULongLong || type == QMetaType::ULong || type == QMetaType::UInt) {
        // Tested as unsigned because a signed 64-bit read could hide the overflow:
        // 18446744073709551615 would turn into -1 and pass a range check.
        if (value.toULongLong() > qulonglong(std::numeric_limits<int>::max())) {
            out = 0;
            return false;
        }
    } else {
        // Takes the remaining types, such as signed integers and texts. When the 64-bit read
        // itself fails, wide stays false and toInt below decides: the text "3.5" fails there,
        // although the double 3.5 is rounded.
        bool wide = false;
        const qlonglong l = value.toLongLong(&wide);
        if (wide && (l < std::numeric_limits<int>::min() || l > std::numeric_limits<int>::max())) {
            out = 0;
            return false;
        }
    }
    bool ok = false;
    // out is written on success and on failure, so a caller that must keep its old value converts
    // into a local first, as convertVector does.
    out = value.toInt(&ok);
    if (!ok)
        out = 0;
    return ok;
}

bool variantToList(const QVariant& value, QVariantList& out)
{
    // Qt says any registered sequence (QVector<double>, QList<int>, std::vector<float>, ...)
    // converts to a QVariantList, yet QVariant::toList() gives an empty list for all but a
    // few types: such a sequence is walked element by element instead.
    const int type = value.userType();
    // A QJsonValue counts only when it holds an array; a JSON number or object goes on to the test
    // below.
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList || type == QMetaType::QByteArrayList
        || type == QMetaType::QJsonArray || (type == QMetaType::QJsonValue && value.toJsonValue().isArray())) {
        out = value.toList();
        return true;
    }
    if (QMetaType::hasRegisteredConverterFunction(type, qMetaTypeId<QtMetaTypePrivate::QSequentialIterableImpl>())) {
        // The iterable is a view of the container inside value, so the elements are copied into a
        // list that can outlive it. They keep their own type: a QVector<QVector<double>> gives
        // elements that are QVector<double>, which convertDoubleMatrix passes through here again.
        const QSequentialIterable sequence = value.value<QSequentialIterable>();
        QVariantList elements;
        elements.reserve(sequence.size());
        for (const QVariant& element : sequence)
            elements.append(element);
        out = elements;
        return true;
    }
    return false;
}

// No range test is needed as nothing is narrowed to 32 bits: NaN and infinity stored as doubles
// pass through. Integers beyond 2^53 may lose their last digits.
bool variantToDouble(const QVariant& value, double& out)
{
    bool ok = false;
    out = value.toDouble(&ok);
    if (!ok)
        out = 0.0;
    return ok;
}

KError convertValue(const QVariant& value, const QString& key, QString& out, bool quiet, KError failureCode)
{
    if (!canConvertTo(value, QMetaType::QString)) {
        if (!quiet)
            KLOG_FAILURE(QString("Cannot convert %1 to string").arg(key));
        return failureCode;
    }
    out = value.toString();
    return KErr::Ok;
}

// The text "abc" passes the type test, then fails silently with out 0; a map value fails the type
// test, is logged, and leaves out as it was.
KError convertValue(const QVariant& value, const QString& key, int& out, bool quiet, KError failureCode)
{
    if (!canConvertTo(value, QMetaType::Int)) {
        if (!quiet)
            KLOG_FAILURE(QString("Cannot convert %1 to int").arg(key));
        return failureCode;
    }
    return variantToInt(value, out) ? KErr::Ok : failureCode;
}

KError convertValue(const QVariant& value, const QString& key, double& out, bool quiet, KError failureCode)
{
    if (!canConvertTo(value, QMetaType::Double)) {
        if (!quiet)
            KLOG_FAILURE(QString("Cannot convert %1 to double").arg(key));
        return failureCode;
    }
    return variantToDouble(value, out) ? KErr::Ok : failureCode;
}

// The type of out selects the convertValue overload, here and in the next two reads.
KError getInfoString(QMap<QString, QVariant> map, const QString& key, QString& out, bool quiet)
{
    QVariant value;
    return findKey(map, key, value, quiet) ? convertValue(value, key, out, quiet, -6) : -2;
}

KError getInfoInt(QMap<QString, QVariant> map, const QString& key, int& out, bool quiet)
{
    QVariant value;
    return findKey(map, key, value, quiet) ? convertValue(value, key, out, quiet, -6) : -2;
}

KError getInfoDouble(QMap<QString, QVariant> map, const QString& key, double& out, bool quiet)
{
    QVariant value;
    return findKey(map, key, value, quiet) ? convertValue(value, key, out, quiet, -6) : -2;
}

// The value is handed out as stored, with no conversion, so -2 is the only failure.
KError getInfoValue(QMap<QString, QVariant> map, const QString& key, QVariant& out, bool quiet)
{
    return findKey(map, key, out, quiet) ? KErr::Ok : -2;
}

KError getInfoIntVector(QMap<QString, QVariant> map, const QString& key, QVector<int>& out, bool quiet)
{
    return readThroughConversion(map, key, out, quiet, convertIntVector, "int vector");
}

KError getInfoDoubleVector(QMap<QString, QVariant> map, const QString& key, QVector<double>& out, bool quiet)
{
    return readThroughConversion(map, key, out, quiet, convertDoubleVector, "double vector");
}

KError getInfoDoubleMatrix(QMap<QString, QVariant> map, const QString& key, QVector<QVector<double>>& out,
                           bool quiet)
{
    return readThroughConversion(map, key, out, quiet, convertDoubleMatrix, "double matrix");
}

// A plain function around the template, so that it can be passed to readThroughConversion by name.
KError convertIntVector(const QVariant& value, QVector<int>& out, bool quiet)
{
    return convertVector(value, out, quiet);
}

KError convertDoubleVector(const QVariant& value, QVector<double>& out, bool quiet)
{
    return convertVector(value, out, quiet);
}

KError convertDoubleMatrix(const QVariant& value, QVector<QVector<double>>& out, bool quiet)
{
    QVariantList rows;
    // Each element is read as a row by convertDoubleVector, which also accepts a lone number: the
    // flat list {1, 2, 3} becomes three rows of one value. Row lengths are not compared, so
    // callers that need a rectangular matrix must check that themselves.
    if (variantToList(value, rows)) {
        QVector<QVector<double>> result;
        result.reserve(rows.size());
        for (const QVariant& row : rows) {
            QVector<double> converted;
            if (convertDoubleVector(row, converted, quiet) != KErr::Ok)
                return -6;
            result.append(converted);
        }
        out = result;
        return KErr::Ok;
    }
    // A single number becomes a matrix of one row and one column.
    if (canConvertTo(value, QMetaType::Double)) {
        double number = 0.0;
        if (!variantToDouble(value, number))
            return -6;
        out = QVector<QVector<double>>{QVector<double>{number}};
        return KErr::Ok;
    }
    if (!quiet)
        KLOG_FAILURE("Cannot convert info to QVariant list");
    return -6;
}

void setInfoString(QMap<QString, QVariant>& map, const QString& key, const QString& value)
{
    map.insert(key, value);
}

void setInfoInt(QMap<QString, QVariant>& map, const QString& key, int value)
{
    map.insert(key, value);
}

void setInfoDouble(QMap<QString, QVariant>& map, const QString& key, double value)
{
    map.insert(key, value);
}

// Keeps the value's own type: a QVector<double> stays one in the map, unlike with
// setInfoDoubleVector, and is unpacked by variantToList when read.
void setInfoValue(QMap<QString, QVariant>& map, const QString& key, const QVariant& value)
{
    map.insert(key, value);
}

void setInfoIntVector(QMap<QString, QVariant>& map, const QString& key, const QVector<int>& value)
{
    map.insert(key, toVariantList(value));
}

void setInfoDoubleVector(QMap<QString, QVariant>& map, const QString& key, const QVector<double>& value)
{
    map.insert(key, toVariantList(value));
}

void setInfoDoubleMatrix(QMap<QString, QVariant>& map, const QString& key, const QVector<QVector<double>>& value)
{
    QVariantList rows;
    rows.reserve(value.size());
    // The QVariant wrapper keeps the row as one element. Without it QList's append would take the
    // row's entries one by one, and a 2 by 3 matrix would become a flat list of 6.
    for (const QVector<double>& row : value)
        rows.append(QVariant(toVariantList(row)));
    map.insert(key, rows);
}

KError updateAxisList(QMap<QString, QVariant>& map, const QString& axisPrefix, const QString& name,
                      const QString& unit, int decimals, const QVariantList& coefs)
{
    const QString a = axisPrefix;
    // Keys are numbered from 0 below the prefix: entry(2) for "XAxis" is "XAxis/2".
    auto entry = [&a](int i) { return a + "/" + QString::number(i); };

    // 1. The names of the available descriptors, up to the first that cannot be read.
    QStringList names;
    // A position in names is also the entry's number in the map, and the steps below rely on that.
    // Entries after a gap are not seen, and appending may write over them.
    for (int i = 0;; ++i) {
        QString entryName;
        if (getInfoString(map, entry(i) + "/Name", entryName, true) != KErr::Ok)
            break;
        names.append(entryName);
    }

    // 2, 3. The position entry; an entry named "Index" stands for it.
    const QString position = (a == "XAxis") ? "X-Position" : "Y-Position";
    const int indexEntry = names.indexOf("Index");
    // Changes the local list only; the map keeps "Index" as the entry's name unless step 5 writes
    // the position descriptor there.
    if (indexEntry >= 0)
        names[indexEntry] = position;
    // Only the name is written for a new position entry, with no unit, decimals or coefficients.
    // With an empty list it becomes entry 0.
    if (!names.contains(position)) {
        map.insert(entry(names.size()) + "/Name", position);
        names.append(position);
    }

    // 4. A current descriptor not yet listed is first kept in the list.
    QString current;
    const bool hasCurrent = getInfoString(map, a + "/Name", current, true) == KErr::Ok;
    if (!hasCurrent)
        current.clear();
    // With no entries and a current "Wavelength" on "XAxis", X-Position has just become entry 0
    // and "Wavelength" is copied to entry 1. Otherwise its description would exist only in the
    // current keys.
    if (hasCurrent && !names.contains(current)) {
        const QString target = entry(names.size());
        map.insert(target + "/Name", current);
        names.append(current);
        QString currentUnit;
        // Here and for the decimals and coefficients, a missing value removes the target's key, so
        // that remains of an unreadable entry at that number do not mix with the copied
        // descriptor.
        if (getInfoString(map, a + "/Unit", currentUnit, true) == KErr::Ok)
            map.insert(target + "/Unit", currentUnit);
        else
            map.remove(target + "/Unit");
        int currentDecimals = 0;
        if (getInfoInt(map, a + "/Decimals", currentDecimals, true) == KErr::Ok)
            map.insert(target + "/Decimals", currentDecimals);
        else
            map.remove(target + "/Decimals");
        QVector<double> currentCoefs;
        if (getInfoDoubleVector(map, a + "/Coefs", currentCoefs, true) == KErr::Ok)
            setInfoDoubleVector(map, target + "/Coefs", currentCoefs);
        else
            map.remove(target + "/Coefs");
    }

    // 5. The given descriptor: in place when listed, else appended.
    const int listed = names.indexOf(name);
    // Continuing the example, a new "Wavenumber" goes to "XAxis/2", while giving "Wavelength"
    // again rewrites entry 1 and keeps its place.
    const QString target = entry(listed >= 0 ? listed : names.size());
    map.insert(target + "/Name", name);
    map.insert(target + "/Unit", unit);
    map.insert(target + "/Decimals", decimals);
    map.insert(target + "/Coefs", coefs);

    // 6. It becomes current when it is the current one or when there is none.
    if (current == name || current.isEmpty()) {
        // The current descriptor is a second copy, not a reference to the list entry, so an update
        // of the same name must be written twice to keep both equal. A different current
        // descriptor stays selected.
        map.insert(a + "/Name", name);
        map.insert(a + "/Unit", unit);
        map.insert(a + "/Decimals", decimals);
        map.insert(a + "/Coefs", coefs);
    }
    return KErr::Ok;
}

} // namespace KcDataUtils
