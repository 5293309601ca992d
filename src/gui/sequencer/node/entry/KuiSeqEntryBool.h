#ifndef KUISEQENTRYBOOL_H
#define KUISEQENTRYBOOL_H

#include "KuiSeqEntry.h"

// A yes/no parameter: the input is the true text, the false text, or a reference to a Numeric
// variable (non-zero after truncation toward zero is true).
class KuiSeqEntryBool : public KuiSeqEntry
{
public:
    // Input "True" with the texts "True" and "False".
    explicit KuiSeqEntryBool(IKuiSequencer* sequencer);
    KuiSeqEntryBool(IKuiSequencer* sequencer, const QString& trueText, const QString& falseText, bool value);
    KuiSeqEntryBool(const KuiSeqEntryBool&) = default;
    ~KuiSeqEntryBool() override;

    KuiSeqEntry* clone() const override;
    KcOpEntry* createOpEntry() const override;
    int unserialize(const QDomNode& entry) override;
    void serialize(QDomNode& parent) const override;
    QString getInputText() const override { return m_input; }
    void setInputText(const QString& text) override { m_input = text; }
    QVariant getValue() const override;
    t_entryValidity validate(QString* message) const override;
    void renameVariable(const QString& oldName, const QString& newName, int* nodeState) override;
    void checkVariables(int* nodeState) const override;
    KuiSeqEntryWidget* createWidget(QWidget* parent) const override;
    void readWidget(const KuiSeqEntryWidget* widget) override;

    const QString& getTrueText() const { return m_trueText; }
    const QString& getFalseText() const { return m_falseText; }

private:
    QString m_input;
    QString m_trueText;
    QString m_falseText;
};

#endif // KUISEQENTRYBOOL_H
