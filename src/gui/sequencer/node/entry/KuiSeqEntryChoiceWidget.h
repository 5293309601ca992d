#ifndef KUISEQENTRYCHOICEWIDGET_H
#define KUISEQENTRYCHOICEWIDGET_H

#include "KuiSeqEntryChoice.h"
#include "KuiSeqEntryWidget.h"

// Editor of a choice: the entry's texts (with their icons when each has one).
class KuiSeqEntryChoiceWidget : public KuiSeqEntryWidget
{
    Q_OBJECT
public:
    KuiSeqEntryChoiceWidget(const KuiSeqEntryChoice& entry, QWidget* parent = nullptr);
    ~KuiSeqEntryChoiceWidget() override;

    KuiSeqEntry::t_entryValidity validate(QString* message) const override;
    KuiSeqEntryChoice getEntry() const { return m_entry; }

public slots:
    void slotEntryChanged(const QString& text);

private:
    KuiSeqEntryChoice m_entry;
};

#endif // KUISEQENTRYCHOICEWIDGET_H
