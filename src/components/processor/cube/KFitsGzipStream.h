#ifndef KFITSGZIPSTREAM_H
#define KFITSGZIPSTREAM_H

// A FITS file compressed by the gzip tool (or zlib) opens through the file library, which
// uncompresses it whole into its memory as it opens it, before anything of the file can be read.
// What it will hold there is read here first, from the gzip stream and without keeping what is
// uncompressed: the primary array's shape, from the first cards of the header, and the bytes the
// stream uncompresses to, counted, so that an open that cannot fit is refused before the library
// takes that memory. The size a gzip trailer gives is only that count modulo 2^32, written by
// whoever made the file: the stream itself is inflated and counted instead.
//
// The library decodes one gzip member (RFC 1952) and ignores whatever follows it; what a file
// holds after a member of its own is no part of what it reads.

#include <QString>
#include <QtGlobal>

#include <memory>

class KFitsGzipStream
{
public:
    // How a file is stored, told by its first two bytes as the file library tells a compressed
    // file apart: plain; gzip; or one of the other forms it takes for compressed (pkzip, pack,
    // compress, LZH, bzip2), of which, opened through a descriptor's name as the FITS reader opens
    // files, it uncompresses none.
    enum class Storage { Plain, Gzip, OtherCompression };
    static Storage storageOf(int fd);

    // The primary array as the first cards of its header give it: BITPIX, NAXIS, and NAXIS1 to
    // NAXIS3 where NAXIS reaches them (1 beyond).
    struct Shape
    {
        int bitpix = 0;
        int axisCount = 0;
        long axes[3] = {1, 1, 1};
    };

    // Reads the gzip stream of the file open as fd (which it does not close) from its start.
    explicit KFitsGzipStream(int fd);
    ~KFitsGzipStream();
    KFitsGzipStream(const KFitsGzipStream&) = delete;
    KFitsGzipStream& operator=(const KFitsGzipStream&) = delete;

    // Uncompresses the first block of the stream and reads the shape from its cards, in the order
    // the FITS standard fixes them: true, or false with error() set.
    bool readShape(Shape& shape);

    // After readShape, uncompresses on a block at a time until the block whose cards end the
    // primary header (its END card), at most maxBlocks blocks in all: uncompressed() then tells
    // the header's bytes, where the primary array starts. False when the stream ends, fails or
    // runs past maxBlocks first (error() set only for a failure); what was read counts all the same.
    bool readHeaderEnd(int maxBlocks);

    enum class Progress { Counting, Ended, Failed };
    // Uncompresses on, counting and dropping what comes out, until the member ends (Ended) or
    // `until` bytes are counted in all (Counting), whichever comes first. Failed, with error()
    // set, when the stream is corrupt or cut short, when the file cannot be read, or when a second
    // gzip member follows the first: the library would read a part of the file alone.
    Progress countUntil(qint64 until);

    // Uncompresses on into out, up to `bytes`: the bytes made, fewer only at the member's end;
    // -1, with error() set, after a failure.
    qint64 read(unsigned char* out, qint64 bytes);

    // The bytes uncompressed so far (readShape's block included).
    qint64 uncompressed() const;

    // What went wrong, as the end of "Cannot import <file>: ".
    QString error() const;

private:
    struct Stream;
    std::unique_ptr<Stream> d;
};

#endif // KFITSGZIPSTREAM_H
