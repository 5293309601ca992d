#ifndef KUISEQENTRYNUM_H
#define KUISEQENTRYNUM_H

#include "KuiSeqEntry.h"

// A numeric parameter: a number in C-locale notation or a reference to a Numeric variable.
class KuiSeqEntryNum : public KuiSeqEntry
{
public:
    explicit KuiSeqEntryNum(IKuiSequencer* sequencer, const QString& input = QString());
    KuiSeqEntryNum(const KuiSeqEntryNum&) = default;
    ~KuiSeqEntryNum() override;

    KuiSeqEntry* clone() const override;
    KcOpEntry* createOpEntry() const override;
    int unserialize(const QDomNode& entry) override;
    void serialize(QDomNode& parent) const override;
    QString getInputText() const override { return m_input; }
    void setInputText(const QString& text) override { m_input = text; }
    // A double: the literal (0 when it does not convert) or the variable's number (0, logged,
    // when the variable is missing).
    QVariant getValue() const override;
    t_entryValidity validate(QString* message) const override;
    void renameVariable(const QString& oldName, const QString& newName, int* nodeState) override;
    void checkVariables(int* nodeState) const override;
    KuiSeqEntryWidget* createWidget(QWidget* parent) const override;
    void readWidget(const KuiSeqEntryWidget* widget) override;

    double getNumber() const;

protected:
    KuiSeqEntryNum(IKuiSequencer* sequencer, t_entryType type, const QString& input);

private:
    QString m_input;
};

#endif // KUISEQENTRYNUM_H
