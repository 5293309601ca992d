#ifndef KCCAMERAACQSUPPORT_H
#define KCCAMERAACQSUPPORT_H

#include "data/KDataTypes.h"
#include "util/KError.h"

#include <QMap>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>

class KcData;
class QObject;
namespace KPixelBuffer {
class KeptBlockReservation;
}
namespace KMemoryBudget {
class Admission;
}
class KcProxyCamera;
template <typename T>
class KcCubeT;

// What the camera recordings share: the cube's camera keys and the storing of a frame.
class KcCameraAcqSupport
{
public:
    // The cube's keys that begin with "Camera" replaced by the camera's current context.
    static void replaceCameraKeys(KcProxyCamera& camera, QMap<QString, QVariant>& info);
    // The result as a 16-bit cube; null (logged as the camera recordings' caller error) when
    // there is none.
    static QSharedPointer<KcCubeT<quint16>> typedCube(const QSharedPointer<KcData>& data);
    // Waits until the camera is idle again (it may still be closing the previous shot when
    // that shot's image has come): queries it, pausing pollMs between queries on the instrument
    // clock and yielding the processor, until it is idle (0), aborted is true (KErr::Aborted), a
    // query fails (-1) or it stays busy past kIdleTimeoutMs both on the instrument clock and in
    // real time (-2), so that a virtual clock alone cannot cut the wait short.
    static KError waitIdle(KcProxyCamera& camera, const std::function<bool()>& aborted, int pollMs = 1);
    static constexpr int kIdleTimeoutMs = 30000;
    // The wait above for a run: true when idle; otherwise the run has been marked aborted
    // (checkAbort) or failed with the wait's message (fail). A failed camera query is told with
    // stateFailure, or "Cannot get camera state" when it is empty.
    static bool waitIdleForRun(KcProxyCamera& camera, const std::function<bool()>& aborted,
                               const std::function<bool()>& checkAbort,
                               const std::function<void(const QString&)>& fail, int pollMs = 1,
                               const QString& stateFailure = QString());
    // The end of a camera run: the camera stopped ("Camera error: cannot stop video mode."
    // through fail when it refuses) and its frames no longer reach the receiver.
    static void stopCamera(KcProxyCamera* camera, QObject* receiver, const std::function<void(const QString&)>& fail);
    static constexpr int kIdleRealMinimumMs = 2000;
    // The size of the camera's frames as it is set now (its region over its binning); false,
    // size untouched, when the camera does not tell or the size holds no pixel or more than an
    // int counts.
    static bool frameSize(KcProxyCamera& camera, QSize& size);
    // Bytes of one such frame; -1 when the camera does not tell.
    static qint64 frameBytes(KcProxyCamera& camera);
    // The frames the camera's frame path holds besides those a run keeps: its slots and spares,
    // each a plane of its own, made before the first frame.
    static int framesInFlight();
    // Makes the memory of every plane of a cube of `frames` frames of the camera's current
    // size before a run starts, whatever the cube's size (KPixelBuffer::reservePlanes: kept
    // pixel blocks whose pages are in memory, made on several threads), with room for the
    // frames the camera's frame path holds besides: the frames then stream into memory made
    // beforehand instead of taking fresh pages in the camera's thread, which at the camera's
    // rate would lose frames. hold receives the run's hold on those blocks, to be released when
    // the run ends. What the run holds is checked first (KcSystemAcq::memoryRefusal): the
    // cube's planes, each plane's record (KcProcessor::kPlaneRecordBytes), the frames in
    // flight and workingBytes, what the run holds beside them (a spectra cube made from the
    // planes, an image's measure); a run beyond the memory available is refused: nothing is
    // made and the refusal, naming both sizes and what to do, is returned.
    // Otherwise an empty text; also when the camera does not give its region and binning
    // (nothing is made) or when stop() became true while the planes were made.
    // A run that fits enters admission with what it holds (KcSystemAcq::memoryRefusal), lowered
    // at once by the planes made here ahead or, where none are made, by the frames in flight,
    // which the camera makes as it starts.
    static QString reserveFrames(KcProxyCamera& camera, int frames, KPixelBuffer::KeptBlockReservation& hold,
                                 KMemoryBudget::Admission& admission, const std::function<bool()>& stop = {},
                                 qint64 workingBytes = 0);
    // The reservation above for a run that keeps `frames` frames as its cube's planes, made
    // with aborted as its stop: true when the run goes on; otherwise the run has been failed
    // with the refusal (fail) or marked aborted (checkAbort), and the caller ends it (releasing
    // hold).
    static bool reserveFramesForRun(KcProxyCamera& camera, int frames, KPixelBuffer::KeptBlockReservation& hold,
                                    KMemoryBudget::Admission& admission, const std::function<bool()>& aborted,
                                    const std::function<bool()>& checkAbort,
                                    const std::function<void(const QString&)>& fail, qint64 workingBytes = 0);
    // The start's check for a camera run that keeps none of its frames (it reduces each to a
    // spectrum): the camera's frames in flight and workingBytes, refused as above with needs
    // as the refusal's subject. An empty text when they fit or the camera does not tell; then
    // admission holds the working memory (the frames are taken as the camera starts).
    static QString admitFramesInFlight(KcProxyCamera& camera, qint64 workingBytes, const QString& needs,
                                       KMemoryBudget::Admission& admission);

    // A frame that a recording takes: a camera error fails the run ("Camera error: cannot
    // retreive image"; a frame the memory could not hold, from the camera or in the cube, with
    // outOfMemoryMessage), an abort (checkAbort) ends it, a missing cube ("Data cube is not
    // initialized") or a frame the cube refuses ("Cannot add image in the data cube") fails it;
    // otherwise the frame is the cube's next plane. True when stored.
    static bool takeFrame(const QSharedPointer<KcCubeT<quint16>>& cube, KError code, const QVector<KCamData>& frame,
                          const QSize& size, const QMap<QString, QVariant>& info,
                          const std::function<bool()>& checkAbort,
                          const std::function<void(const QString&)>& fail);
    // Appends the frame as a plane with a copy of info and "Timestamp" = now. The frame must
    // hold exactly width x height pixels of the cube's plane size (any size for the first
    // plane); -1 otherwise or when the cube refuses it, KErr::OutOfMemory when the memory could
    // not hold the plane.
    static KError appendFrame(KcCubeT<quint16>& cube, const QVector<KCamData>& frame, const QSize& size,
                              QMap<QString, QVariant> info);
    // Why a run that streams frames ends when the memory cannot hold its frame-th frame (from
    // 1), logged: "Not enough memory for the acquisition: no memory was left for frame 1701.",
    // then what to do (KSystemMemory::whatToDoText).
    static QString outOfMemoryMessage(int frame);
    // Why a run ends on a frame whose code is not 0: the memory's refusal above when the frame
    // path could not hold its frame-th frame (KErr::OutOfMemory), else cameraError, the
    // kind's own text for a camera that failed.
    static QString frameFailure(KError code, int frame, const QString& cameraError);
};

#endif // KCCAMERAACQSUPPORT_H
