#ifndef KCIMAGERACQFOCUS_H
#define KCIMAGERACQFOCUS_H

#include "KcImagerAcq.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class KcProxyZStage;
class KcSpectrum;

// Finds the best focus of an imager: a focus stage steps through a row of positions centred
// on where it stands, one image is taken at each, the sharpness of each image (the focus
// measure of its pseudo-normalised copy) makes a focus curve, and a Gaussian fitted to the
// curve gives the best focus. The stage is then sent there, the wavelength and best focus are
// appended to a results file, and the curve (a spectrum) and the image stack (a cube, one
// plane per position) are handed over.
//
// The stage is the Z stage of the imager's system or, for an achromatic filter, the stage
// that filter drives. A run without a fit (or failed, or aborted) puts the stage back where it
// stood. A failed or aborted run hands over what it took, marked "Cube/AcqStatus".
class KcImagerAcqFocus : public KcImagerAcq
{
    Q_OBJECT
public:
    KcImagerAcqFocus(QSharedPointer<KcProxyImager> imager, int count, double step);
    // For a stage found by the caller (null: none).
    KcImagerAcqFocus(QSharedPointer<KcProxyImager> imager, QSharedPointer<KcProxyZStage> stage, int count,
                     double step);
    ~KcImagerAcqFocus() override;

    // Name of the curve and first part of the cube's name.
    void setSpectrumName(const QString& name) { m_spectrumName = name; }
    QString spectrumName() const { return m_spectrumName; }
    // The results file: empty selects defaultResultFile(); a folder (ending in a separator or
    // not ending in ".csv") gets "autofocus.csv" in it; a ".csv" path is the file. A relative
    // path lies in the default folder and cannot leave it.
    void setResultFile(const QString& path);
    QString resultFile() const { return m_resultFile; }
    static QString defaultResultFile();
    // The file a results-file entry names, as setResultFile takes it.
    static QString resolveResultFile(const QString& path);

    QSharedPointer<KcProxyZStage> zStage() const { return m_stage; }
    QList<double> positions() const { return m_positions; }
    // Positions count x step centred on start, in rising order of index.
    static QList<double> focusPositions(double start, int count, double step);
    // The side of the Gaussian kernel for an image of that size: 2 floor(min / 20) + 1.
    static int kernelSize(const QSize& size);
    // Shortest side of an image that can be measured (a kernel of 3 at least).
    static constexpr int kMinimumImageSide = 20;
    // Most focus positions a run takes.
    static constexpr int kMaxPositions = 10000;
    // The focus measure of a 16-bit image: 0 and the value, or a negative code (an image
    // too small, or a smoothing failure).
    static int focusMeasure(const QVector<KCamData>& frame, const QSize& size, double& value);

    void fillCubeInfo() override;

signals:
    void sigNewSpectrum(KcSpectrumCPtr spectrum);

public slots:
    void slotStart() override;
    void slotImage(KError error, QVector<KCamData> frame, QSize size) override;

protected:
    void nextStep() override;
    void endRun() override;
    void restoreSettings() override;

private:
    // Moves the stage and waits for it, pausing, testing the abort flag and giving up at a
    // deadline: 0, KErr::Aborted or a failure code.
    int moveStage(double position);
    void fillCurveInfo(KcSpectrum& curve);
    void appendResult(double wavelength, double centre);
    QString positionText() const;
    // What a run holds beside its planes: its curve and the working memory of one image's
    // focus measure.
    qint64 measureBytes() const;

    QSharedPointer<KcProxyZStage> m_stage;
    QString m_spectrumName;
    QString m_resultFile;
    double m_focusStep = 0.0;
    int m_count = 0;
    QList<double> m_positions;
    QSharedPointer<KcSpectrum> m_curve;
    double m_startPosition = 0.0;
    bool m_hasStartPosition = false;
    bool m_hasFit = false;
    double m_fitCentre = 0.0;
    bool m_ended = false;
    bool m_hasCube = false;
};

#endif // KCIMAGERACQFOCUS_H
