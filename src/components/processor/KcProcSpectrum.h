#ifndef KCPROCSPECTRUM_H
#define KCPROCSPECTRUM_H

#include "data/KDataTypes.h"
#include "util/KError.h"

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QVector>

template <typename T>
class KcImageT;

// Axes, spectra and profiles. Every function fills an axis record or a KcSpectrum owned by
// the caller and returns a result code; on failure the output is left untouched.
//
// Axes are described in metadata under an axis key ("Camera/XAxis", "Camera/YAxis",
// "Cube/ZAxis", "Plot/XAxis", "Plot/YAxis") with the sub-keys "/Name", "/Key", "/Unit",
// "/Coefs" (polynomial, ascending), "/Values" (table [column][row]) and "/Decimals";
// alternative descriptions live under axis key + "/" + i (0, 1, 2 ... without gaps).

// "Name (Unit)", the name alone without a unit, "Index" without a name.
QString makeAxisLabel(const KcData* data, const QString& axisKey);

// The current description of an axis, with its defaults; always 0.
int getAxisInfoByKey(const KcData* data, const QString& axisKey, QString* name, QString* key, QString* unit,
                     QVector<double>* coefficients, QVector<QVector<double>>* values);

// The current or an alternative description chosen by name: 0, or -6 (logged) when none
// has that name ("X-Position" / "Y-Position" always name the pixel axis of X / Y).
int getAxisInfoByName(const KcData* data, const QString& axisKey, const QString& axisName, QString* key,
                      QString* unit, QVector<double>* coefficients, QVector<QVector<double>>* values);

// Converts the x of every point from a pixel index along "Camera/XAxis" or "Camera/YAxis"
// into the value of the axis named axisName; (x, y) is the pixel the points belong to (used
// by value tables only). 0 or -6.
int indexToAxis(const KcData* data, const QString& axisKey, const QString& axisName, double x, double y,
                QList<QPointF>* points);

// Spectrum of pixel (x, y) across the planes, abscissae along "Cube/ZAxis".
KError getSpectrum(const KcCube* cube, int x, int y, KcSpectrum* out);
// Mean spectrum of a selection (one pool task per plane); every position must lie in the plane.
KError makeSpectrum(const KcCube* cube, const QVector<QPoint>& selection, KcSpectrum* out);
// Mean of the pixels at the given indices (of the whole plane when there are as many
// indices as pixels); 0 without indices.
template <typename T>
double computeSelectionMean(QVector<T> pixels, QVector<int> indices);

// Row (X) or column (Y) through (x, y) on one plane.
KError makeXProfil(const KcCube* cube, int imageIndex, int x, int y, KcSpectrum* out);
KError makeYProfil(const KcCube* cube, int imageIndex, int x, int y, KcSpectrum* out);

// Column-wise (X) or row-wise (Y) mean of a selection on one image; positions outside the
// image are skipped.
KError makeXSelectionProfil(const KcImage* image, const QVector<QPoint>& selection, KcSpectrum* out);
KError makeYSelectionProfil(const KcImage* image, const QVector<QPoint>& selection, KcSpectrum* out);
KError makeXSelectionProfilByAxisName(const KcImage* image, const QString& axisName,
                                      const QVector<QPoint>& selection, KcSpectrum* out);
KError makeCubeXSelectionProfil(const KcCube* cube, int imageIndex, const QVector<QPoint>& selection,
                                KcSpectrum* out);
KError makeCubeYSelectionProfil(const KcCube* cube, int imageIndex, const QVector<QPoint>& selection,
                                KcSpectrum* out);
KError makeCubeXSelectionProfilByAxisName(const KcCube* cube, int imageIndex, const QString& axisName,
                                          const QVector<QPoint>& selection, KcSpectrum* out);

// Mean position of a selection into centre[0] (x) and centre[1] (y): 0, or -8 when empty.
KError getSelectionCenter(const QVector<QPoint>& selection, double* centre);
template <typename T>
QList<QPointF> computeXSelectionProfil(const KcImageT<T>* image, const QVector<QPoint>& selection);
template <typename T>
QList<QPointF> computeYSelectionProfil(const KcImageT<T>* image, const QVector<QPoint>& selection);

extern template double computeSelectionMean<quint16>(QVector<quint16>, QVector<int>);
extern template double computeSelectionMean<qint32>(QVector<qint32>, QVector<int>);
extern template double computeSelectionMean<float>(QVector<float>, QVector<int>);
extern template double computeSelectionMean<double>(QVector<double>, QVector<int>);
extern template QList<QPointF> computeXSelectionProfil<quint16>(const KcImageT<quint16>*, const QVector<QPoint>&);
extern template QList<QPointF> computeXSelectionProfil<qint32>(const KcImageT<qint32>*, const QVector<QPoint>&);
extern template QList<QPointF> computeXSelectionProfil<float>(const KcImageT<float>*, const QVector<QPoint>&);
extern template QList<QPointF> computeXSelectionProfil<double>(const KcImageT<double>*, const QVector<QPoint>&);
extern template QList<QPointF> computeYSelectionProfil<quint16>(const KcImageT<quint16>*, const QVector<QPoint>&);
extern template QList<QPointF> computeYSelectionProfil<qint32>(const KcImageT<qint32>*, const QVector<QPoint>&);
extern template QList<QPointF> computeYSelectionProfil<float>(const KcImageT<float>*, const QVector<QPoint>&);
extern template QList<QPointF> computeYSelectionProfil<double>(const KcImageT<double>*, const QVector<QPoint>&);

#endif // KCPROCSPECTRUM_H
