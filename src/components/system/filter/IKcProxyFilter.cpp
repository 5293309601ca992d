/*
 * Holds the process-wide automatic mode name behind a mutex and gathers per-filter data through
 * the IKcProxyFilter interface. The list helpers return an empty list for a null filter.
 */
#include "IKcProxyFilter.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
// Function-local statics are built on first use, so the name and its mutex are ready even for
// callers running during static initialisation.
QMutex& automaticNameMutex()
{
    static QMutex mutex;
    return mutex;
}
QString& automaticNameStore()
{
    static QString name = QStringLiteral("Automatic");
    return name;
}
} // namespace

QString automaticModeName()
{
    QMutexLocker lock(&automaticNameMutex());
    // The returned copy is made before the lock is released.
    return automaticNameStore();
}

void setAutomaticModeName(const QString& name)
{
    QMutexLocker lock(&automaticNameMutex());
    automaticNameStore() = name;
}

QStringList tunableFilterList(QSharedPointer<IKcProxyFilter> filter)
{
    QStringList names;
    if (!filter)
        return names;
    for (const QString& name : filter->physicalFilterList()) {
        if (filter->isTunable(name))
            names << name;
    }
    return names;
}

QList<QPair<QString, KcFilterCalibration>> currentCalibrations(QSharedPointer<IKcProxyFilter> filter)
{
    QList<QPair<QString, KcFilterCalibration>> calibrations;
    if (!filter)
        return calibrations;
    for (const QString& name : filter->physicalFilterList()) {
        KcFilterCalibration calibration;
        // Filters whose query returns non-zero are left out, so the result can be shorter than the
        // physical filter list.
        if (filter->getCalibration(name, calibration) == 0)
            calibrations.append(qMakePair(name, calibration));
    }
    return calibrations;
}

QString filterCalibrationSummary(QSharedPointer<IKcProxyFilter> filter, QString name)
{
    // These defaults appear in the text when the filter is null.
    IKcProxyFilter::Range range(0.0, 0.0);
    double fwhm = 0.0;
    KcFilterCalibration calibration;
    if (filter) {
        filter->getRange(name, range);
        filter->getFwhm(name, fwhm);
        filter->getCalibration(name, calibration);
    }
    // The multi-argument arg() substitutes in one pass, so a "%1" inside the user name stays
    // literal. The quoted h prints as a letter, as in 14h30.
    return QStringLiteral("[ %1 : %2 ] < %3 > %4 %5")
        .arg(QString::number(range.first, 'g', 6), QString::number(range.second, 'g', 6),
             QString::number(fwhm, 'f', 1), calibration.user,
             calibration.dateTime.toString(QStringLiteral("dd/MM/yyyy hh'h'mm")));
}
