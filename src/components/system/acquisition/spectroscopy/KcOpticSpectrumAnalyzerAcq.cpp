/*
 * Runs one analyser trace through the base class's run sequence and turns it into a spectrum with
 * plot metadata. slotStart() claims the run, acquires, has the base prepare the spectrum, then
 * sets the points before the metadata. Once beginRun() has accepted the run, each path out of
 * slotStart() goes through finish(), with fail() first when there is an error to report.
 */
#include "KcOpticSpectrumAnalyzerAcq.h"

#include "system/acquisition/KcAcqFilterInfo.h"
#include "system/filter/KcProxyFilter.h"
#include "system/spectroscopy/KcProxyOpticSpectrumAnalyzer.h"
#include "data/KcSpectrum.h"
#include "util/KLog.h"

#include <QPointF>

struct KcOpticSpectrumAnalyzerAcq::Private
{
    QSharedPointer<KcProxyOpticSpectrumAnalyzer> analyzer;
};

KcOpticSpectrumAnalyzerAcq::KcOpticSpectrumAnalyzerAcq(QSharedPointer<KcProxyOpticSpectrumAnalyzer> analyzer)
    : KcSystemAcq(analyzer)
    , d(new Private)
{
    // The base initialiser has already taken its copy of the pointer, so the parameter can be
    // moved from here.
    d->analyzer = std::move(analyzer);
}

KcOpticSpectrumAnalyzerAcq::~KcOpticSpectrumAnalyzerAcq()
{
    // Must happen in this destructor: a run still in progress uses d, which is destroyed before
    // the base destructor starts.
    stopAndWait();
}

void KcOpticSpectrumAnalyzerAcq::fillSpectrumInfo()
{
    QSharedPointer<KcData> result = data();
    if (!result || !d->analyzer)
        return;
    QMap<QString, QVariant> info = result->getInfoMap();
    info.insert(QStringLiteral("Plot/XAxis/Name"), QStringLiteral("wavelenght"));
    info.insert(QStringLiteral("Plot/XAxis/Unit"), QStringLiteral("nm"));
    info.insert(QStringLiteral("Plot/YAxis/Name"), QStringLiteral("Puissance"));
    QString scale;
    // A failed read leaves the scale empty, which ends up as "dbm" below, like every scale other
    // than "Linear".
    if (d->analyzer->getLevelScale(scale) != 0)
        scale.clear();
    info.insert(QStringLiteral("Plot/YAxis/Unit"),
                scale == QLatin1String("Linear") ? QStringLiteral("uW") : QStringLiteral("dbm"));
    d->analyzer->updateContextInfo(info);
    if (QSharedPointer<KcProxyFilter> filter = KcAcqFilterInfo::findFilter<KcProxyFilter>(d->analyzer->componentId())) {
        KcAcqFilterInfo::fillPlaneInfo(*filter, info);
        filter->updateContextInfo(info);
    }
    // info is a copy, so nothing inserted above reaches the result until this call.
    result->setInfoMap(info);
}

void KcOpticSpectrumAnalyzerAcq::slotStart()
{
    if (!beginRun(d->analyzer ? d->analyzer->componentId() : KcComponentId()))
        return;
    if (!d->analyzer) {
        fail(QStringLiteral("System not defined."));
        finish();
        return;
    }
    QList<QPointF> trace;
    const int acquired = d->analyzer->acquire(trace);
    // The trace cannot be cut short; an abort asked for during it still drops the trace.
    if (checkAbort()) {
        finish();
        return;
    }
    // Tested after the abort, so a trace that fails while an abort is pending is not reported as a
    // failure.
    if (acquired != 0) {
        fail(QStringLiteral("OSA error : data aquisition failed."));
        finish();
        return;
    }
    prepareSpectrum();
    // The cast gives null both for a missing result and for one that is not a KcSpectrum.
    QSharedPointer<KcSpectrum> spectrum = data().dynamicCast<KcSpectrum>();
    if (!spectrum) {
        KLOG_FAILURE(QStringLiteral("KcImagerAcq error: Caller tried to access NULL spectrum"));
        fail(QStringLiteral("OSA error : caller tried to set data to uninitialize spectrum."));
        finish();
        return;
    }
    spectrum->setPoints(trace.toVector());
    // The metadata again, as it is at the end of the trace.
    addSystemInfo();
    fillSpectrumInfo();
    finish();
}
