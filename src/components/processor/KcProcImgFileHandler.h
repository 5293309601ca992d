#ifndef KCPROCIMGFILEHANDLER_H
#define KCPROCIMGFILEHANDLER_H

#include "processor/KcProcessor.h"
#include "util/KError.h"

#include <QImage>
#include <QMap>
#include <QString>

template <typename T> class KcImageT;
class KHdfHandover;

// Moves single images between the program and files, in its own thread.
//
// Export saves a picture the caller has already rendered (the display of an image window)
// as JPEG, PNG, TIFF or BMP, chosen by the file name's suffix; the file is written under a
// temporary name and renamed over the target only when complete. Import reads one image of
// one of the four pixel types from the group "Image" of an HDF5 file and hands it back as a
// one-plane cube. Both end with sigProcessDone; an abort does not stop them.
class KcProcImgFileHandler : public KcProcessor
{
    Q_OBJECT

public:
    KcProcImgFileHandler();
    ~KcProcImgFileHandler() override;

    // The data-format code is kept but not used: the suffix of fileName decides the format.
    void setExport(const QImage& image, const QString& fileName, int formatCode);
    void setImport(const QString& fileName, int pixelType);
    // Import in the file check's child: the image read is also handed over (null: not).
    void setHandover(KHdfHandover* handover);

    // Image formats that can be opened: 0 "h5".
    static QMap<int, QString> importFormats();

    // Writes image to fileName in the format of its suffix: 0, or -1.
    static int saveImage(const QImage& image, const QString& fileName);

    // Fills an empty image from the first two-dimensional dataset of the group "Image":
    // 0, or -1 after a logged failure. Holds hdfMutex throughout. With the file check on, the
    // image is the one its child read and handed over; the library is not called here.
    template <typename T> int readHdfImage(const QString& fileName, KcImageT<T>& image);
    // The image as the handover holds it (what the file check's child wrote, taken as outside
    // input): 0, or -1 after a logged failure when it holds no sound image of that pixel type.
    // How a refusal names the copy of an image handed over through the memory file.
    static QString copyText();
    template <typename T> int takeHandedOverImage(KHdfHandover& transfer, const QString& fileName, KcImageT<T>& image);

protected:
    void process() override;

private:
    bool exportMode = true;
    QString fileName;
    QImage image;
    int formatCode = 0;
    int pixelType = 4;
    KHdfHandover* handover = nullptr;
};

// Pixel type (0 to 3) of the dataset "Data" in the group "Image" of an HDF5 file (both found
// without regard to case), or 4.
int checkImageFile(const QString& fileName);

#endif // KCPROCIMGFILEHANDLER_H
