// The flat-field readers, both layouts. The first byte chooses the pixel count.
#include "FuzzSupport.h"

#include "processor/KcFlatFieldFileHandler.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The remainder keeps the count between 0 and 15, zero included: a first byte of 35 gives 3
    // pixels.
    const int pixels = data[0] % 16;
    const QString path = fuzzsupport::writeInput(data + 1, size - 1, QStringLiteral("input.bin"));
    QVector<float> offset, gain;
    QVector<int> badPixel;
    importFlatField(path, pixels, offset, gain, badPixel);
    QVector<KcFlatFieldCoefficient> offsetPairs, gainPairs;
    // badPixel is passed on as the first reader left it, so this reader may start with a list that
    // is not empty.
    importFactoryFlatField(path, pixels, offsetPairs, gainPairs, badPixel);
    return 0;
}
