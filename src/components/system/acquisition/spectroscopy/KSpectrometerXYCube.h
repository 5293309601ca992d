#ifndef KSPECTROMETERXYCUBE_H
#define KSPECTROMETERXYCUBE_H

#include <QList>
#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

class KcCube;
class KcProxyCamera;
class KcProxySpectrometerXY;

// The shared pieces of the XY-spectrometer acquisitions: the galvanometer's grid, where the
// points of a multipoint pattern fall, the metadata of the cubes, and the conversions of a raw
// cube (one camera image per grid position, in trajectory order) into a spectra cube (one plane
// per camera column, one pixel or one block of pixels per grid position). Stateless; run in the
// caller's thread. The int results are 0 on success and -1 on failure.
//
// The camera sees the spectrum spread along its X axis: a column is one spectral sample, its
// value on the raw cube's "Camera/XAxis" (or a named alternative axis) is the plane's
// "Wavelength". Plane k of the raw cube belongs to grid column k mod nx and row k div nx, and
// lands at pixel r * nx + c of every result plane; planes beyond the grid are dropped, grid
// positions without a plane stay 0.

// Points row after row (increasing Y), each row in increasing X, centred on (centreX, centreY);
// each coordinate computed from its index. Empty for nx or ny not positive; always 0.
int buildGridTrajectory(double centreX, double centreY, double stepX, double stepY, int nx, int ny,
                        QList<QPointF>& points);
int buildSquareGridTrajectory(const QPointF& centre, double step, int nx, int ny, QList<QPointF>& points);

// The names of the current grating's points of kind "Scan", in the proxy's order.
QStringList getMultipointScanPoints(KcProxySpectrometerXY& system);

// Bounding rectangle of the scan points' positions for one galvanometer position; -1 without a
// system, without a scan point or when a position cannot be computed.
int computeMultipointCoverage(QSharedPointer<KcProxySpectrometerXY> system, double x, double y, QRectF& coverage);
// Grid centre and steps that make the pattern sweep the area: the pattern's centre on the
// area's centre, the first and last positions touching opposite edges (step 0 for one column
// or row).
int computeMultipointTrajectoryParameters(QSharedPointer<KcProxySpectrometerXY> system, const QRectF& area, int nx,
                                          int ny, QPointF& centre, QPointF& step);

// The system's context information (its "Camera..." keys replaced by the camera's current
// ones) merged into the cube, then "Cube/AcqMode", "Camera/ExposureTime", "Cube/CreationDate"
// and the name.
void fillXYCubeInfo(const QString& mode, const QString& name, double exposureTime,
                    QSharedPointer<KcProxyCamera> camera, KcCube* cube);
// The same and "Cube/StepSizeXY".
void fillXYCubeInfoWithStep(const QString& mode, const QString& name, double step, double exposureTime,
                            QSharedPointer<KcProxyCamera> camera, KcCube* cube);

// The physical position of every pixel of a multipoint spectra cube as "Camera/XAxis/Values" and
// "Camera/YAxis/Values" ([column][row]), in the same block order as the data: scan point n at
// block column n div s, block row n mod s. Does nothing when anything it needs is missing.
void setMultipointAxisInfo(double centreX, double centreY, double stepX, double stepY,
                           QSharedPointer<KcProxySpectrometerXY> system, KcCube* cube);

// A 16-bit cube of W planes (W the raw image width) of nx x ny pixels: the column means of
// every raw image, truncated toward zero. Each plane carries imageInfo and "Wavelength". The
// metadata are the raw cube's without its "Camera/XAxis*" and "Camera/YAxis*" keys. On failure
// result is untouched and, when message is given, it says why.
int buildXYSpectraCube(const KcCube* raw, const QSize& grid, const QMap<QString, QVariant>& imageInfo,
                       QSharedPointer<KcCube>& result, QString* message);
// A float cube of W planes of (nx s) x (ny s) pixels, one s x s block per grid position: the
// column means of every scan point's camera region on the point's own axis ("<name> Wavelength"),
// less the point's dark spectrum (dark plane 0) when a dark cube with a plane is given. Each plane
// carries imageInfo, "Wavelength" and one "<name> Wavelength" key per scan point.
int buildMultipointSpectraCube(const KcCube* raw, QSharedPointer<const KcCube> dark, const QSize& grid,
                               const QMap<QString, QVariant>& imageInfo, QSharedPointer<KcProxySpectrometerXY> system,
                               QSharedPointer<KcCube>& result, QString* message);

#endif // KSPECTROMETERXYCUBE_H
