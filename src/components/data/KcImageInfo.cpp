/*
 * Keeps an image's size and a map of QVariant metadata, and turns map entries into typed values.
 * Each read begins in getValue, which looks up the key and reports its absence; the typed reads
 * then convert what it found. The two vector reads share one template that accepts either a list
 * or a single value. The typed setters wrap their argument in a QVariant and end in setValue.
 */
#include "data/KcImageInfo.h"

#include "data/KcDataUtils.h"
#include "util/KLog.h"

#include <QMetaType>

#include <type_traits>

namespace {

// Element reads shared by getIntVector and getDoubleVector.
bool convertElement(const QVariant& v, int& out)
{
    return KcDataUtils::variantToInt(v, out);
}

// Overloaded on the type of out, so that readVector picks the right conversion from its element
// type.
bool convertElement(const QVariant& v, double& out)
{
    return KcDataUtils::variantToDouble(v, out);
}

// Reads an entry in one of three ways: a list element by element, a single convertible value as
// one element, anything else as -2. Use out only when the result is KErr::Ok.
template <typename E>
KError readVector(const KcImageInfo& info, const QString& key, QVector<E>& out, bool quiet, int elementType,
                  const char* elementName)
{
    QVariant value;
    const KError found = info.getValue(key, value, quiet);
    if (found != KErr::Ok)
        return found;
    QVariantList list;
    const bool isList = KcDataUtils::variantToList(value, list);
    // canConvert asks only whether the types can be converted, not whether this value can: a text
    // such as "abc" passes here and is left to the read below to judge.
    if (!isList && !value.canConvert(elementType)) {
        if (!quiet)
            KLOG_FAILURE(QString("Cannot convert %1 to QVariant list").arg(key));
        return -2;
    }
    if (!isList) {
        // A single number reads as a vector of one element.
        E number{};
        KError result;
        // Decided at compile time, because getInt and getDouble take references to different types
        // and the unused branch would not compile.
        if constexpr (std::is_same<E, int>::value)
            result = info.getInt(key, number, quiet);
        else
            result = info.getDouble(key, number, quiet);
        out.clear();
        // When the conversion fails, out holds a single zero beside the error code.
        out.append(result == KErr::Ok ? number : E{});
        return result;
    }
    out.clear();
    // An empty list skips the loop and gives an empty vector with KErr::Ok.
    for (const QVariant& element : list) {
        if (!element.canConvert(elementType)) {
            if (!quiet)
                KLOG_FAILURE(QString("Cannot convert %1 to %2 vector").arg(key, elementName));
            return -2;
        }
        E number{};
        // Can still fail after the type check above, when the element's value itself does not
        // convert.
        if (!convertElement(element, number)) {
            out.clear();
            return -2;
        }
        out.append(number);
    }
    return KErr::Ok;
}

} // namespace

// Sets 0 x 0 explicitly, since a default QSize is -1 x -1.
KcImageInfo::KcImageInfo()
    : size(0, 0)
{
}

KcImageInfo::KcImageInfo(const QSize& size, const QMap<QString, QVariant>& map)
    : size(size)
    , infoMap(map)
{
}

KError KcImageInfo::getValue(const QString& key, QVariant& out, bool quiet) const
{
    // Searching with constFind tells an absent key from a stored invalid QVariant. When the key is
    // absent, out is left untouched.
    const auto it = infoMap.constFind(key);
    if (it == infoMap.constEnd()) {
        if (!quiet)
            KLOG_FAILURE("Unknown image info key: " + key);
        return KErr::Failure;
    }
    out = it.value();
    return KErr::Ok;
}

// The typed reads: -1 absent (from getValue), -2 not convertible.
KError KcImageInfo::getString(const QString& key, QString& out, bool quiet) const
{
    QVariant value;
    const KError found = getValue(key, value, quiet);
    return found != KErr::Ok ? found : KcDataUtils::convertValue(value, key, out, quiet, -2);
}

KError KcImageInfo::getDouble(const QString& key, double& out, bool quiet) const
{
    QVariant value;
    const KError found = getValue(key, value, quiet);
    return found != KErr::Ok ? found : KcDataUtils::convertValue(value, key, out, quiet, -2);
}

KError KcImageInfo::getInt(const QString& key, int& out, bool quiet) const
{
    QVariant value;
    const KError found = getValue(key, value, quiet);
    return found != KErr::Ok ? found : KcDataUtils::convertValue(value, key, out, quiet, -2);
}

KError KcImageInfo::getIntVector(const QString& key, QVector<int>& out, bool quiet) const
{
    return readVector(*this, key, out, quiet, QMetaType::Int, "int");
}

KError KcImageInfo::getDoubleVector(const QString& key, QVector<double>& out, bool quiet) const
{
    return readVector(*this, key, out, quiet, QMetaType::Double, "double");
}

void KcImageInfo::setValue(const QString& key, const QVariant& value)
{
    // Replaces the value if the key already exists.
    infoMap.insert(key, value);
}

void KcImageInfo::setString(const QString& key, const QString& value)
{
    setValue(key, QVariant(value));
}

void KcImageInfo::setDouble(const QString& key, double value)
{
    setValue(key, QVariant(value));
}

void KcImageInfo::setInt(const QString& key, int value)
{
    setValue(key, QVariant(value));
}
