#ifndef KCPROCCUBEFILEHANDLER_H
#define KCPROCCUBEFILEHANDLER_H

#include "data/KDataTypes.h"
#include "processor/KcProcessor.h"
#include "util/KError.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

template <typename T> class KcCubeT;
class KHdfHandover;
struct KHdfPlanesHeader;

namespace H5 {
class DataType;
class Group;
}

// File-level names shared by the cube file check and the HDF5 cube file.
extern const char* const cubeGroupName;   // "Cube"
extern const char* const cubeImagesName;  // "Images"

// Saves one cube to, or loads one cube from, an HDF5 or FITS file in its own thread.
//
// Calling order: construct, setImport or setExport, connect the signals, start the thread.
// process() emits sigDescription once, sigProgress once per plane through the reader or writer,
// and sigProcessDone exactly once. The cube handed back is never the caller's object: an
// export hands back a copy of the cube that shares its planes (carrying the new file path and
// the saved state only when the export succeeded), an import a new cube.
//
// Every export writes a temporary file in the target folder and renames it over the target
// only on success, so a failed or aborted export (-1000) leaves the previous file untouched.
// The whole of every transfer holds cubeFileMutex; HDF5 calls hold hdfMutex, which an HDF5
// transfer gives up between two planes.
class KcProcCubeFileHandler : public KcProcessor
{
    Q_OBJECT

public:
    KcProcCubeFileHandler();
    ~KcProcCubeFileHandler() override;

    // Import job: the pixel type to create is the result of checkCubeFile.
    void setImport(const QString& fileName, int dataType);
    // Export job: format 6 or 7 writes FITS, any other value HDF5. cube must not be null.
    void setExport(KcCubeCPtr cube, const QString& fileName, int format);
    // Import only (the file check's child): read every plane of an HDF5 cube into one reused
    // buffer and hand it over instead of keeping it (the cube handed back has no plane). Null:
    // an ordinary import.
    void setHandover(KHdfHandover* handover);

    // Cube formats that can be opened: 0 "h5", 6 "fits", 7 "fts".
    static QMap<int, QString> importFormats();

    // Dispatch by format, under cubeFileMutex.
    template <typename T> KError importCube(const QString& fileName, KcCubeT<T>* cube);
    template <typename T> KError exportCube(const QString& fileName, const KcCubeT<T>* cube, int format);
    // exportCube for the cube's own pixel type; KErr::UnsupportedPixelType for a type outside
    // 0 to 3.
    KError exportAnyCube(const QString& fileName, const KcCube& cube, int format);

    // HDF5 cube file: group "Cube" with the rank-3 dataset "Images" [planes][rows][columns],
    // the metadata tree "Info" and one rank-1 dataset per per-image metadata key.
    template <typename T> KError exportHdf5Cube(const QString& fileName, const KcCubeT<T>* cube);
    template <typename T> KError importHdf5Cube(const QString& fileName, KcCubeT<T>* cube);
    // The cube the file check's child read from the file and handed over.
    template <typename T> KError importHandedOverCube(const QString& fileName, KcCubeT<T>* cube);
    // The cube as the handover holds it (what the child wrote, taken as outside input): 0, or
    // -1 after a logged failure when it does not hold a sound cube of the cube's pixel type.
    template <typename T> KError takeHandedOverCube(KHdfHandover& transfer, const QString& fileName, KcCubeT<T>* cube);
    // What taking the cube the handover holds needs: its pixels and plane records, the window
    // that shows it, and where it comes through the memory file, a plane's copy beside them (the
    // memory file's pages count as the cube's own: each block goes back once read).
    OpenNeeds handedOverNeeds(const KHdfHandover& transfer, const KHdfPlanesHeader& header, qint64 pixelBytes) const;
    // How a refusal names the copy of an open through the memory file.
    static QString wayInText();
    template <typename T> KError writeHdf5ImageInfo(const H5::Group& cubeGroup, const KcCubeT<T>* cube);
    KError writeImageInfoDataSets(const H5::Group& group, const QList<QMap<QString, QVariant>>& maps);
    KError readImageInfoDataSets(const H5::Group& group, int n, QStringList& keys, QList<QVariantList>& values);

    // Element type of the pixels of each pixel type.
    static H5::DataType hdfType(quint16);
    static H5::DataType hdfType(qint32);
    static H5::DataType hdfType(float);
    static H5::DataType hdfType(double);

    // FITS cube file (defined with the FITS code).
    template <typename T> KError exportFitsCube(const QString& fileName, const KcCubeT<T>* cube);
    template <typename T> KError importFitsCube(const QString& fileName, KcCubeT<T>* cube);
    template <typename T> KError writeFitsImageInfo(const QString& fileName, const KcCubeT<T>* cube);

protected:
    void process() override;

private:
    bool saveMode = true;
    QString fileName;
    KcCubeCPtr cube;
    int format = 0;
    int dataType = 4;
    KHdfHandover* handover = nullptr;
};

// Pixel type (0 to 3) of the cube stored in a file, or 4 when it holds no loadable cube.
// Format 6 or 7 probes a FITS file (no lock); any other format an HDF5 file (under hdfMutex),
// which is first read by the file check of processor/KHdfReadGuard.h (4 when that fails).
int checkCubeFile(const QString& fileName, int format);

#endif // KCPROCCUBEFILEHANDLER_H
