#ifndef FITSTESTSUPPORT_H
#define FITSTESTSUPPORT_H

// The FITS tests build on the data-file test support (a captured log, cubes
// from a pixel formula) and look at the folder's entries and failure lines too.

#include "components/processor/HdfTestSupport.h"

#include "processor/cube/KFitsCubeFile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <vector>

#include <zlib.h>

namespace fitstest {

using hdftest::makeCube;

// head followed by `zeros` zero bytes as the gzip tool writes them: one gzip member, deflated by
// zlib at `level`. The zeros are fed a piece at a time, never held whole.
inline QByteArray gzipped(const QByteArray& head, qint64 zeros = 0, int level = Z_DEFAULT_COMPRESSION)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out;
    std::vector<unsigned char> buffer(size_t(1) << 16);
    const std::vector<unsigned char> zeroPiece(size_t(1) << 20, 0);
    const auto feed = [&](const unsigned char* data, size_t bytes, int flush) {
        z.next_in = const_cast<unsigned char*>(data);
        z.avail_in = uInt(bytes);
        do {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<const char*>(buffer.data()), int(buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    feed(reinterpret_cast<const unsigned char*>(head.constData()), size_t(head.size()), Z_NO_FLUSH);
    for (qint64 left = zeros; left > 0; left -= qint64(zeroPiece.size()))
        feed(zeroPiece.data(), size_t(std::min<qint64>(left, qint64(zeroPiece.size()))), Z_NO_FLUSH);
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// The primary header block of an image of the given BITPIX and axes: its mandatory cards, END,
// blanks to 2880 bytes.
inline QByteArray fitsHeader(int bitpix, const std::vector<long>& axes)
{
    QByteArray block;
    const auto card = [&block](const QByteArray& keyword, const QByteArray& value) {
        QByteArray text = keyword.leftJustified(8, ' ') + "= " + value.rightJustified(20, ' ');
        block += text.leftJustified(80, ' ');
    };
    card("SIMPLE", "T");
    card("BITPIX", QByteArray::number(bitpix));
    card("NAXIS", QByteArray::number(int(axes.size())));
    for (size_t k = 0; k < axes.size(); ++k)
        card("NAXIS" + QByteArray::number(int(k + 1)), QByteArray::number(qint64(axes[k])));
    block += QByteArray("END").leftJustified(80, ' ');
    return block.leftJustified(2880, ' ');
}

// A file that an import refuses: its bytes (no file when they are null), the reason logged after
// "Cannot import <file>: ", and what the pixel-type check tells of it.
struct RefusedFile
{
    const char* name;
    QByteArray bytes;
    const char* message;
    int probe;
};

class FitsTest : public hdftest::LoggedTest
{
protected:
    // Writes c's file in the work folder, then expects its import as T to fail with c's message
    // and no plane, and the pixel-type check to tell c's type.
    template <typename T> void expectRefused(const RefusedFile& c)
    {
        SCOPED_TRACE(c.name);
        if (!c.bytes.isNull()) {
            QFile out(path(c.name));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(out.write(c.bytes), c.bytes.size());
        }
        KcCubeT<T> back;
        EXPECT_EQ(importFitsCube<T>(path(c.name), &back), -1);
        EXPECT_EQ(back.getImageCount(), 0);
        EXPECT_TRUE(logContains(QStringLiteral("Cannot import %1: ").arg(path(c.name)) + c.message))
            << logText().toStdString();
        EXPECT_EQ(getFitsPixelType(path(c.name)), c.probe);
    }

    // Lines logged at level 1 (failures).
    int failureCount() const { return logText().count(QStringLiteral(" WRN - ")); }
    // Names in the work folder, temporary files included (the log lives elsewhere).
    QStringList folderEntries() const
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

} // namespace fitstest

#endif // FITSTESTSUPPORT_H
