/*
 * Builds synthetic image cubes and keeps them on disk as HDF5 or FITS files, plain or compressed,
 * each named after its shape. makeSourceCube computes the pixels and their keys;
 * writeCubeFileInChild does this in a forked child, hands the cube to the writer and tells the
 * parent only success or failure. The compressed variants start from that plain file, are produced
 * by a second child under a ".part" name and get their final name by a rename. A file already
 * present ends the call at once, so a change to the generated pixels or keys shows only after the
 * kept files are deleted.
 */
#include "memory_trials_data.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcImageInfo.h"
#include "processor/cube/KcProcCubeFileHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QVariant>
#include <QVector>

#include <H5Cpp.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace trials {

namespace {

// Wavelength of plane p of n: 500 to 600 nm.
double wavelengthOf(int p, int n)
{
    // With 5 planes the step is 25 nm: plane 1 lies at 525 and plane 4 at 600. A single plane
    // stays at 500, since n - 1 would divide by zero.
    return 500.0 + (n > 1 ? 100.0 * p / (n - 1) : 0.0);
}

// The keys of a cube taken through grating "1" (reflexion, wavelength = 400 + 4 x the diffraction
// angle), as the rectification reads them; registration polynomials that move every plane by a
// column; the camera geometry of a detector of the plane's size, unbinned.
QMap<QString, QVariant> cubeKeys(int planes, int width, int height)
{
    const double first = wavelengthOf(0, planes), last = wavelengthOf(planes - 1, planes);
    const double step = planes > 1 ? (last - first) / (planes - 1) : 1.0;
    // The bounds leave out two planes at each end: with 11 planes they are 520 and 580. The min
    // and max keep the plane index in range for cubes of one or two planes.
    QMap<QString, QVariant> info {{"Cube/LowerWavelength", wavelengthOf(std::min(2, planes - 1), planes)},
                                  {"Cube/UpperWavelength", wavelengthOf(std::max(0, planes - 3), planes)},
                                  {"Cube/WavelengthStep", step},
                                  {"Camera/PixelSizeNm", 6500.0},
                                  {"Camera/CaptorSize", QVariantList {width, height}},
                                  {"Camera/Binning", QVariantList {1, 1}},
                                  {"Camera/RoiStart", QVariantList {0, 0}}};
    const QMap<QString, QVariant> grating {{"Type", "Reflexion"},
                                           {"BeamSide", "Left"},
                                           {"MinWavelength", first},
                                           {"MaxWavelength", last},
                                           {"Calibration/StageOffset", 0.0},
                                           {"Calibration/Period", 1000.0},
                                           {"Calibration/BraggCoefficients", QVariantList {400.0, 4.0}},
                                           {"Calibration/Offset", 0.0},
                                           {"Calibration/Factor", 1.0},
                                           {"Calibration/FocalLengthUm", 50000.0},
                                           {"Calibration/FocalLengthCoef", 0.0},
                                           {"Calibration/Slope", QVariantList {0.0}},
                                           {"Calibration/Curve", QVariantList {0.0}},
                                           {"Registration/Translation_X", QVariantList {1.0}},
                                           {"Registration/Translation_Y", QVariantList {0.0}},
                                           {"Registration/Scaling_X", QVariantList {1.0}},
                                           {"Registration/Scaling_Y", QVariantList {1.0}}};
    // The prefix carries the same "1" that makeSourceCube stores as each plane's "GratingID"; the
    // two must change together.
    for (auto it = grating.cbegin(); it != grating.cend(); ++it)
        info.insert("Grating/1/" + it.key(), it.value());
    return info;
}

// A smooth scene with a bright blob (reference: a flat field, smooth and bright), unsigned
// 16-bit, each plane with its "Wavelength", "GratingID" and grating "Angle".
KcCubePtr makeSourceCube(int planes, int width, int height, bool reference)
{
    QSharedPointer<KcCubeT<quint16>> cube(new KcCubeT<quint16>());
    QVector<double> columns(width), rows(height);
    for (int y = 0; y < height; ++y)
        rows[y] = std::cos(0.011 * y);
    for (int p = 0; p < planes; ++p) {
        QVector<quint16> pixels(qsizetype(width) * height);
        if (reference) {
            for (int x = 0; x < width; ++x)
                columns[x] = 2000.0 + 100.0 * std::cos(0.005 * x) + p;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    pixels[qsizetype(y) * width + x] = quint16(columns[x] + 50.0 * rows[y]);
        } else {
            // The scene stays in place from plane to plane (only its brightness changes), so
            // that the registration's detection sees the blob's shifts alone.
            for (int x = 0; x < width; ++x)
                columns[x] = 300.0 * (1.0 + 0.002 * p) * std::sin(0.013 * x);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    pixels[qsizetype(y) * width + x] = quint16(600.0 + columns[x] * rows[y] + 0.2 * x);
            const QPoint centre = blobCentre(p, width, height);
            // The centre is at most 2 pixels off the middle, so stopping 3 short of half the
            // smaller side keeps the window inside the image: for a side of 80 the reach is 37 and
            // the pixels touched lie between 1 and 79. Under 6 pixels the reach is negative and no
            // blob is drawn.
            const int reach = std::min(100, std::min(width, height) / 2 - 3);
            for (int y = centre.y() - reach; y <= centre.y() + reach; ++y)
                for (int x = centre.x() - reach; x <= centre.x() + reach; ++x) {
                    if (x < 0 || y < 0 || x >= width || y >= height)
                        continue;
                    const double dx = x - centre.x(), dy = y - centre.y();
                    // At 100 pixels from the centre the blob has dropped below one count along
                    // either axis, so the cut at the window's edge leaves no step. The factor 0.7
                    // stretches it along y: 40 pixels away it adds about 406 along x and 740 along
                    // y.
                    const double blob = 3000.0 * std::exp(-(dx * dx + 0.7 * dy * dy) / 800.0);
                    quint16& pixel = pixels[qsizetype(y) * width + x];
                    pixel = quint16(std::min(65535.0, pixel + blob));
                }
        }
        // The angle undoes the relation in cubeKeys: 500 nm is a diffraction angle of (500 - 400)
        // / 4 = 25, stored as 180 - 25 = 155. A change to the Bragg coefficients there needs the
        // same change here.
        const double lambda = wavelengthOf(p, planes);
        const QMap<QString, QVariant> keys {
            {"Wavelength", lambda}, {"GratingID", "1"}, {"Angle", 180.0 - (lambda - 400.0) / 4.0},
            {"TimeExposure", 10.0}};
        cube->appendImage(KcImageT<quint16>(pixels, KcImageInfo(QSize(width, height), keys)));
    }
    cube->setInfoMap(cubeKeys(planes, width, height));
    cube->setName(reference ? QStringLiteral("reference") : QStringLiteral("source"));
    return cube;
}

// The child's end: 0 when it exited with 0.
int childResult(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and counts as failed, like one with a nonzero
    // code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

// Flushes the file's pages to the disk.
void syncFile(const QString& path)
{
    // A read-only descriptor is enough for fsync, which works on the file and not on what this
    // descriptor wrote. A file that can't be opened is passed over, and the caller isn't told.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The shape is part of the name, as in "source_100x640x512-deflate.h5" for 100 planes of 640 x
// 512, so that files of several shapes can share the folder and a run finds only those of its own.
QString shapeFile(const Options& o, const char* name, const char* suffix)
{
    return QDir(o.dataDir).filePath(QStringLiteral("%1_%2x%3x%4%5")
                                        .arg(QLatin1String(name))
                                        .arg(o.planes)
                                        .arg(o.width)
                                        .arg(o.height)
                                        .arg(QLatin1String(suffix)));
}

// The file `from` (as the program writes it: the cube's group, its pixels in "Images") copied
// into `to` with the pixels stored as chunks of one plane each, deflated; every other member
// copied as it is. False when the file is not of that form or the library failed.
bool copyDeflated(const QString& from, const QString& to)
{
    H5::Exception::dontPrint();
    try {
        H5::H5File in(QFile::encodeName(from).constData(), H5F_ACC_RDONLY);
        H5::H5File out(QFile::encodeName(to).constData(), H5F_ACC_TRUNC);
        H5::Group inRoot = in.openGroup("/");
        H5::Group inCube = in.openGroup("Cube");
        // Members are copied, attributes of these two groups are not: there must be none.
        if (inRoot.getNumAttrs() != 0 || inCube.getNumAttrs() != 0)
            return false;
        // H5Ocopy belongs to the C interface and reports failure by a negative value, where the
        // C++ calls around it throw; hence the check by hand.
        const auto copyMembers = [](const H5::Group& source, const H5::Group& target, const char* skipped) {
            for (hsize_t i = 0; i < source.getNumObjs(); ++i) {
                const std::string name = source.getObjnameByIdx(i);
                if (name == skipped)
                    continue;
                if (H5Ocopy(source.getId(), name.c_str(), target.getId(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT) < 0)
                    return false;
            }
            return true;
        };
        H5::Group outRoot = out.openGroup("/");
        H5::Group outCube = out.createGroup("Cube");
        if (!copyMembers(inRoot, outRoot, "Cube") || !copyMembers(inCube, outCube, "Images"))
            return false;
        H5::DataSet images = inCube.openDataSet("Images");
        H5::DataSpace space = images.getSpace();
        if (space.getSimpleExtentNdims() != 3)
            return false;
        hsize_t dims[3] = {0, 0, 0};
        space.getSimpleExtentDims(dims);
        const H5::DataType type = images.getDataType();
        // Deflate works only on chunked storage, so the chunk shape is set along with it. Level 1
        // is the fastest compressing level.
        H5::DSetCreatPropList creation;
        const hsize_t chunk[3] = {1, dims[1], dims[2]};
        creation.setChunk(3, chunk);
        creation.setDeflate(1);
        H5::DataSet copy = outCube.createDataSet("Images", type, space, creation);
        // One plane at a time passes through this buffer, so the copy doesn't need memory for the
        // whole cube. Its size comes from the stored type, which is also used to read and write,
        // so the bytes go through unconverted.
        std::vector<char> plane(size_t(dims[1] * dims[2] * type.getSize()));
        const hsize_t one[3] = {1, dims[1], dims[2]};
        H5::DataSpace memory(3, one);
        for (hsize_t p = 0; p < dims[0]; ++p) {
            // For p = 3 the selection starts at {3, 0, 0} and covers exactly one chunk, so each
            // chunk is written whole, in one go.
            const hsize_t start[3] = {p, 0, 0};
            H5::DataSpace inSpace = images.getSpace();
            inSpace.selectHyperslab(H5S_SELECT_SET, one, start);
            images.read(plane.data(), type, memory, inSpace);
            H5::DataSpace outSpace = copy.getSpace();
            outSpace.selectHyperslab(H5S_SELECT_SET, one, start);
            copy.write(plane.data(), type, memory, outSpace);
        }
    } catch (const H5::Exception&) {
        return false;
    }
    return true;
}

} // namespace

QPoint blobCentre(int p, int width, int height)
{
    // The offsets stay within -2 to 2 and repeat after 5 planes: (-2, -2), (0, 1), (2, -1), (-1,
    // 2), (1, 0). makeSourceCube relies on that limit when it sizes the blob's window.
    return QPoint(width / 2 + (p * 7) % 5 - 2, height / 2 + (p * 3) % 5 - 2);
}

QString cubeFile(const Options& o, bool reference)
{
    return shapeFile(o, reference ? "reference" : "source", ".h5");
}

QString deflatedCubeFile(const Options& o)
{
    return shapeFile(o, "source", "-deflate.h5");
}

QString fitsFile(const Options& o)
{
    return shapeFile(o, "source", ".fits");
}

QString gzipFitsFile(const Options& o)
{
    return shapeFile(o, "source", "-gzip.fits");
}

int writeCubeFileInChild(int argc, char** argv, const Options& o, bool reference, const QString& path, int format)
{
    if (QFileInfo::exists(path))
        return 0;
    // Text still in the buffers would be copied into the child and printed twice when it flushes
    // its own.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        int code = -1;
        {
            QCoreApplication app(argc, argv);
            KcProcCubeFileHandler writer;
            // No event loop runs in this child, so a queued call would never arrive; the direct
            // one sets the code in the thread that emits the signal. Until then the code stays at
            // -1, a failure.
            QObject::connect(
                &writer, &KcProcessor::sigProcessDone, &writer, [&code](KError result, KcCubeCPtr) { code = result; },
                Qt::DirectConnection);
            writer.setExport(makeSourceCube(o.planes, o.width, o.height, reference), path, format);
            writer.start();
            writer.wait();
        }
        syncFile(path);
        // _exit leaves the buffers as they are, hence the flush. It also skips the exit handlers
        // and static destructors inherited from the parent.
        std::fflush(nullptr);
        ::_exit(code == 0 && QFileInfo::exists(path) ? 0 : 1);
    }
    return childResult(child);
}

int writeDeflatedHdfFile(int argc, char** argv, const Options& o)
{
    const QString target = deflatedCubeFile(o);
    if (QFileInfo::exists(target))
        return 0;
    if (writeCubeFileInChild(argc, argv, o, false, cubeFile(o, false), 0) != 0)
        return -1;
    // Copied into a file of its own, renamed over the target once whole.
    const QString part = target + QStringLiteral(".part");
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const bool copied = copyDeflated(cubeFile(o, false), part);
        if (copied)
            syncFile(part);
        std::fflush(nullptr);
        ::_exit(copied ? 0 : 1);
    }
    if (childResult(child) != 0) {
        QFile::remove(part);
        return -1;
    }
    // QFile::rename refuses a target that exists; this one was found absent at the start.
    return QFile::rename(part, target) ? 0 : -1;
}

int writeGzipFitsFile(int argc, char** argv, const Options& o)
{
    const QString target = gzipFitsFile(o);
    if (QFileInfo::exists(target))
        return 0;
    if (writeCubeFileInChild(argc, argv, o, false, fitsFile(o), 6) != 0)
        return -1;
    // Compressed into a file of its own, renamed over the target once whole.
    const QString part = target + QStringLiteral(".part");
    const int fd = ::open(QFile::encodeName(part).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -1;
    const QByteArray source = QFile::encodeName(fitsFile(o));
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        ::close(fd);
        return -1;
    }
    // gzip -c writes to its standard output, which dup2 turns into the part file; -n leaves name
    // and time out of the header, so equal input gives equal bytes. If execl returns, gzip wasn't
    // started, and 127 reaches childResult as a failure.
    if (child == 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::execl("/bin/gzip", "gzip", "-c", "-n", source.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fd);
    if (childResult(child) != 0) {
        QFile::remove(part);
        return -1;
    }
    syncFile(part);
    return QFile::rename(part, target) ? 0 : -1;
}

} // namespace trials
