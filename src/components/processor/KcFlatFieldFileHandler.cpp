/*
 * Stores a detector's per-pixel correction as consecutive blocks of 32-bit little-endian elements
 * and reads it back. Export checks the vector lengths, then writes the three blocks through a
 * temporary target and commits it last. Both imports are thin calls into one template, which picks
 * the block reader by the element type of the vectors. No block carries a tag or length, so the
 * order of the read calls must match the order of the write calls. Imported data stays in local
 * vectors until the size, the reads and the index range have all been checked.
 */
#include "KcFlatFieldFileHandler.h"

#include "util/KSafeWrite.h"

#include "util/KLog.h"
#include "util/KRegularFile.h"

#include <QFile>
#include <QtEndian>

#include <climits>
#include <cstring>

static_assert(sizeof(float) == 4 && sizeof(int) == 4, "flat-field files hold 32-bit elements");
static_assert(sizeof(KcFlatFieldCoefficient) == 8, "a factory coefficient pair is 8 bytes");

namespace {

// Writes 32-bit elements as little-endian bytes, one block of the file. A vector holds
// fewer than 2^31 bytes, so the block's byte count fits an int whatever the pixel count
// (three blocks in one buffer could pass it).
template <typename T>
bool writeLittleEndian(QIODevice& file, const QVector<T>& values)
{
    static_assert(sizeof(T) == 4, "32-bit elements only");
    // The largest accepted count, 536870911, gives 2147483644 bytes; one element more would pass
    // INT_MAX in the product below.
    if (values.size() > INT_MAX / 4)
        return false;
    QByteArray out(values.size() * 4, Qt::Uninitialized);
    char* dst = out.data();
    for (const T& v : values) {
        quint32 bits;
        // Copying the bit pattern lets floats and ints share this path without a numeric
        // conversion: 1.0f becomes 0x3F800000 and is stored as 00 00 80 3F.
        std::memcpy(&bits, &v, 4);
        qToLittleEndian(bits, dst);
        dst += 4;
    }
    return file.write(out) == out.size();
}

// Reads count 32-bit little-endian elements from the file; false on a short read.
template <typename T>
bool readLittleEndian32(QFile& file, int count, QVector<T>& out)
{
    static_assert(sizeof(T) == 4, "32-bit elements only");
    // Widened before multiplying, since count * 4 in int would overflow from 536870912 elements
    // on.
    const qint64 bytes = qint64(count) * 4;
    const QByteArray raw = file.read(bytes);
    if (raw.size() != bytes)
        return false;
    out.resize(count);
    const char* src = raw.constData();
    for (int i = 0; i < count; ++i, src += 4) {
        const quint32 bits = qFromLittleEndian<quint32>(src);
        std::memcpy(&out[i], &bits, 4);
    }
    return true;
}

// Reads the pairs as a flat run of floats, slope before intercept, so pixel 3 takes floats 6 and
// 7. The guard keeps count * 2 within int.
bool readCoefficients(QFile& file, int count, QVector<KcFlatFieldCoefficient>& out)
{
    if (count > INT_MAX / 2)
        return false;
    QVector<float> flat;
    if (!readLittleEndian32(file, count * 2, flat))
        return false;
    out.resize(count);
    for (int i = 0; i < count; ++i)
        out[i] = KcFlatFieldCoefficient{flat[2 * i], flat[2 * i + 1]};
    return true;
}

// Every replacement index must name a pixel of the detector: the correction reads the
// pixel it names, so an index from a corrupt file must never get that far.
bool indicesInRange(const QVector<int>& indices, int pixelCount)
{
    for (int v : indices)
        if (v < 0 || v >= pixelCount)
            return false;
    return true;
}

QString badIndexMessage(const QString& path)
{
    return QStringLiteral("Flat-field file \"") + path
           + QStringLiteral("\" holds a bad-pixel index outside the camera detector.");
}

const char* const sizeMismatchMessage = "Flat-field file size doesn't match camera detector size.";

} // namespace

int exportFlatField(const QString& path, const QVector<float>& offset, const QVector<float>& gain,
                    const QVector<int>& badPixel)
{
    // Checked before the target is created, so a mismatch touches no file. Three empty vectors
    // pass.
    if (offset.size() != gain.size() || gain.size() != badPixel.size()) {
        KLOG_FAILURE(QStringLiteral("Mismatch size(s): Offset size: ") + QString::number(offset.size())
                     + QStringLiteral(" Gain size: ") + QString::number(gain.size())
                     + QStringLiteral(" BadPixel size: ") + QString::number(badPixel.size()));
        return 1;
    }

    KTempFileTarget target(path);
    if (!target.isValid()) {
        KLOG_FAILURE(QStringLiteral("Failure to open \"") + path + QStringLiteral("\" for flat-field export."));
        return 1;
    }
    QIODevice& file = target.device();
    // The && chain stops at the first failed block; this gain, offset, index order is the one
    // importLayout reads.
    const bool written =
        writeLittleEndian(file, gain) && writeLittleEndian(file, offset) && writeLittleEndian(file, badPixel);
    if (!written)
        target.logDeviceError();
    // After a failed write the short circuit skips commit, so an incomplete file never replaces
    // the target.
    if (!written || target.commit() != 0) {
        KLOG_FAILURE(QStringLiteral("Failure to write \"") + path + QStringLiteral("\" for flat-field export."));
        return 1;
    }
    return 0;
}

namespace {

bool readBlock(QFile& file, int count, QVector<float>& out)
{
    return readLittleEndian32(file, count, out);
}

bool readBlock(QFile& file, int count, QVector<int>& out)
{
    return readLittleEndian32(file, count, out);
}

bool readBlock(QFile& file, int count, QVector<KcFlatFieldCoefficient>& out)
{
    return readCoefficients(file, count, out);
}

// Both layouts: bytesPerPixel bytes per pixel, gains, offsets, then the indices.
template <typename E>
int importLayout(const QString& path, int pixelCount, int bytesPerPixel, const QString& openFailure,
                 QVector<E>& offset, QVector<E>& gain, QVector<int>& badPixel)
{
    QFile file(path);
    QString reason;
    if (!openRegularFile(file, &reason)) {
        KLOG_FAILURE(withRegularFileReason(openFailure, reason));
        return 1;
    }
    // The integer division tolerates a partial trailing pixel: with 4 pixels of 12 bytes, 48 to 59
    // bytes pass and 60 are refused. Checking before the reads also keeps their buffers in
    // proportion to the real file size.
    if (pixelCount < 0 || file.size() / bytesPerPixel != pixelCount) {
        file.close();
        KLOG_FAILURE(sizeMismatchMessage);
        return 1;
    }
    QVector<E> newGain, newOffset;
    QVector<int> newBadPixel;
    const bool read = readBlock(file, pixelCount, newGain) && readBlock(file, pixelCount, newOffset)
                      && readBlock(file, pixelCount, newBadPixel);
    file.close();
    // Still possible after the size check, for example when a read fails or the file shrinks
    // meanwhile.
    if (!read) {
        KLOG_FAILURE(sizeMismatchMessage);
        return 1;
    }
    if (!indicesInRange(newBadPixel, pixelCount)) {
        KLOG_FAILURE(badIndexMessage(path));
        return 1;
    }
    // Nothing can return a failure from here on, so the caller's three vectors change together or
    // not at all.
    gain = newGain;
    offset = newOffset;
    badPixel = newBadPixel;
    return 0;
}

} // namespace

int importFlatField(const QString& path, int pixelCount, QVector<float>& offset, QVector<float>& gain,
                    QVector<int>& badPixel)
{
    // 12 bytes per pixel: a 4-byte gain, a 4-byte offset and a 4-byte index.
    return importLayout(path, pixelCount, 12,
                        QStringLiteral("Failure to open \"") + path + QStringLiteral("\" for flat-field import."),
                        offset, gain, badPixel);
}

int importFactoryFlatField(const QString& path, int pixelCount, QVector<KcFlatFieldCoefficient>& offset,
                           QVector<KcFlatFieldCoefficient>& gain, QVector<int>& badPixel)
{
    // 20 bytes per pixel: two 8-byte coefficient pairs and a 4-byte index.
    return importLayout(path, pixelCount, 20,
                        QStringLiteral("Failed to open \"") + path + QStringLiteral("\" for flat-field import."),
                        offset, gain, badPixel);
}
