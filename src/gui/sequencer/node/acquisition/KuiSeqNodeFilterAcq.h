#ifndef KUISEQNODEFILTERACQ_H
#define KUISEQNODEFILTERACQ_H

#include "KuiSeqNodeSpectralAcq.h"

#include <QList>

// What the two tunable-filter nodes share: a wavelength range ("Start", "Stop", "Step" in
// nanometres) turned into the list of wavelengths the filter steps through, and a
// description made of the component's name and the kind's suffix. A range that gives no list
// (a step that is 0 or no number, too many points) ends the run with state 4 before an
// acquisition is made.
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
