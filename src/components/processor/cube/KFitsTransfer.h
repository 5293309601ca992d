#ifndef KFITSTRANSFER_H
#define KFITSTRANSFER_H

// What the FITS cube export and import share: the pixel types as the file stores them, the
// companion's checksum, the cube's name from its path and the transfer hooks' calls.

#include "KFitsCubeFile.h"
#include "KFitsLibrary.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QtEndian>

#include <cstring>
#include <type_traits>

namespace KFitsTransfer {

// Image type of the primary array and data type of every pixel transfer, by pixel type.
template <typename T> struct FitsPixel;
template <> struct FitsPixel<quint16>
{
    static constexpr int imageType = USHORT_IMG; // BITPIX 16 with BZERO 32768
    static constexpr int dataType = TUSHORT;
};
template <> struct FitsPixel<qint32>
{
    static constexpr int imageType = LONG_IMG;
    static constexpr int dataType = TINT;
};
template <> struct FitsPixel<float>
{
    static constexpr int imageType = FLOAT_IMG;
    static constexpr int dataType = TFLOAT;
};
template <> struct FitsPixel<double>
{
    static constexpr int imageType = DOUBLE_IMG;
    static constexpr int dataType = TDOUBLE;
};

// The checksum that pairs a companion with its FITS file (the first 16 hex digits of the
// companion's SHA-256), or "none" for an export without a companion.
inline QByteArray fitsChecksumText(const QByteArray& digest)
{
    return digest.toHex().left(16);
}

inline QByteArray fitsCompanionChecksum(const QByteArray& csvText)
{
    if (csvText.isEmpty())
        return QByteArrayLiteral("none");
    return fitsChecksumText(QCryptographicHash::hash(csvText, QCryptographicHash::Sha256));
}

// Pixels as a FITS file stores them: big-endian, unsigned 16-bit values offset by BZERO
// 32768 (the top bit flipped).
template <typename T>
struct FitsBits
{
    using Bits = std::conditional_t<sizeof(T) == 2, quint16, std::conditional_t<sizeof(T) == 4, quint32, quint64>>;
    static constexpr Bits flip = std::is_same<T, quint16>::value ? Bits(0x8000) : Bits(0);
    static constexpr qint64 blockPixels = 64 / qint64(sizeof(T));

    static Bits swapped(Bits bits)
    {
        if (sizeof(Bits) == 2)
            return Bits((bits << 8) | (bits >> 8));
        return qbswap(bits);
    }
    // One pixel's bits as the file stores them, and as the program holds them.
    static Bits stored(Bits bits) { return swapped(Bits(bits ^ flip)); }
    static Bits held(Bits bits) { return Bits(swapped(bits) ^ flip); }

    // op over count pixels from in to out (which may be in itself): blocks of a fixed count,
    // which the compiler turns into vector operations, then the pixels left one by one.
    template <typename Op> static void convert(const void* in, Bits* out, qint64 count, Op op)
    {
        const char* from = static_cast<const char*>(in);
        qint64 i = 0;
        for (; i + blockPixels <= count; i += blockPixels) {
            Bits block[blockPixels];
            std::memcpy(block, from + i * qint64(sizeof(Bits)), sizeof(block));
            for (Bits& bits : block)
                bits = op(bits);
            std::memcpy(out + i, block, sizeof(block));
        }
        for (; i < count; ++i) {
            Bits bits;
            std::memcpy(&bits, from + i * qint64(sizeof(Bits)), sizeof(Bits));
            bits = op(bits);
            std::memcpy(out + i, &bits, sizeof(Bits));
        }
    }
};

inline void reportProgress(const KFitsTransferHooks& hooks, double fraction)
{
    if (hooks.progress)
        hooks.progress(fraction);
}

inline bool abortRequested(const KFitsTransferHooks& hooks)
{
    return hooks.isAborted && hooks.isAborted();
}

// The cube's name as a FITS file gives it: the file name part, every ".fits" removed.
inline QString fitsCubeName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).remove(QStringLiteral(".fits"), Qt::CaseInsensitive);
}

} // namespace KFitsTransfer

#endif // KFITSTRANSFER_H
