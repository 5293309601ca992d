// The FITS cube reader: the pixel-type check, then a whole import of the type it found.
#include "FuzzSupport.h"

#include "data/KcCube.h"
#include "processor/cube/KFitsCubeFile.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzsupport::writeInput(data, size, QStringLiteral("input.fits"));
    switch (getFitsPixelType(path)) {
    case 0: { KcCubeT<quint16> cube; importFitsCube(path, &cube); break; }
    case 1: { KcCubeT<qint32> cube; importFitsCube(path, &cube); break; }
    case 3: { KcCubeT<double> cube; importFitsCube(path, &cube); break; }
    default: { KcCubeT<float> cube; importFitsCube(path, &cube); break; }
    }
    return 0;
}
