#ifndef KUISEQENTRYBOOLWIDGET_H
#define KUISEQENTRYBOOLWIDGET_H

#include "KuiSeqEntryBool.h"
#include "KuiSeqEntryWidget.h"

// Editor of a yes/no parameter: the true text, the false text and the Numeric variables.
class KuiSeqEntryBoolWidget : public KuiSeqEntryWidget
{
    Q_OBJECT
public:
    KuiSeqEntryBoolWidget(const KuiSeqEntryBool& entry, QWidget* parent = nullptr);
    ~KuiSeqEntryBoolWidget() override;

    KuiSeqEntry::t_entryValidity validate(QString* message) const override;
    KuiSeqEntryBool getEntry() const { return m_entry; }

public slots:
    void slotEntryChanged(const QString& text);

private:
    KuiSeqEntryBool m_entry;
};

#endif // KUISEQENTRYBOOLWIDGET_H
