#include "KFitsGzipStream.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>
#include <zlib.h>

namespace {

// Compressed bytes read from the file at a time, and uncompressed bytes made (and dropped) at a
// time while counting.
constexpr size_t kInputBytes = size_t(64) << 10;
constexpr size_t kScratchBytes = size_t(256) << 10;

// One FITS header block, and its cards.
constexpr size_t kBlockBytes = 2880;
constexpr int kCardBytes = 80;

// The largest NAXIS the standard allows.
constexpr qint64 kMaxAxisCount = 999;

// Reads up to `bytes` at `offset`, again where a signal cut a read short: the bytes read (fewer
// only at the file's end), or -1.
qint64 readAt(int fd, unsigned char* data, qint64 bytes, qint64 offset)
{
    qint64 got = 0;
    while (got < bytes) {
        const ssize_t n = ::pread(fd, data + got, size_t(bytes - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

// A card's keyword: columns 1 to 8, the blanks after it dropped.
QByteArray keywordOf(const char* card)
{
    QByteArray keyword(card, 8);
    while (keyword.endsWith(' '))
        keyword.chop(1);
    return keyword;
}

// A card's value as an integer: "=" in column 9, then the number with blanks around it, before
// any comment ("/"). False when the card has no such value.
bool integerOf(const char* card, qint64& value)
{
    if (card[8] != '=')
        return false;
    QByteArray text(card + 9, kCardBytes - 9);
    const int comment = text.indexOf('/');
    if (comment >= 0)
        text.truncate(comment);
    bool ok = false;
    value = text.trimmed().toLongLong(&ok, 10);
    return ok;
}

bool isFitsBitpix(qint64 bitpix)
{
    return bitpix == 8 || bitpix == 16 || bitpix == 32 || bitpix == 64 || bitpix == -32 || bitpix == -64;
}

} // namespace

struct KFitsGzipStream::Stream
{
    explicit Stream(int descriptor)
        : fd(descriptor)
        , input(kInputBytes)
        , scratch(kScratchBytes)
    {
        // 15 + 16: a gzip member (its header and trailer checked), a window of up to 32 KiB, as
        // the file library asks for.
        if (inflateInit2(&z, 15 + 16) == Z_OK)
            started = true;
        else
            fail(QStringLiteral("its gzip stream cannot be uncompressed (zlib could not start)"));
    }
    ~Stream()
    {
        if (started)
            inflateEnd(&z);
    }

    bool fail(const QString& why)
    {
        if (!failed)
            error = why;
        failed = true;
        return false;
    }

    // The next compressed bytes from the file; false at its end (the stream is cut short there)
    // or when it cannot be read.
    bool refill()
    {
        const qint64 got = readAt(fd, input.data(), qint64(input.size()), offset);
        if (got < 0)
            return fail(QStringLiteral("error reading the file (%1)").arg(qt_error_string(errno)));
        if (got == 0)
            return fail(QStringLiteral("its gzip stream is cut short: the file ends before the stream does"));
        offset += got;
        z.next_in = input.data();
        z.avail_in = uInt(got);
        return true;
    }

    // Uncompresses up to `bytes` into out: the bytes made, fewer only at the member's end; -1
    // after a failure.
    qint64 pull(unsigned char* out, size_t bytes)
    {
        if (failed)
            return -1;
        z.next_out = out;
        z.avail_out = uInt(bytes);
        while (z.avail_out > 0 && !ended) {
            if (z.avail_in == 0 && !refill())
                return -1;
            const int result = inflate(&z, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                ended = true;
            } else if (result != Z_OK && !(result == Z_BUF_ERROR && z.avail_in == 0)) {
                const QString why = z.msg ? QString::fromLatin1(z.msg) : QStringLiteral("zlib code %1").arg(result);
                fail(QStringLiteral("its gzip stream is corrupt (%1)").arg(why));
                return -1;
            }
        }
        const qint64 made = qint64(bytes) - qint64(z.avail_out);
        count += made;
        return made;
    }

    // Once the member has ended: fails when a second member follows it.
    bool noSecondMember()
    {
        unsigned char next[2] = {0, 0};
        const qint64 held = std::min<qint64>(z.avail_in, 2);
        if (held > 0)
            std::memcpy(next, z.next_in, size_t(held));
        if (held < 2 && readAt(fd, next + held, 2 - held, offset) < 0)
            return fail(QStringLiteral("error reading the file (%1)").arg(qt_error_string(errno)));
        if (next[0] == 0x1f && next[1] == 0x8b)
            return fail(QStringLiteral("it is made of several gzip members, and the FITS reader reads the first "
                                       "alone: uncompress it and open the uncompressed file"));
        return true;
    }

    int fd;
    z_stream z{};
    bool started = false;
    bool ended = false;
    bool failed = false;
    bool tailChecked = false;
    // Whether a block read so far held the primary header's END card.
    bool headerEnded = false;
    qint64 offset = 0;
    qint64 count = 0;
    std::vector<unsigned char> input;
    std::vector<unsigned char> scratch;
    QString error;
};

KFitsGzipStream::Storage KFitsGzipStream::storageOf(int fd)
{
    unsigned char magic[2] = {0, 0};
    if (fd < 0 || readAt(fd, magic, 2, 0) != 2)
        return Storage::Plain;
    if (magic[0] == 0x1f && magic[1] == 0x8b)
        return Storage::Gzip;
    // pkzip, pack, compress (LZW), LZH, bzip2.
    const bool other = (magic[0] == 'P' && magic[1] == 'K') || (magic[0] == 'B' && magic[1] == 'Z')
        || (magic[0] == 0x1f && (magic[1] == 0x1e || magic[1] == 0x9d || magic[1] == 0xa0));
    return other ? Storage::OtherCompression : Storage::Plain;
}

KFitsGzipStream::KFitsGzipStream(int fd)
    : d(std::make_unique<Stream>(fd))
{
}

KFitsGzipStream::~KFitsGzipStream() = default;

bool KFitsGzipStream::readShape(Shape& shape)
{
    std::array<unsigned char, kBlockBytes> block{};
    const qint64 made = d->pull(block.data(), block.size());
    if (made < 0)
        return false;
    const int cards = int(made / kCardBytes);
    const auto card = [&block](int k) { return reinterpret_cast<const char*>(block.data()) + k * kCardBytes; };
    if (cards < 3 || keywordOf(card(0)) != "SIMPLE")
        return d->fail(QStringLiteral("what it uncompresses to is not a FITS file"));
    qint64 value = 0;
    if (keywordOf(card(1)) != "BITPIX" || !integerOf(card(1), value) || !isFitsBitpix(value))
        return d->fail(QStringLiteral("its header, once uncompressed, has no valid BITPIX"));
    shape.bitpix = int(value);
    if (keywordOf(card(2)) != "NAXIS" || !integerOf(card(2), value) || value < 0 || value > kMaxAxisCount)
        return d->fail(QStringLiteral("its header, once uncompressed, has no valid NAXIS"));
    shape.axisCount = int(value);
    for (int n = 1; n <= std::min(shape.axisCount, 3); ++n) {
        const QByteArray name = "NAXIS" + QByteArray::number(n);
        if (cards < 3 + n || keywordOf(card(2 + n)) != name || !integerOf(card(2 + n), value) || value < 0)
            return d->fail(QStringLiteral("its header, once uncompressed, has no valid %1").arg(QLatin1String(name)));
        shape.axes[n - 1] = long(value);
    }
    for (int n = shape.axisCount + 1; n <= 3; ++n)
        shape.axes[n - 1] = 1;
    for (int k = 0; k < cards; ++k)
        if (keywordOf(card(k)) == "END")
            d->headerEnded = true;
    return true;
}

bool KFitsGzipStream::readHeaderEnd(int maxBlocks)
{
    std::array<unsigned char, kBlockBytes> block{};
    for (int read = 1; !d->headerEnded && read < maxBlocks; ++read) {
        const qint64 made = d->pull(block.data(), block.size());
        if (made < qint64(block.size()))
            return false;
        for (size_t k = 0; k < kBlockBytes / kCardBytes; ++k)
            if (keywordOf(reinterpret_cast<const char*>(block.data()) + k * kCardBytes) == "END")
                d->headerEnded = true;
    }
    return d->headerEnded;
}

KFitsGzipStream::Progress KFitsGzipStream::countUntil(qint64 until)
{
    while (!d->failed && !d->ended && d->count < until) {
        const qint64 want = std::min<qint64>(qint64(d->scratch.size()), until - d->count);
        d->pull(d->scratch.data(), size_t(want));
    }
    if (!d->failed && d->ended && !d->tailChecked) {
        d->tailChecked = true;
        d->noSecondMember();
    }
    if (d->failed)
        return Progress::Failed;
    return d->ended ? Progress::Ended : Progress::Counting;
}

qint64 KFitsGzipStream::read(unsigned char* out, qint64 bytes)
{
    qint64 made = 0;
    // zlib takes at most 4 GiB a call.
    while (made < bytes) {
        const qint64 want = std::min<qint64>(bytes - made, qint64(1) << 30);
        const qint64 got = d->pull(out + made, size_t(want));
        if (got < 0)
            return -1;
        made += got;
        if (got < want)
            break;
    }
    return made;
}

qint64 KFitsGzipStream::uncompressed() const
{
    return d->count;
}

QString KFitsGzipStream::error() const
{
    return d->error;
}
