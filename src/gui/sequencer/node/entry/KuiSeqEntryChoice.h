#ifndef KUISEQENTRYCHOICE_H
#define KUISEQENTRYCHOICE_H

#include "KuiSeqEntry.h"

#include <QIcon>
#include <QList>
#include <QPair>
#include <QStringList>

// One text out of a list; holds no reference. Icons are for the editor and not saved.
class KuiSeqEntryChoice : public KuiSeqEntry
{
public:
    // No choices yet; the reader or the owner sets them and the index.
    explicit KuiSeqEntryChoice(IKuiSequencer* sequencer);
    KuiSeqEntryChoice(IKuiSequencer* sequencer, const QStringList& choices, int currentIndex);
    KuiSeqEntryChoice(const KuiSeqEntryChoice&) = default;
    KuiSeqEntryChoice& operator=(const KuiSeqEntryChoice&) = default;
    ~KuiSeqEntryChoice() override;

    KuiSeqEntry* clone() const override;
    KcOpEntry* createOpEntry() const override;
    int unserialize(const QDomNode& entry) override;
    void serialize(QDomNode& parent) const override;
    // The current choice's text, empty when the index is outside the list.
    QString getInputText() const override { return getCurrentChoice(); }
    QVariant getValue() const override;
    t_entryValidity validate(QString* message) const override;
    void renameVariable(const QString& oldName, const QString& newName, int* nodeState) override;
    void checkVariables(int* nodeState) const override;
    KuiSeqEntryWidget* createWidget(QWidget* parent) const override;
    void readWidget(const KuiSeqEntryWidget* widget) override;

    // Replace the choices (and empty the icons), or both lists; the index is kept.
    void setChoices(const QStringList& choices);
    void setChoices(const QList<QPair<QIcon, QString>>& choices);
    void setCurrentIndex(int index) { m_currentIndex = index; }
    int getCurrentIndex() const { return m_currentIndex; }
    // Selects the first position of text, or -1 when absent; returns it.
    int setCurrentChoice(const QString& text);
    QString getCurrentChoice() const;
    QStringList getChoices() const { return m_choices; }
    QList<QIcon> getIcons() const { return m_icons; }

private:
    QStringList m_choices;
    QList<QIcon> m_icons;
    int m_currentIndex = 0;
};

#endif // KUISEQENTRYCHOICE_H
