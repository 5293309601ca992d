#include "KHdfUtils.h"

#include "data/KDataFormats.h"
#include "data/KcDataUtils.h"
#include "processor/KHdfReadGuard.h"
#include "util/KLog.h"
#include "util/KRegularFile.h"
#include "util/KThreadOwned.h"

#include <QFile>
#include <QVector>

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>

const char* const hdfInfoGroupName = "Info";
const char* const hdfUserDefinedPrefix = "UserDefined";

namespace {

// Bounds on what a file may make us allocate or recurse into: a crafted or corrupt file
// gives a logged error, never an oversized allocation or a stack overflow.
constexpr hsize_t maxAttributeElements = hsize_t(1) << 24;
constexpr hsize_t maxStringAttributeBytes = hsize_t(1) << 24;
constexpr hsize_t maxMatrixElements = hsize_t(1) << 24;
constexpr int maxTreeDepth = 64;
constexpr int maxAttributesPerObject = 1 << 14;
constexpr size_t attributeNameBufferSize = 255;

QString hdfExtension()
{
    return dataFileExtensions().value(KDataFormat::Hdf5);
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// The one-element, one-dimensional dataspace of every single-value attribute.
H5::DataSpace oneElementSpace()
{
    const hsize_t dims[1] = {1};
    return H5::DataSpace(1, dims);
}

// H5::Group has no assignment of its own (the implicit one is deprecated); the id
// component's assignment takes the new id with its reference count.
void assignGroup(H5::Group& target, const H5::Group& source)
{
    static_cast<H5::IdComponent&>(target) = source;
}

bool isInt(const QVariant& value)
{
    return value.userType() == QMetaType::Int;
}

bool isDouble(const QVariant& value)
{
    return value.userType() == QMetaType::Double;
}

bool isList(const QVariant& value)
{
    return value.userType() == QMetaType::QVariantList;
}

// The elements of a value stored as a list of numbers in any container (QVariantList,
// QVector<double>, QList<int>, std::vector<float>...). Callers may store any of them, and
// the readers take them all: the file gets the same numbers whatever the container, never
// nothing. A text keeps its own path.
bool hdfNumberSequence(const QVariant& value, QVariantList& elements)
{
    if (isList(value)) {
        elements = value.toList();
        return true;
    }
    return value.userType() != QMetaType::QStringList && value.userType() != QMetaType::QString
           && value.userType() != QMetaType::QByteArray && KcDataUtils::variantToList(value, elements);
}

// Finds a direct child of parent by name without regard to case, of the given object kind.
bool findChild(const H5::Group& parent, const QString& name, H5G_obj_t kind, std::string& storedName)
{
    const QString wanted = name.toLower();
    const hsize_t count = parent.getNumObjs();
    for (hsize_t i = 0; i < count; ++i) {
        const std::string childName = parent.getObjnameByIdx(i);
        if (QString::fromUtf8(childName.data(), int(childName.size())).toLower() != wanted)
            continue;
        if (parent.getObjTypeByIdx(i) != kind)
            continue;
        storedName = childName;
        return true;
    }
    return false;
}

// A tree walk is bounded in nesting depth and in the number of groups visited, so
// hard-link cycles in a crafted file end with a logged error.
constexpr int maxTreeGroups = 1 << 16;

int readInfoGroupAt(const H5::Group& group, const QString& prefix, QMap<QString, QVariant>& info,
                    bool readMatrices, int depth, int& groupsVisited);

QVariant integerValue(qint64 value)
{
    // An unsigned 32-bit value beyond the int range is kept exact as a double.
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
        return QVariant(int(value));
    return QVariant(double(value));
}

// Reads an integer or float attribute of n elements (n >= 1) with a native memory type of
// the stored size and sign, so the library converts the byte order but never the value.
bool readNumbers(const H5::Attribute& attribute, H5T_class_t typeClass, const H5::DataType& fileType,
                 hsize_t n, QVariantList& values)
{
    const size_t size = fileType.getSize();
    if (typeClass == H5T_INTEGER) {
        const bool isSigned = H5::IntType(attribute.getIntType()).getSign() != H5T_SGN_NONE;
        if (size == 2) {
            if (isSigned) {
                std::vector<qint16> buffer(n, 0);
                attribute.read(H5::PredType::NATIVE_INT16, buffer.data());
                for (qint16 v : buffer)
                    values << QVariant(int(v));
            } else {
                std::vector<quint16> buffer(n, 0);
                attribute.read(H5::PredType::NATIVE_UINT16, buffer.data());
                for (quint16 v : buffer)
                    values << QVariant(int(v));
            }
            return true;
        }
        if (size == 4) {
            if (isSigned) {
                std::vector<qint32> buffer(n, 0);
                attribute.read(H5::PredType::NATIVE_INT32, buffer.data());
                for (qint32 v : buffer)
                    values << QVariant(int(v));
            } else {
                std::vector<quint32> buffer(n, 0);
                attribute.read(H5::PredType::NATIVE_UINT32, buffer.data());
                for (quint32 v : buffer)
                    values << integerValue(qint64(v));
            }
            return true;
        }
        return false;
    }
    if (typeClass == H5T_FLOAT && (size == 4 || size == 8)) {
        std::vector<double> buffer(n, 0.0);
        // The library widens 4-byte floats exactly.
        attribute.read(H5::PredType::NATIVE_DOUBLE, buffer.data());
        for (double v : buffer)
            values << QVariant(v);
        return true;
    }
    return false;
}

// Reads a one-element string attribute (fixed or variable length) as UTF-8 text.
bool readStringAttribute(const H5::Attribute& attribute, const QString& key, QString& text)
{
    const H5::StrType fileType = attribute.getStrType();
    if (fileType.isVariableStr()) {
        H5std_string value;
        attribute.read(fileType, value);
        text = QString::fromUtf8(value.data(), int(qMin<size_t>(value.size(), size_t(std::numeric_limits<int>::max()))));
        return true;
    }
    const size_t size = fileType.getSize();
    if (size > maxStringAttributeBytes) {
        KLOG_FAILURE(QString("HDF5: Cannot import %1 metainfo (text of %2 bytes)").arg(key).arg(qulonglong(size)));
        return false;
    }
    std::vector<char> buffer(size + 1, '\0');
    attribute.read(fileType, buffer.data());
    // Up to the first zero byte: trailing zero padding is dropped.
    text = QString::fromUtf8(buffer.data());
    return true;
}

// Why the calling thread's last failed library call failed, as the library's error stack told
// it at the failure: the API function, what it could not do, and the check deep inside that
// failed. Kept here because the stack itself is cleared by the next library call, and the
// objects closed while an exception unwinds make such calls before any catch block runs.
struct HdfFailure
{
    std::string function;
    std::string text;
    std::string innermost;
};
// Made at a thread's first failure (or hdfRecordFailures): a thread_local with a destructor
// would end the program at a new thread's first use once the memory has run out.
thread_local KThreadOwned::Slot<HdfFailure> lastHdfFailure;

// Longest part of the library's texts put into a message (they may quote names from the file).
constexpr int maxHdfFailureText = 200;

// Both are called from inside the library, which no exception may cross: a failure that
// cannot be recorded (no memory left) is told as unknown.
herr_t hdfFailureEntry(unsigned, const H5E_error2_t* entry, void* data)
{
    auto* failure = static_cast<HdfFailure*>(data);
    try {
        const char* text = entry->desc != nullptr ? entry->desc : "";
        // Walked from the innermost entry to the API function that failed.
        if (failure->innermost.empty())
            failure->innermost = text;
        failure->function = entry->func_name != nullptr ? entry->func_name : "";
        failure->text = text;
    } catch (...) {
        *failure = HdfFailure();
        return -1;
    }
    return 0;
}

herr_t recordHdfFailure(hid_t stack, void*)
{
    HdfFailure failure;
    H5Ewalk2(stack, H5E_WALK_UPWARD, hdfFailureEntry, &failure);
    try {
        KThreadOwned::get(lastHdfFailure) = std::move(failure);
    } catch (const std::bad_alloc&) {
        // No exception crosses the library: the failure is told as unknown.
    }
    return 0;
}

QString boundedHdfText(const std::string& text)
{
    QString bounded = QString::fromUtf8(text.data(), int(qMin<size_t>(text.size(), 4 * maxHdfFailureText))).trimmed();
    if (bounded.size() > maxHdfFailureText)
        bounded = bounded.left(maxHdfFailureText) + QStringLiteral("...");
    return bounded;
}

QString hdfExceptionReason(const H5::Exception& exception)
{
    // The C++ wrapper names the API function that failed ("H5Gopen2 failed"); a recorded
    // failure of another function is an older one, handled already.
    const std::string detail = exception.getDetailMsg();
    static const HdfFailure none;
    const HdfFailure* const recorded = KThreadOwned::find(lastHdfFailure);
    const HdfFailure& failure = recorded ? *recorded : none;
    if (failure.function.empty() || detail.compare(0, failure.function.size(), failure.function) != 0)
        return detail.empty() ? QStringLiteral("unknown exception") : boundedHdfText(detail);
    QString reason = boundedHdfText(failure.text);
    if (!failure.innermost.empty() && failure.innermost != failure.text)
        reason += QStringLiteral(": ") + boundedHdfText(failure.innermost);
    return QStringLiteral("the HDF5 library cannot read it (") + reason + QLatin1Char(')');
}

} // namespace

void hdfRecordFailures()
{
    if (HdfFailure* const recorded = KThreadOwned::find(lastHdfFailure))
        *recorded = HdfFailure();
    H5Eset_auto2(H5E_DEFAULT, recordHdfFailure, nullptr);
}

QString hdfCaughtFailure()
{
    try {
        throw;
    } catch (const H5::Exception& exception) {
        return hdfExceptionReason(exception);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("not enough memory");
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

bool isHdfCompatibleName(const QString& name, QString& invalidChars)
{
    invalidChars.clear();
    for (const QChar c : name) {
        if (c.unicode() >= 0x20 && c.unicode() <= 0x7e)
            continue;
        if (!invalidChars.contains(c))
            invalidChars.append(c);
    }
    return invalidChars.isEmpty();
}

bool holdHdfFile(const QString& fileName, const QString& cannotOpen, KRegularFile& held)
{
    if (held.open(fileName))
        return true;
    KLOG_FAILURE(cannotOpen.arg(fileName)
                 + (held.errorString() == KRegularFile::notRegularText() ? QStringLiteral(": not a regular file.")
                                                                          : QStringLiteral(": unknown exception.")));
    return false;
}

int openHdfFile(const QString& fileName, H5::H5File& file)
{
    if (!fileName.endsWith(hdfExtension(), Qt::CaseInsensitive))
        return -1;
    QString invalid;
    if (!isHdfCompatibleName(fileName, invalid)) {
        KLOG_FAILURE("HDF5 do not support Extended ASCII value! Cannot import file: " + fileName);
        return -2;
    }
    KRegularFile held;
    if (!holdHdfFile(fileName, QStringLiteral("Cannot open %1"), held))
        return -3;
    hdfRecordFailures();
    try {
        file.openFile(held.heldName().constData(), H5F_ACC_RDONLY, H5::FileAccPropList::DEFAULT);
    } catch (...) {
        const QString reason = hdfCaughtFailure();
        H5::Exception::clearErrorStack();
        KLOG_FAILURE(QString("Cannot open %1: %2.").arg(fileName, reason));
        return -3;
    }
    return 0;
}

bool openGroupIfExists(const H5::Group& parent, const QString& name, H5::Group& group)
{
    std::string stored;
    if (!findChild(parent, name, H5G_GROUP, stored))
        return false;
    assignGroup(group, parent.openGroup(stored));
    return true;
}

bool groupExists(const H5::Group& parent, const QString& name)
{
    H5::Group group;
    return openGroupIfExists(parent, name, group);
}

bool openDataSetIfExists(const H5::Group& parent, const QString& name, H5::DataSet& dataSet)
{
    std::string stored;
    if (!findChild(parent, name, H5G_DATASET, stored))
        return false;
    dataSet = parent.openDataSet(stored);
    return true;
}

bool openFirstDataSetOfRank(const H5::Group& parent, int rank, H5::DataSet& dataSet)
{
    const hsize_t count = parent.getNumObjs();
    for (hsize_t index = 0; index < count; ++index) {
        if (parent.getObjTypeByIdx(index) != H5G_DATASET)
            continue;
        H5::DataSet candidate = parent.openDataSet(parent.getObjnameByIdx(index));
        const H5::DataSpace space = candidate.getSpace();
        if (space.getSimpleExtentType() == H5S_SIMPLE && space.getSimpleExtentNdims() == rank) {
            dataSet = candidate;
            return true;
        }
    }
    return false;
}

int hdfPixelTypeOf(const H5::DataType& type)
{
    const H5T_class_t typeClass = type.getClass();
    const size_t size = type.getSize();
    if (typeClass == H5T_INTEGER) {
        const H5T_sign_t sign = H5Tget_sign(type.getId());
        if (size == 2 && sign == H5T_SGN_NONE)
            return 0;
        if (size == 4 && sign == H5T_SGN_2)
            return 1;
        return 4;
    }
    if (typeClass == H5T_FLOAT) {
        if (size == 4)
            return 2;
        if (size == 8)
            return 3;
    }
    return 4;
}

int hdfPixelType(const QString& fileName, const QString& groupName, const QString& dataSetName)
{
    try {
        H5::H5File file;
        if (openHdfFile(fileName, file) != 0)
            return 4;
        H5::Group group;
        if (!openGroupIfExists(file, groupName, group))
            return 4;
        H5::DataSet dataSet;
        if (!openDataSetIfExists(group, dataSetName, dataSet)) {
            KLOG_FAILURE_AT(3, "DataSet [" + dataSetName + "] not found in group: {" + groupName
                                         + "] of the file: {" + fileName + "]");
            return 4;
        }
        return hdfPixelTypeOf(dataSet.getDataType());
    } catch (...) {
        const QString reason = hdfCaughtFailure();
        H5::Exception::clearErrorStack();
        KLOG_FAILURE(QString("Cannot import %1: %2.").arg(fileName, reason));
        return 4;
    }
}

H5::DataType hdfNativeMemoryType(const H5::DataType& fileType)
{
    const size_t size = fileType.getSize();
    if (fileType.getClass() == H5T_FLOAT)
        return size == 4 ? H5::PredType::NATIVE_FLOAT : H5::PredType::NATIVE_DOUBLE;
    const bool isSigned = H5Tget_sign(fileType.getId()) != H5T_SGN_NONE;
    if (size == 2)
        return isSigned ? H5::PredType::NATIVE_INT16 : H5::PredType::NATIVE_UINT16;
    return isSigned ? H5::PredType::NATIVE_INT32 : H5::PredType::NATIVE_UINT32;
}

bool hdfMatchesPixelType(const H5::DataType& stored, const H5::DataType& reference)
{
    if (stored.getClass() != reference.getClass()) {
        KLOG_FAILURE("Out data and h5 file have not the same data type class (integer/float).");
        return false;
    }
    if (stored.getSize() != reference.getSize()) {
        KLOG_FAILURE("Out data and h5 file have not the same data type size (16 / 32 / 64 bits).");
        return false;
    }
    return true;
}

namespace {

bool hdfUtilsRawDataPlace(const H5::H5File& file, const H5::DataSet& dataSet, const H5::DataType& memType,
                          quint64 bytes, KHdfRawPlanes& raw)
{
    // Stored as held: the very same type, so reading is a plain copy of the bytes.
    if (H5Tequal(dataSet.getDataType().getId(), memType.getId()) <= 0)
        return false;
    const hid_t create = H5Dget_create_plist(dataSet.getId());
    if (create < 0)
        return false;
    const bool plain = H5Pget_layout(create) == H5D_CONTIGUOUS && H5Pget_nfilters(create) == 0
                       && H5Pget_external_count(create) == 0;
    H5Pclose(create);
    if (!plain)
        return false;
    const hid_t access = H5Fget_access_plist(file.getId());
    if (access < 0)
        return false;
    const bool singleFile = H5Pget_driver(access) == H5FD_SEC2;
    H5Pclose(access);
    void* handle = nullptr;
    if (!singleFile || H5Fget_vfd_handle(file.getId(), H5P_DEFAULT, &handle) < 0 || !handle)
        return false;
    const haddr_t offset = H5Dget_offset(dataSet.getId());
    if (offset == HADDR_UNDEF || offset > haddr_t(std::numeric_limits<qint64>::max())
        || H5Dget_storage_size(dataSet.getId()) < bytes)
        return false;
    // Inside the file as the library sees it (its end of allocation, counted after the user
    // block), not only inside the file on disk: the library would refuse to read past it.
    haddr_t end = HADDR_UNDEF;
    hsize_t userBlock = 0;
    const hid_t creation = H5Fget_create_plist(file.getId());
    const bool known = creation >= 0 && H5Pget_userblock(creation, &userBlock) >= 0;
    if (creation >= 0)
        H5Pclose(creation);
    if (!known || H5Fget_eoa(file.getId(), &end) < 0 || end == HADDR_UNDEF || end > haddr_t(1) << 62
        || userBlock > hsize_t(1) << 62 || offset > end + userBlock || bytes > end + userBlock - offset)
        return false;
    KHdfRawPlanes place;
    if (!hdfRawIdentity(*static_cast<int*>(handle), place) || quint64(place.size) < offset
        || bytes > quint64(place.size) - offset)
        return false;
    place.offset = qint64(offset);
    raw = place;
    return true;
}

} // namespace

bool hdfRawDataPlace(const H5::H5File& file, const H5::DataSet& dataSet, const H5::DataType& memType, quint64 bytes,
                     KHdfRawPlanes& raw)
{
    raw = KHdfRawPlanes();
    if (hdfUtilsRawDataPlace(file, dataSet, memType, bytes, raw))
        return true;
    // A question the library could not answer left its error entries behind.
    H5::Exception::clearErrorStack();
    raw = KHdfRawPlanes();
    return false;
}

qint64 hdfPlaneReadWorkingBytes(const H5::DataSet& dataSet, int rank, qint64 elementBytes)
{
    if (rank < 2 || rank > 3 || elementBytes <= 0)
        return 0;
    try {
        constexpr qint64 kOpenFile = qint64(1) << 20;
        const H5::DSetCreatPropList creation = dataSet.getCreatePlist();
        if (creation.getLayout() != H5D_CHUNKED)
            return kOpenFile;
        hsize_t chunk[3] = {1, 1, 1};
        hsize_t dims[3] = {1, 1, 1};
        if (creation.getChunk(rank, chunk) != rank || dataSet.getSpace().getSimpleExtentNdims() != rank)
            return 0;
        dataSet.getSpace().getSimpleExtentDims(dims);
        // Sizes from the file: counted in doubles, then bounded (the library holds a chunk of
        // at most 4 GiB, and the dataset's plane is bounded by its reader).
        auto across = [](hsize_t extent, hsize_t piece) { return piece == 0 ? 1.0 : std::ceil(double(extent) / double(piece)); };
        double chunkBytes = double(elementBytes);
        for (int d = 0; d < rank; ++d)
            chunkBytes *= double(std::max<hsize_t>(chunk[d], 1));
        const double planeChunks = across(dims[rank - 2], chunk[rank - 2]) * across(dims[rank - 1], chunk[rank - 1]);
        const double allChunks = planeChunks * (rank == 3 ? across(dims[0], chunk[0]) : 1.0);
        constexpr double kCacheAndFreeLists = double(qint64(2) << 20);
        constexpr double kPerPlaneChunk = 8.0 * 1024;
        constexpr double kPerChunk = 512.0;
        constexpr double kMetadataCacheMost = double(qint64(32) << 20);
        double working = double(kOpenFile) + kCacheAndFreeLists + kPerPlaneChunk * planeChunks + std::min(kPerChunk * allChunks, kMetadataCacheMost);
        if (creation.getNfilters() > 0)
            working += 2.0 * std::min(chunkBytes, double(qint64(4) << 30));
        H5::Exception::clearErrorStack();
        return working >= double(std::numeric_limits<qint64>::max() / 2) ? std::numeric_limits<qint64>::max() / 2
                                                                           : qint64(working);
    } catch (...) {
        H5::Exception::clearErrorStack();
        return 0;
    }
}

bool hdfPlaneSizeAcceptable(hsize_t height, hsize_t width)
{
    constexpr hsize_t maxSide = hsize_t(1) << 20;
    constexpr hsize_t maxPixels = hsize_t(1) << 28;
    return height >= 1 && width >= 1 && height <= maxSide && width <= maxSide && height * width <= maxPixels;
}

void writeStringAttribute(const H5::H5Object& object, const QString& name, const QString& text)
{
    QByteArray bytes = utf8(text.isEmpty() ? QString(" ") : text);
    const H5::StrType type(H5::PredType::C_S1, size_t(bytes.size()));
    H5::Attribute attribute = object.createAttribute(utf8(name).constData(), type, oneElementSpace());
    attribute.write(type, bytes.constData());
}

void writeInfoTree(const H5::Group& group, const QMap<QString, QVariant>& info)
{
    const H5::DataSpace single = oneElementSpace();
    for (auto it = info.constBegin(); it != info.constEnd(); ++it) {
        const QString key = it.key().isEmpty() ? QString(" ") : it.key();
        QStringList parts = key.split('/', Qt::KeepEmptyParts);
        parts.prepend(hdfInfoGroupName);
        QString leaf = parts.takeLast();

        H5::Group current = group;
        for (const QString& part : parts) {
            H5::Group child;
            // An existing group that matches only without regard to case is reused.
            if (!openGroupIfExists(current, part, child))
                assignGroup(child, current.createGroup(utf8(part).constData(), 0));
            assignGroup(current, child);
        }
        if (leaf.isEmpty())
            leaf = " ";

        const QVariant& value = it.value();
        const QByteArray leafName = utf8(leaf);
        if (isInt(value)) {
            const int v = value.toInt();
            H5::Attribute a = current.createAttribute(leafName.constData(), H5::PredType::NATIVE_INT, single);
            a.write(H5::PredType::NATIVE_INT, &v);
        } else if (isDouble(value)) {
            const double v = value.toDouble();
            H5::Attribute a = current.createAttribute(leafName.constData(), H5::PredType::NATIVE_DOUBLE, single);
            a.write(H5::PredType::NATIVE_DOUBLE, &v);
        } else if (QVariantList elements; hdfNumberSequence(value, elements)) {
            writeListAttribute(current, leaf, elements);
        } else if (value.canConvert<QString>()) {
            writeStringAttribute(current, leaf, value.toString());
        }
    }
}

void writeListAttribute(const H5::Group& group, const QString& name, const QVariantList& list)
{
    if (list.isEmpty()) {
        KLOG_FAILURE_AT(2, QString("HDF5: Cannot export %1 vector metainfo (empty value)").arg(name));
        return;
    }
    bool allInt = true;
    bool allDouble = true;
    bool allLists = true;
    for (const QVariant& element : list) {
        QVariantList row;
        const bool sequence = hdfNumberSequence(element, row);
        if (!isInt(element))
            allInt = false;
        if (!isInt(element) && (sequence || !element.canConvert<double>()))
            allDouble = false;
        if (!sequence)
            allLists = false;
    }
    const hsize_t dims[1] = {hsize_t(list.size())};
    const H5::DataSpace space(1, dims);
    const QByteArray attributeName = utf8(name);
    if (allInt) {
        std::vector<int> values;
        values.reserve(size_t(list.size()));
        for (const QVariant& element : list)
            values.push_back(element.toInt());
        H5::Attribute a = group.createAttribute(attributeName.constData(), H5::PredType::NATIVE_INT, space);
        a.write(H5::PredType::NATIVE_INT, values.data());
    } else if (allDouble) {
        std::vector<double> values;
        values.reserve(size_t(list.size()));
        for (const QVariant& element : list)
            values.push_back(element.toDouble());
        H5::Attribute a = group.createAttribute(attributeName.constData(), H5::PredType::NATIVE_DOUBLE, space);
        a.write(H5::PredType::NATIVE_DOUBLE, values.data());
    } else if (allLists) {
        writeMatrixDataSet(group, name, list);
    } else {
        KLOG_FAILURE(QString("HDF5: Cannot export %1 vector metainfo (non supported type)").arg(name));
    }
}

void writeMatrixDataSet(const H5::Group& group, const QString& name, const QVariantList& rows)
{
    if (rows.isEmpty()) {
        KLOG_FAILURE_AT(2, QString("HDF5: Cannot export %1 matrix metainfo (empty value)").arg(name));
        return;
    }
    std::vector<double> values;
    int columns = -1;
    for (const QVariant& row : rows) {
        QVariantList elements;
        if (!hdfNumberSequence(row, elements)) {
            KLOG_FAILURE(QString("HDF5: Cannot export %1 matrix metainfo (data inconsistency)").arg(name));
            return;
        }
        if (columns < 0)
            columns = elements.size();
        if (elements.size() != columns) {
            KLOG_FAILURE(QString("HDF5: Cannot export %1 matrix metainfo (size inconsistency)").arg(name));
            return;
        }
        for (const QVariant& element : elements) {
            if (!element.canConvert<double>()) {
                KLOG_FAILURE(QString("HDF5: Cannot export %1 matrix metainfo (type inconsistency)").arg(name));
                return;
            }
            values.push_back(element.toDouble());
        }
    }
    const hsize_t dims[2] = {hsize_t(rows.size()), hsize_t(columns)};
    const H5::DataSpace space(2, dims);
    H5::DataSet dataSet = group.createDataSet(utf8(name).constData(), H5::PredType::NATIVE_DOUBLE, space);
    dataSet.write(values.data(), H5::PredType::NATIVE_DOUBLE);
}

namespace {

// Reads one attribute into info under key. 0, or -1 when the attribute was refused (logged).
int readAttribute(const H5::Attribute& attribute, const QString& key, QMap<QString, QVariant>& info)
{
    const H5::DataSpace space = attribute.getSpace();
    if (space.getSimpleExtentType() != H5S_SIMPLE || space.getSimpleExtentNdims() != 1)
        return 0;
    const hssize_t points = space.getSimpleExtentNpoints();
    if (points < 0)
        return 0;
    const hsize_t n = hsize_t(points);
    const H5::DataType fileType = attribute.getDataType();
    const H5T_class_t typeClass = fileType.getClass();

    if (typeClass == H5T_STRING) {
        if (n > 1) {
            KLOG_FAILURE(QString("HDF5: Cannot import %1 metainfo (%2 texts in one attribute)").arg(key).arg(qulonglong(n)));
            return -1;
        }
        QString text;
        if (n == 1 && !readStringAttribute(attribute, key, text))
            return -1;
        info.insert(key, text);
        return 0;
    }
    if (n > maxAttributeElements) {
        KLOG_FAILURE(QString("HDF5: Cannot import %1 metainfo (%2 values)").arg(key).arg(qulonglong(n)));
        return -1;
    }
    QVariantList values;
    // Zero or one element gives a plain value (0 for an empty attribute), more a list.
    if (readNumbers(attribute, typeClass, fileType, n < 2 ? 1 : n, values))
        info.insert(key, n < 2 ? values.first() : QVariant(values));
    return 0;
}

struct AttributeWalk
{
    const QString* prefix;
    QMap<QString, QVariant>* info;
    int result = 0;
    // A library exception thrown inside the walk, passed on once the library has returned.
    std::exception_ptr error;
};

herr_t readAttributeByName(hid_t location, const char* name, const H5A_info_t*, void* data)
{
    AttributeWalk& walk = *static_cast<AttributeWalk*>(data);
    try {
        const size_t nameLength = qstrnlen(name, attributeNameBufferSize);
        if (nameLength >= attributeNameBufferSize) {
            KLOG_FAILURE_AT(2, "Attribute name should have less than 255 characters.");
            return 0;
        }
        const hid_t id = H5Aopen(location, name, H5P_DEFAULT);
        if (id < 0)
            throw H5::AttributeIException("H5Aopen", "attribute cannot be opened");
        const H5::Attribute attribute(id);
        // The object took a reference of its own: the one of H5Aopen is given back, so the
        // attribute is closed with the object (an attribute left open makes every later open
        // search the open ones).
        H5Idec_ref(id);
        const QString key = *walk.prefix + QString::fromUtf8(name, int(nameLength));
        if (readAttribute(attribute, key, *walk.info) < 0)
            walk.result = -1;
        return 0;
    } catch (...) {
        walk.error = std::current_exception();
        return -1;
    }
}

} // namespace

int readAttributes(const H5::H5Object& object, const QString& prefix, QMap<QString, QVariant>& info)
{
    const int count = object.getNumAttrs();
    if (count > maxAttributesPerObject) {
        KLOG_FAILURE(QString("HDF5: Cannot import %1 metainfo (%2 attributes on one object)").arg(prefix).arg(count));
        return -1;
    }
    // One pass over the attributes: opening them by index costs a walk of the attribute
    // storage each, quadratic in their count.
    AttributeWalk walk{&prefix, &info, 0, nullptr};
    hsize_t position = 0;
    const herr_t status = H5Aiterate2(object.getId(), H5_INDEX_NAME, H5_ITER_NATIVE, &position, &readAttributeByName, &walk);
    if (walk.error)
        std::rethrow_exception(walk.error);
    if (status < 0)
        throw H5::AttributeIException("H5Aiterate2", "attributes cannot be read");
    return walk.result;
}

int readMatrixDataSet(const H5::DataSet& dataSet, const QString& key, QMap<QString, QVariant>& info)
{
    const H5::DataSpace space = dataSet.getSpace();
    if (space.getSimpleExtentNdims() != 2) {
        KLOG_FAILURE_AT(2, QString("HDF5: Cannot import %1 metainfo (should be a matrix)").arg(key));
        return 0;
    }
    if (dataSet.getTypeClass() != H5T_FLOAT) {
        KLOG_FAILURE_AT(2, QString("HDF5: Cannot import %1 metainfo (should be a float number format)").arg(key));
        return 0;
    }
    const size_t width = dataSet.getFloatType().getSize();
    if (width != 4 && width != 8) {
        KLOG_FAILURE(QString("HDF5: Cannot import %1 metainfo (floats of %2 bytes)").arg(key).arg(qulonglong(width)));
        return -1;
    }
    hsize_t dims[2] = {0, 0};
    space.getSimpleExtentDims(dims);
    if (dims[0] > maxMatrixElements || dims[1] > maxMatrixElements
        || (dims[0] != 0 && dims[1] > maxMatrixElements / dims[0])) {
        KLOG_FAILURE(QString("HDF5: Cannot import %1 metainfo (matrix of %2 x %3)")
                         .arg(key)
                         .arg(qulonglong(dims[0]))
                         .arg(qulonglong(dims[1])));
        return -1;
    }
    const size_t rows = size_t(dims[0]);
    const size_t columns = size_t(dims[1]);
    std::vector<double> values(rows * columns, 0.0);
    if (!values.empty())
        dataSet.read(values.data(), H5::PredType::NATIVE_DOUBLE);
    QVector<QVector<double>> matrix(static_cast<int>(rows));
    for (size_t r = 0; r < rows; ++r) {
        matrix[int(r)].resize(int(columns));
        for (size_t c = 0; c < columns; ++c)
            matrix[int(r)][int(c)] = values[r * columns + c];
    }
    KcDataUtils::setInfoDoubleMatrix(info, key, matrix);
    return 0;
}

namespace {

int readInfoGroupAt(const H5::Group& group, const QString& prefix, QMap<QString, QVariant>& info,
                    bool readMatrices, int depth, int& groupsVisited)
{
    if (depth > maxTreeDepth || ++groupsVisited > maxTreeGroups) {
        KLOG_FAILURE(QString("HDF5: Cannot import %1 metainfo (groups nested too deep or too many)").arg(prefix));
        return -1;
    }
    int result = readAttributes(group, prefix, info);
    const hsize_t count = group.getNumObjs();
    for (hsize_t i = 0; i < count; ++i) {
        const std::string childName = group.getObjnameByIdx(i);
        const QString name = QString::fromUtf8(childName.data(), int(childName.size()));
        const H5G_obj_t kind = group.getObjTypeByIdx(i);
        int childResult = 0;
        if (kind == H5G_GROUP)
            childResult = readInfoGroupAt(group.openGroup(childName), prefix + name + "/", info, readMatrices,
                                          depth + 1, groupsVisited);
        else if (kind == H5G_DATASET && readMatrices)
            childResult = readMatrixDataSet(group.openDataSet(childName), prefix + name, info);
        if (childResult < 0)
            result = childResult;
    }
    return result;
}

} // namespace

int readInfoGroup(const H5::Group& group, const QString& prefix, QMap<QString, QVariant>& info)
{
    int groupsVisited = 0;
    return readInfoGroupAt(group, prefix, info, true, 0, groupsVisited);
}

int readAttributeTree(const H5::Group& group, const QString& prefix, QMap<QString, QVariant>& info)
{
    int groupsVisited = 0;
    return readInfoGroupAt(group, prefix, info, false, 0, groupsVisited);
}

int readInfoTree(const H5::Group& object, QMap<QString, QVariant>& info)
{
    int result = readAttributes(object, QString(hdfUserDefinedPrefix) + "/", info);
    H5::Group infoGroup;
    if (openGroupIfExists(object, hdfInfoGroupName, infoGroup)) {
        const int treeResult = readInfoGroup(infoGroup, QString(), info);
        if (treeResult < 0)
            result = treeResult;
    }
    return result;
}
