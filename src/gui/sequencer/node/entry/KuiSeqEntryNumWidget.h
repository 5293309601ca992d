#ifndef KUISEQENTRYNUMWIDGET_H
#define KUISEQENTRYNUMWIDGET_H

#include "KuiSeqEntryNum.h"
#include "KuiSeqEntryWidget.h"

// Editor of a number (and of an integer parameter): free typing, or a Numeric variable.
class KuiSeqEntryNumWidget : public KuiSeqEntryWidget
{
    Q_OBJECT
public:
    KuiSeqEntryNumWidget(const KuiSeqEntryNum& entry, QWidget* parent = nullptr);
    ~KuiSeqEntryNumWidget() override;

    KuiSeqEntry::t_entryValidity validate(QString* message) const override;
    KuiSeqEntryNum getEntry() const { return m_entry; }

public slots:
    void slotEntryChanged(const QString& text);

private:
    KuiSeqEntryNum m_entry;
};

#endif // KUISEQENTRYNUMWIDGET_H
