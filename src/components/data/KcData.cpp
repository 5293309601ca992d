/*
 * Keeps a data object's file location and metadata map, and a process-wide count of held data. A
 * file path is split once into folder, base name and suffix, and the getters join these parts
 * again, under either the shown name or the file's own name. Typed metadata access hands the
 * object's map to KcDataUtils, which does the lookup and conversion. KHeldData changes the count,
 * and a predicate over it and the pending bytes is registered with KDataHeld during static
 * initialization.
 */
#include "data/KcData.h"

#include "data/KcDataUtils.h"

#include "data/KHeldData.h"
#include "data/KMemoryBudget.h"
#include "util/KDataHeld.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>

namespace {

std::atomic<int> heldData{0};

// Work still running counts too: its rest becomes its data (an opened cube, a result, an
// acquired cube), which the user can save and close once it has ended.
bool anyDataHeld()
{
    // The two values are read one after the other, not as one snapshot, so the answer holds only
    // for the moment of the call.
    return heldData.load() > 0 || KMemoryBudget::pendingBytes() > 0;
}

// The data layer answers util's question, which cannot see data; registered as the program
// starts.
const bool dataHeldQueryRegistered = (KDataHeld::setQuery(&anyDataHeld), true);

} // namespace

// Calls must pair with remove(): the count has no floor, and at -1 the next held object would
// bring it only to 0, which anyDataHeld takes as nothing held.
void KHeldData::add()
{
    (void)dataHeldQueryRegistered;
    ++heldData;
}

void KHeldData::remove()
{
    --heldData;
}

int KHeldData::count()
{
    return heldData.load();
}

KcData::KcData() = default;

KcData::KcData(const KcData& other) = default;

KcData& KcData::operator=(const KcData& other) = default;

KcData::~KcData() = default;

void KcData::copyInfo(const KcData& other)
{
    info = other.info;
}

void KcData::setFilePath(const QString& filePath)
{
    const QFileInfo fileInfo(filePath);
    QString folder = QDir::fromNativeSeparators(fileInfo.absolutePath());
    // A root folder already ends with a slash, so "/" must not become "//".
    if (!folder.isEmpty() && !folder.endsWith('/'))
        folder += '/';
    // Compared before the members are overwritten below. An empty fileBaseName means no file was
    // set yet, so the first path given supplies the name.
    const bool sameFile = !fileBaseName.isEmpty() && folder == path && fileInfo.completeBaseName() == fileBaseName
        && fileInfo.suffix() == extension;
    path = folder;
    extension = fileInfo.suffix();
    // "/data/scan.v2.raw" gives path "/data/", extension "raw" and base name "scan.v2".
    fileBaseName = fileInfo.completeBaseName();
    if (!sameFile)
        name = fileBaseName;
}

QString KcData::getFileName() const
{
    return extension.isEmpty() ? name : name + "." + extension;
}

QString KcData::getFullPath() const
{
    return path + getFileName();
}

// Uses fileBaseName where getFileName uses name. The suffix is stored only once, so setExtension
// does change this result.
QString KcData::getFilePath() const
{
    if (fileBaseName.isEmpty())
        return getFullPath();
    return path + (extension.isEmpty() ? fileBaseName : fileBaseName + "." + extension);
}

void KcData::mergeInfo(QMap<QString, QVariant> map)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        info.insert(it.key(), it.value());
}

void KcData::removeInfo(const QString& key)
{
    info.remove(key);
}

void KcData::addProcessing(const QString& processingName, const QMap<QString, QVariant>& parameters)
{
    // The entry takes the smallest index whose name key is absent, so removed entries
    // leave gaps that later entries fill.
    QString prefix;
    for (qint64 i = 0;; ++i) {
        // Index 7 gives "Processings/007/"; from 1000 on the number is simply longer, and map
        // order no longer follows the index.
        prefix = "Processings/" + QString::number(i).rightJustified(3, '0') + "/";
        if (!info.contains(prefix + "Name"))
            break;
    }
    info.insert(prefix + "Name", processingName);
    // Written after the name, so a parameter keyed "Name" would replace it.
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        info.insert(prefix + it.key(), it.value());
}

void KcData::addProcessingName(const QString& processingName)
{
    addProcessing(processingName, QMap<QString, QVariant>());
}

// KcDataUtils takes the map by value in its reads; QMap is implicitly shared, so this costs a
// reference count and not a deep copy.
KError KcData::getInfoString(const QString& key, QString& out, bool quiet) const
{
    return KcDataUtils::getInfoString(info, key, out, quiet);
}

KError KcData::getInfoInt(const QString& key, int& out, bool quiet) const
{
    return KcDataUtils::getInfoInt(info, key, out, quiet);
}

KError KcData::getInfoDouble(const QString& key, double& out, bool quiet) const
{
    return KcDataUtils::getInfoDouble(info, key, out, quiet);
}

KError KcData::getInfoValue(const QString& key, QVariant& out, bool quiet) const
{
    return KcDataUtils::getInfoValue(info, key, out, quiet);
}

KError KcData::getInfoIntVector(const QString& key, QVector<int>& out, bool quiet) const
{
    return KcDataUtils::getInfoIntVector(info, key, out, quiet);
}

KError KcData::getInfoDoubleVector(const QString& key, QVector<double>& out, bool quiet) const
{
    return KcDataUtils::getInfoDoubleVector(info, key, out, quiet);
}

KError KcData::getInfoDoubleMatrix(const QString& key, QVector<QVector<double>>& out, bool quiet) const
{
    return KcDataUtils::getInfoDoubleMatrix(info, key, out, quiet);
}

void KcData::setInfoString(const QString& key, const QString& value)
{
    KcDataUtils::setInfoString(info, key, value);
}

void KcData::setInfoInt(const QString& key, int value)
{
    KcDataUtils::setInfoInt(info, key, value);
}

void KcData::setInfoDouble(const QString& key, double value)
{
    KcDataUtils::setInfoDouble(info, key, value);
}

void KcData::setInfoValue(const QString& key, const QVariant& value)
{
    KcDataUtils::setInfoValue(info, key, value);
}

void KcData::setInfoIntVector(const QString& key, const QVector<int>& value)
{
    KcDataUtils::setInfoIntVector(info, key, value);
}

void KcData::setInfoDoubleVector(const QString& key, const QVector<double>& value)
{
    KcDataUtils::setInfoDoubleVector(info, key, value);
}

void KcData::setInfoDoubleMatrix(const QString& key, const QVector<QVector<double>>& value)
{
    KcDataUtils::setInfoDoubleMatrix(info, key, value);
}
