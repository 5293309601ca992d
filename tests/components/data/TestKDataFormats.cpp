/*
 * Checks that each file extension table maps its format codes to the expected extensions.
 */
#include "data/KDataFormats.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

TEST(KDataFormatsTest, TablesListTheirCodesInOrder)
{
    struct Case {
        const char* table;
        QMap<int, QString> map;
        QList<int> codes;
        QStringList extensions;
    };
    const Case cases[] = {
        {"data", dataFileExtensions(), {0, 1, 2, 3, 4, 5, 6, 7, 8},
         {"h5", "csv", "jpg", "png", "tiff", "bmp", "fits", "fts", "seq"}},
        {"cube", cubeFileExtensions(), {0, 6}, {"h5", "fits"}},
        {"image", imageFileExtensions(), {0, 2, 3, 4, 5}, {"h5", "jpg", "png", "tiff", "bmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        // QMap iterates by ascending key, so keys() and values() line up whatever order the table
        // was filled in.
        EXPECT_EQ(c.map.keys(), c.codes);
        EXPECT_EQ(QStringList(c.map.values()), c.extensions);
    }
    // value() gives a default QString for a missing key: the cube table has fits but not fts.
    EXPECT_EQ(cubeFileExtensions().value(KDataFormat::Fts), QString());
    EXPECT_EQ(dataFileExtensions().value(KDataFormat::Sequence), "seq");
}

} // namespace
