#ifndef KDATATYPES_H
#define KDATATYPES_H

// Small shared types of the data model: pixel type and window kind codes, the camera
// pixel, and the shared pointers by which data objects travel between threads.
// Light on purpose: the data classes are only forward-declared here.

#include <QSharedPointer>
#include <QVector>
#include <QtGlobal>

// Pixel type code of cubes and images: 0 unsigned 16-bit, 1 signed 32-bit,
// 2 32-bit float, 3 64-bit float, 4 not set.
typedef int t_DataType;

namespace KDataType {
constexpr t_DataType UInt16 = 0;
constexpr t_DataType Int32 = 1;
constexpr t_DataType Float32 = 2;
constexpr t_DataType Float64 = 3;
constexpr t_DataType NotSet = 4;
}

// Kind of a data window: 0 image, 1 cube, 2 camera, 3 graph.
typedef int t_ObjectType;

namespace KObjectType {
constexpr t_ObjectType Image = 0;
constexpr t_ObjectType Cube = 1;
constexpr t_ObjectType Camera = 2;
constexpr t_ObjectType Graph = 3;
}

// Execution state of acquisitions, processing commands and sequencer nodes: 0 invalid,
// 1 ready, 2 running, 3 done, 4 error during execution, 5 node error, 6 aborted by the user.
typedef int t_ExecState;

namespace KExecState {
constexpr t_ExecState Invalid = 0;
constexpr t_ExecState Ready = 1;
constexpr t_ExecState Running = 2;
constexpr t_ExecState Done = 3;
constexpr t_ExecState Error = 4;
constexpr t_ExecState NodeError = 5;
constexpr t_ExecState Aborted = 6;
}

// One camera pixel (unsigned 16-bit); frames are QVector<KCamData>, row by row.
typedef quint16 KCamData;

class KcData;
class KcImage;
class KcCube;
class KcSpectrum;

// Finished data is handed on as a shared pointer to constant data; the non-const
// pointers are for results still being built or edited.
typedef QSharedPointer<const KcData> KcDataCPtr;
typedef QSharedPointer<KcData> KcDataPtr;
typedef QSharedPointer<const KcImage> KcImageCPtr;
typedef QSharedPointer<KcImage> KcImagePtr;
typedef QSharedPointer<const KcCube> KcCubeCPtr;
typedef QSharedPointer<KcCube> KcCubePtr;
typedef QSharedPointer<const KcSpectrum> KcSpectrumCPtr;
typedef QSharedPointer<KcSpectrum> KcSpectrumPtr;

// Qt's meta-type declaration of a shared pointer needs the complete class, so each
// pointer is declared (Q_DECLARE_METATYPE) in its class's own header: include
// data/KcCube.h (not only this file) where a KcCubeCPtr goes through a signal.

#endif // KDATATYPES_H
