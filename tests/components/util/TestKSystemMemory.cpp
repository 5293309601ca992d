// The machine's available memory as the acquisitions read it, and byte counts as users read them.

#include "util/KSystemMemory.h"

#include <gtest/gtest.h>

namespace {

TEST(KSystemMemory, AvailableIsReadFromMeminfo)
{
    struct Case {
        const char* what;
        QByteArray text;
        qint64 bytes;
    };
    const Case cases[] = {
        {"among other lines", "MemTotal:       24576000 kB\nMemFree:        20000000 kB\n"
                              "MemAvailable:   21000000 kB\nBuffers:          100 kB\n",
         qint64(21000000) * 1024},
        {"last line without its end", "MemTotal: 100 kB\nMemAvailable: 7 kB", 7 * 1024},
        {"zero", "MemAvailable: 0 kB\n", 0},
        {"missing (old kernels)", "MemTotal: 100 kB\nMemFree: 50 kB\n", -1},
        {"not a number", "MemAvailable: lots kB\n", -1},
        {"negative", "MemAvailable: -5 kB\n", -1},
        {"another unit", "MemAvailable: 5 MB\n", -1},
        {"beyond 64 bits once in bytes", "MemAvailable: 9223372036854775807 kB\n", -1},
        {"empty", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KSystemMemory::availableInMeminfo(c.text), c.bytes);
    }
    // This machine tells (Linux); an override replaces it for as long as it lives, nested ones
    // give back the figure before them.
    EXPECT_GT(KSystemMemory::availableBytes(), 0);
    {
        KSystemMemory::AvailableOverride outer(5 << 20);
        EXPECT_EQ(KSystemMemory::availableBytes(), 5 << 20);
        {
            KSystemMemory::AvailableOverride inner(-1);
            EXPECT_EQ(KSystemMemory::availableBytes(), -1);
        }
        EXPECT_EQ(KSystemMemory::availableBytes(), 5 << 20);
    }
    EXPECT_GT(KSystemMemory::availableBytes(), 0);
}

TEST(KSystemMemory, SizesInBinaryUnitsWithOneDecimal)
{
    const qint64 kib = 1024;
    const qint64 mib = kib * 1024;
    const qint64 gib = mib * 1024;
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {kib, "1.0 KiB"},
        {kib + kib / 2, "1.5 KiB"},
        {6 * mib, "6.0 MiB"},
        {mib - 1, "1.0 MiB"},                  // 1023.999 KiB would show as "1024.0 KiB"
        {400 * 8 * mib, "3.1 GiB"},            // a 400-plane cube of 2048 x 2048 16-bit pixels
        {gib * 23 + gib / 10 * 4, "23.4 GiB"},
        {gib * 5000, "4.9 TiB"},
        {gib * 1024 * 4096, "4096.0 TiB"},     // no unit beyond
    };
    for (const auto& c : cases)
        EXPECT_EQ(KSystemMemory::sizeText(c.bytes).toStdString(), c.text) << c.bytes;
}

} // namespace
