#ifndef KUISEQENTRYINTWIDGET_H
#define KUISEQENTRYINTWIDGET_H

#include "KuiSeqEntryInt.h"
#include "KuiSeqEntryWidget.h"

// Editor of the index of a data reference: free typing, or a Numeric variable.
class KuiSeqEntryIntWidget : public KuiSeqEntryWidget
{
    Q_OBJECT
public:
    KuiSeqEntryIntWidget(const KuiSeqEntryInt& entry, QWidget* parent = nullptr);
    ~KuiSeqEntryIntWidget() override;

    KuiSeqEntry::t_entryValidity validate(QString* message) const override;
    KuiSeqEntryInt getEntry() const { return m_entry; }

public slots:
    void slotEntryChanged(const QString& text);

private:
    KuiSeqEntryInt m_entry;
};

#endif // KUISEQENTRYINTWIDGET_H
