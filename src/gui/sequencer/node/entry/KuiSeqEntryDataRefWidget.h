#ifndef KUISEQENTRYDATAREFWIDGET_H
#define KUISEQENTRYDATAREFWIDGET_H

#include "KuiSeqEntryDataRef.h"
#include "KuiSeqEntryWidget.h"

class KuiSeqEntryChoiceWidget;
class KuiSeqEntryIntWidget;

// Editor of a data reference: the choice, and beside it the index, enabled only for the
// "At" choices.
class KuiSeqEntryDataRefWidget : public KuiSeqEntryWidget
{
    Q_OBJECT
public:
    KuiSeqEntryDataRefWidget(const KuiSeqEntryDataRef& entry, QWidget* parent = nullptr);
    ~KuiSeqEntryDataRefWidget() override;

    KuiSeqEntry::t_entryValidity validate(QString* message) const override;
    KuiSeqEntryDataRef getEntry() const { return m_entry; }
    KuiSeqEntryChoiceWidget* choiceEditor() const { return m_choiceEditor; }
    KuiSeqEntryIntWidget* indexEditor() const { return m_indexEditor; }

public slots:
    void slotEntryChanged();

private:
    KuiSeqEntryDataRef m_entry;
    KuiSeqEntryChoiceWidget* m_choiceEditor = nullptr;
    KuiSeqEntryIntWidget* m_indexEditor = nullptr;
};

#endif // KUISEQENTRYDATAREFWIDGET_H
