#ifndef KUISEQENTRYSTRINGWIDGET_H
#define KUISEQENTRYSTRINGWIDGET_H

#include "KuiSeqEntryString.h"
#include "KuiSeqEntryWidget.h"

class QAbstractButton;

// Editor of a text: free typing, or a Textual variable. The file and folder editors add a
// browse button beside the text.
class KuiSeqEntryStringWidget : public KuiSeqEntryWidget
{
    Q_OBJECT
public:
    KuiSeqEntryStringWidget(const KuiSeqEntryString& entry, QWidget* parent = nullptr);
    ~KuiSeqEntryStringWidget() override;

    KuiSeqEntry::t_entryValidity validate(QString* message) const override;
    KuiSeqEntryString getEntry() const { return m_entry; }

public slots:
    void slotEntryChanged(const QString& text);

protected:
    // The "..." button of the file and folder editors, beside the text.
    QAbstractButton* createBrowseButton();

private:
    KuiSeqEntryString m_entry;
};

#endif // KUISEQENTRYSTRINGWIDGET_H
