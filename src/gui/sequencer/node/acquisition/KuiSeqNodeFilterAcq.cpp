/*
 * Holds what nodes that step a filter through wavelengths share: the start, stop and step entries,
 * their checks in the edit dialog, and the reading of a run's plan. addRangeProperties adds the
 * entries, and readPlan turns them into a list of wavelengths, together with one more number whose
 * entry the caller names. Only editChecks asks the filter for its range; readPlan works from the
 * entries alone.
 */
#include "KuiSeqNodeFilterAcq.h"

#include "KuiSeqFilterRange.h"
#include "KuiSeqWavelengthPlan.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"

namespace {
const QString filterAcqProxyTag = QStringLiteral("Proxy");
const QString filterAcqStartTag = QStringLiteral("Start");
const QString filterAcqStopTag = QStringLiteral("Stop");
const QString filterAcqStepTag = QStringLiteral("Step");
}

KuiSeqNodeFilterAcq::KuiSeqNodeFilterAcq(IKuiSequencer* sequencer, t_NodeType type, const QString& suffix)
    : KuiSeqNodeSpectralAcq(sequencer, type)
    , m_suffix(suffix)
{
}

void KuiSeqNodeFilterAcq::addRangeProperties(IKuiSequencer* sequencer)
{
    const QString nm = QStringLiteral("nm");
    addNumberProperty(sequencer, filterAcqStartTag, QStringLiteral("Start"), nm, QStringLiteral("500.0"));
    addNumberProperty(sequencer, filterAcqStopTag, QStringLiteral("Stop"), nm, QStringLiteral("800.0"));
    addNumberProperty(sequencer, filterAcqStepTag, QStringLiteral("Step"), nm, QStringLiteral("10.0"));
}

void KuiSeqNodeFilterAcq::addNumberProperty(IKuiSequencer* sequencer, const QString& tag, const QString& name,
                                            const QString& unit, const QString& initial)
{
    addProperty(t_NodeProperty(tag, name, unit, true, new KuiSeqEntryNum(sequencer, initial)));
}

void KuiSeqNodeFilterAcq::updateDescription()
{
    // Without a proxy entry the description stays as it was.
    if (const KuiSeqEntry* proxy = getPropertyEntry(filterAcqProxyTag))
        setDescription(proxy->getValue().toString() + m_suffix);
}

QMap<QString, KuiSeqNode::t_EditCheck> KuiSeqNodeFilterAcq::editChecks() const
{
    const QSharedPointer<IKcProxyFilter> filter = rangeFilter();
    KuiSeqFilterRange::t_range range;
    // No filter, or one that cannot tell its range, gives an empty map: there is nothing to hold a
    // start or stop against.
    if (!filter || !KuiSeqFilterRange::currentRange(*filter, range))
        return QMap<QString, t_EditCheck>();
    return KuiSeqFilterRange::startStopChecks(range, QStringLiteral("nm"));
}

bool KuiSeqNodeFilterAcq::hasRangeEntries() const
{
    for (const QString& tag : {filterAcqStartTag, filterAcqStopTag, filterAcqStepTag}) {
        // Null for a missing entry as well as for one that is not numeric.
        if (dynamic_cast<const KuiSeqEntryNum*>(getPropertyEntry(tag)) == nullptr)
            return false;
    }
    return true;
}

bool KuiSeqNodeFilterAcq::readPlan(bool scan, const QString& tag, const QString& what, QList<double>& wavelengths,
                                   double& value, QString& message) const
{
    double start = 0.0;
    double stop = 0.0;
    double step = 0.0;
    // Reading stops at the first entry that fails, so a later one cannot overwrite its message.
    if (!readNumber(filterAcqStartTag, QStringLiteral("start wavelength"), true, start, message)
        || !readNumber(filterAcqStopTag, QStringLiteral("stop wavelength"), true, stop, message)
        || !readNumber(filterAcqStepTag, QStringLiteral("step"), false, step, message)
        || !readNumber(tag, what, false, value, message))
        return false;
    const KError planned = scan ? KuiSeqWavelengthPlan::scanPoints(start, stop, step, wavelengths, &message)
                                : KuiSeqWavelengthPlan::powerMeterPoints(start, stop, step, wavelengths, &message);
    if (planned != 0)
        return false;
    // Zero is accepted. The message quotes the entry's text, not the number, so a reference shows
    // as it was entered. wavelengths may be filled by now, so callers must go by the result.
    if (value < 0.0) {
        message = QStringLiteral("Invalid %1 '%2': a negative value").arg(what, getPropertyEntry(tag)->getInputText());
        return false;
    }
    return true;
}
