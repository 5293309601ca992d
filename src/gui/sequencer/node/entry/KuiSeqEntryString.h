#ifndef KUISEQENTRYSTRING_H
#define KUISEQENTRYSTRING_H

#include "KuiSeqEntry.h"

// A text parameter: any literal, or a reference to a Textual variable. The string type only
// chooses the editor: 0 regular text, 1 folder path, 2 file path.
class KuiSeqEntryString : public KuiSeqEntry
{
public:
    typedef int t_strType;
    enum : t_strType { Regular = 0, Folder = 1, File = 2 };

    explicit KuiSeqEntryString(IKuiSequencer* sequencer);
    KuiSeqEntryString(const KuiSeqEntryString&) = default;
    ~KuiSeqEntryString() override;

    KuiSeqEntry* clone() const override;
    KcOpEntry* createOpEntry() const override;
    int unserialize(const QDomNode& entry) override;
    void serialize(QDomNode& parent) const override;
    QString getInputText() const override { return m_input; }
    void setInputText(const QString& text) override { m_input = text; }
    // A QString: the literal, or the variable's text (empty, logged, when it is missing).
    QVariant getValue() const override;
    t_entryValidity validate(QString* message) const override;
    void renameVariable(const QString& oldName, const QString& newName, int* nodeState) override;
    void checkVariables(int* nodeState) const override;
    KuiSeqEntryWidget* createWidget(QWidget* parent) const override;
    void readWidget(const KuiSeqEntryWidget* widget) override;

    void setStringType(int type) { m_stringType = type; }
    t_strType getStringType() const { return m_stringType; }

private:
    QString m_input;
    t_strType m_stringType = Regular;
};

#endif // KUISEQENTRYSTRING_H
