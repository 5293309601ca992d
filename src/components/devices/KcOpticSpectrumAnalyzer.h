#ifndef KCOPTICSPECTRUMANALYZER_H
#define KCOPTICSPECTRUMANALYZER_H

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <memory>

class KdOpticSpectrumAnalyzer;

// An optical spectrum analyser as the proxies use it: it keeps the last accepted value
// of every setting, offers the settings' texts, and measures a trace as points.
// Driver results reach the caller as 0; -2 a value refused; -3 mismatched trace
// lists; -1 any other failure.
class KcOpticSpectrumAnalyzer
{
public:
    // Takes ownership of the driver.
    explicit KcOpticSpectrumAnalyzer(KdOpticSpectrumAnalyzer* driver);
    ~KcOpticSpectrumAnalyzer();
    KcOpticSpectrumAnalyzer(const KcOpticSpectrumAnalyzer&) = delete;
    KcOpticSpectrumAnalyzer& operator=(const KcOpticSpectrumAnalyzer&) = delete;

    int open();

    int getCenterWavelength(double& nm) const;
    int getSpan(double& nm) const;
    int getSampling(int& count) const;
    int getAveraging(int& count) const;
    int getLevelScale(QString& text) const;
    int getResolution(QString& text) const;
    int getSensitivity(QString& text) const;

    int setCenterWavelength(double nm);
    int setSpan(double nm);
    int setSampling(int count);
    int setAveraging(int count);
    int setLevelScale(const QString& text);
    int setResolution(const QString& text);
    int setSensitivity(const QString& text);

    int getCenterWavelengthMin(double& nm);
    int getCenterWavelengthMax(double& nm);
    int getSpanMin(double& nm);
    int getSpanMax(double& nm);
    int getSamplingMin(int& count);
    int getSamplingMax(int& count);
    int getAveragingMin(int& count);
    int getAveragingMax(int& count);

    // One measurement appended to points (x wavelength, y level); -1, points
    // untouched and the failure logged, when it fails.
    int acquire(QList<QPointF>& points);

    static QStringList levelScaleNames();
    static QStringList resolutionNames();
    static QStringList sensitivityNames();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // KCOPTICSPECTRUMANALYZER_H
