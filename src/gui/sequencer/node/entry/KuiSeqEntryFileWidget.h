#ifndef KUISEQENTRYFILEWIDGET_H
#define KUISEQENTRYFILEWIDGET_H

#include "KuiSeqEntryStringWidget.h"

// Editor of a file path; the button opens a file dialog.
class KuiSeqEntryFileWidget : public KuiSeqEntryStringWidget
{
    Q_OBJECT
public:
    KuiSeqEntryFileWidget(const KuiSeqEntryString& entry, QWidget* parent = nullptr);
    ~KuiSeqEntryFileWidget() override;

public slots:
    // The chosen path becomes the text; a cancelled dialog changes nothing.
    void slotBrowse();
};

#endif // KUISEQENTRYFILEWIDGET_H
