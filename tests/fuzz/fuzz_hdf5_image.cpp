// The HDF5 image reader: the pixel-type check, then the image of the type it found.
#include "FuzzSupport.h"

#include "data/KcImage.h"
#include "processor/KcProcImgFileHandler.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzsupport::writeInput(data, size, QStringLiteral("input.h5"));
    KcProcImgFileHandler handler;
    // The check's answer picks the pixel type: 0, 1 and 3 have their own, and whatever else it
    // returns is read as float. A file the check cannot place therefore still reaches
    // readHdfImage(), which has to cope with it by itself.
    switch (checkImageFile(path)) {
    case 0: { KcImageT<quint16> image; handler.readHdfImage(path, image); break; }
    case 1: { KcImageT<qint32> image; handler.readHdfImage(path, image); break; }
    case 3: { KcImageT<double> image; handler.readHdfImage(path, image); break; }
    default: { KcImageT<float> image; handler.readHdfImage(path, image); break; }
    }
    return 0;
}
