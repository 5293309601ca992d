// The companion CSV reader of FITS cubes. The first byte chooses the plane count.
#include "FuzzSupport.h"

#include "processor/cube/KFitsImageInfoCsv.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int planes = data[0] % 8;
    const QString csv = fuzzsupport::writeInput(data + 1, size - 1, QStringLiteral("input.csv"));
    QStringList keys;
    QList<QVariantList> values;
    readFitsImageInfoCsv(csv.left(csv.size() - 4) + QStringLiteral(".fits"), planes, keys, values);
    return 0;
}
