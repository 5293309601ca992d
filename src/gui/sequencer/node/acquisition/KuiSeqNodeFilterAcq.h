#ifndef KUISEQNODEFILTERACQ_H
#define KUISEQNODEFILTERACQ_H

#include "KuiSeqNodeSpectralAcq.h"

#include <QList>
#include <QSharedPointer>

class IKcProxyFilter;

// What the two tunable-filter nodes share: a wavelength range ("Start", "Stop", "Step" in
// nanometres) turned into the list of wavelengths the filter steps through, and a
// description made of the component's name and the kind's suffix. A range that gives no list
// (a step that is 0 or no number, too many points) ends the run with state 4 before an
// acquisition is made. While the filter is connected, the edit dialog marks a "Start" or a
// "Stop" it cannot reach, with its range in the mark's tool tip.
class KuiSeqNodeFilterAcq : public KuiSeqNodeSpectralAcq
{
    Q_OBJECT
public:
    void updateDescription() override;

protected:
    KuiSeqNodeFilterAcq(IKuiSequencer* sequencer, t_NodeType type, const QString& suffix);
    KuiSeqNodeFilterAcq(const KuiSeqNodeFilterAcq& other) = default;

    // "Start" 500, "Stop" 800 and "Step" 10 nm.
    void addRangeProperties(IKuiSequencer* sequencer);
    // A visible number of the kind, with its unit.
    void addNumberProperty(IKuiSequencer* sequencer, const QString& tag, const QString& name, const QString& unit,
                           const QString& initial);
    // The Start and Stop checks against the range the kind's filter reaches now; none while it
    // is not connected or cannot tell its range.
    QMap<QString, t_EditCheck> editChecks() const override;
    // The tunable filter the kind's run steps, looked up by the "Proxy" name; null while no
    // connected system has it.
    virtual QSharedPointer<IKcProxyFilter> rangeFilter() const = 0;
    // True when the range entries are numbers entries.
    bool hasRangeEntries() const;
    // The list of the range (scan: through the stop; otherwise only up to a step landing on
    // it), then a number of the tag that must not be negative; false with the run's message.
    bool readPlan(bool scan, const QString& tag, const QString& what, QList<double>& wavelengths, double& value,
                  QString& message) const;

private:
    QString m_suffix;
};

#endif // KUISEQNODEFILTERACQ_H
