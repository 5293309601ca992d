#ifndef KCPROCCUBERECTIFY_H
#define KCPROCCUBERECTIFY_H

#include "data/KDataTypes.h"
#include "processor/KcProcessor.h"

#include <QMutex>
#include <QPair>
#include <QString>
#include <QVector>

class KcCube;
template <typename T>
class KcCubeT;

// Spectral rectification: a cube taken through gratings, whose wavelength varies across every
// plane, resampled into a cube of the chosen pixel type whose every plane holds one wavelength
// of the regular grid "Cube/LowerWavelength" .. "Cube/UpperWavelength" by "Cube/WavelengthStep".
//
// Each grid wavelength is served by the grating whose range ("Grating/<id>/MinWavelength" ..
// "MaxWavelength") holds it. Every source plane gets a wavelength map (the wavelength each pixel
// received, from the grating's calibration and the camera geometry); along the planes of a
// grating, in increasing nominal wavelength, every output wavelength between two planes at a
// pixel is computed by a 4-point cubic interpolation. Planes reach the destination in
// increasing wavelength, each once, as soon as no pixel can still change them. A grid
// wavelength for which no pixel has data (outside every grating, a grating of one plane) is left
// out with a warning; when no plane at all gets data the run fails.
//
// Ends with sigProcessDone(result, cube): 0; -1 (a logged failure); -3 with a null cube for an
// output type outside 0 to 3, with an empty cube for a source of no known type; -1000 when
// aborted. After a failure the cube holds the planes appended so far, without metadata.
class KcProcCubeRectify : public KcProcessor
{
    Q_OBJECT

public:
    KcProcCubeRectify(KcCubeCPtr sourceCube, int outputType);
    ~KcProcCubeRectify() override;

    // Selects rectify<Src, Dst> by the source's pixel type; -3 for a type outside 0 to 3.
    template <typename Dst>
    KError dispatchRectify(const KcCube* source, KcCubeT<Dst>* destination);

    // The whole resampling for one pair of pixel types; destination must be empty.
    template <typename Src, typename Dst>
    KError rectify(const KcCubeT<Src>* source, KcCubeT<Dst>* destination);

    // The output wavelengths (ascending) and, for each, the identifier of the grating whose
    // range holds it (empty when none does): 0, or -1 (logged).
    template <typename T>
    static KError getOutputWavelengths(const KcCubeT<T>* source, QVector<double>& wavelengths,
                                       QVector<QString>& gratings);

    // One plane's wavelength map, row-major, with its result code: the task run on the pool.
    template <typename Src, typename Dst>
    static QPair<int, QVector<double>> wavelengthMapTask(const KcCubeT<Src>* source, int plane);
    // The map by the grating's "Type": transmission or reflexion; -1 (logged) for another.
    template <typename Src>
    static KError computeWavelengthMap(const KcCubeT<Src>* source, int plane, QVector<double>* map);
    template <typename Src>
    static KError transmissionWavelengthMap(const KcCubeT<Src>* source, int plane, QVector<double>* map);
    template <typename Src>
    static KError reflexionWavelengthMap(const KcCubeT<Src>* source, int plane, QVector<double>* map);

    // Output planes are appended as soon as no pixel can still change them; those still open
    // may take at most this many bytes at once (4 GiB unless set), else the run fails with -1.
    static void setOutputMemoryLimit(qint64 bytes);
    static qint64 outputMemoryLimit();

protected:
    void process() override;
    // The planes the run makes: the output wavelengths a grating's planes reach (from the
    // lowest wavelength its first plane receives to the highest its last plane receives), read
    // from the metadata before the run; not every wavelength the gratings hold.
    qint64 resultBytes() const override;
    // Beside the result: two wavelength maps of doubles and a table of the next output
    // wavelength (an int) of every pixel, and the planes' records.
    qint64 workingBytes() const override;
    // The pixels of the result's largest plane, for the window that shows it.
    qint64 resultPlanePixels() const override;

private:
    // What the run will make, read once from the metadata: planes -1 when it cannot tell (the
    // run fails before it makes anything), the pixels of a plane, and whether a grating serves
    // any output wavelength (the run then makes maps).
    struct Plan
    {
        qint64 planes = -1;
        qint64 pixels = 0;
        bool maps = false;
    };
    Plan plan() const;

    KcCubeCPtr sourceCube;
    int outputType;
    mutable QMutex planMutex;
    mutable bool planned = false;
    mutable Plan plannedRun;
};

#endif // KCPROCCUBERECTIFY_H
