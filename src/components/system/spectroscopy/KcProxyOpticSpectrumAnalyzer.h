#ifndef KCPROXYOPTICSPECTRUMANALYZER_H
#define KCPROXYOPTICSPECTRUMANALYZER_H

#include "system/proxy/KcProxy.h"

#include <QPointF>
#include <QSharedPointer>
#include <QWeakPointer>

class KcOpticSpectrumAnalyzer;

// The proxy of an optical spectrum analyser: its seven settings as operations ("Wavelenght",
// "Span", "Level Scale", "Resolution", "Sampling Pts.", "Sensitivity", "Avg. Time") with ranges
// and "OpticSpectrumAnalyzer/..." context keys, an "Acquisition" menu entry, and typed calls for
// the analyser acquisition. Results: 0; -1 device failure or refused value; -2 the analyser is
// gone ("Error: Missing OSA resource") or a value that is no number or no choice; -101 an
// operation name it does not have. A state signal carries the value the analyser keeps after
// the change, and comes only when the change was accepted.
class KcProxyOpticSpectrumAnalyzer : public KcProxy
{
    Q_OBJECT
public:
    KcProxyOpticSpectrumAnalyzer(const KcComponentId& id, QSharedPointer<KcOpticSpectrumAnalyzer> analyzer);
    ~KcProxyOpticSpectrumAnalyzer() override;

    int init() override;
    void release() override;
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;
    int getValue(const QString& operation, QVariant& value) override;
    int isAvailable(const QString& operation, bool& available) override;
    int getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals) override;
    int getIntRange(const QString& operation, QPair<int, int>& range) override;

    virtual int acquire(QList<QPointF>& points);
    virtual int getCenterWavelength(double& nm);
    virtual int setCenterWavelength(double nm);
    virtual int getCenterWavelengthMin(double& nm);
    virtual int getCenterWavelengthMax(double& nm);
    virtual int getSpan(double& nm);
    virtual int setSpan(double nm);
    virtual int getSpanMin(double& nm);
    virtual int getSpanMax(double& nm);
    virtual int getLevelScale(QString& text);
    virtual int setLevelScale(const QString& text);
    virtual QStringList levelScaleNames();
    virtual int getResolution(QString& text);
    virtual int setResolution(const QString& text);
    virtual QStringList resolutionNames();
    virtual int getSampling(int& count);
    virtual int setSampling(int count);
    virtual int getSamplingMin(int& count);
    virtual int getSamplingMax(int& count);
    virtual int getSensitivity(QString& text);
    virtual int setSensitivity(const QString& text);
    virtual QStringList sensitivityNames();
    virtual int getAveraging(int& count);
    virtual int setAveraging(int count);
    virtual int getAveragingMin(int& count);
    virtual int getAveragingMax(int& count);

public slots:
    void slotSetupAcquisition();

private:
    QSharedPointer<KcOpticSpectrumAnalyzer> deviceOrLog() const;
    // The index of the name in the operation table, -1 for none.
    static int operationIndex(const QString& name);
    // The current value of the table's operation k; the device's code.
    static int readSetting(KcOpticSpectrumAnalyzer& device, int k, QVariant& value);
    template <class F>
    int forward(F call);

    QWeakPointer<KcOpticSpectrumAnalyzer> m_analyzer;
};

#endif // KCPROXYOPTICSPECTRUMANALYZER_H
