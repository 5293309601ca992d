#ifndef KUISEQENTRYFOLDERWIDGET_H
#define KUISEQENTRYFOLDERWIDGET_H

#include "KuiSeqEntryStringWidget.h"

// Editor of a folder path; the button opens a folder dialog.
class KuiSeqEntryFolderWidget : public KuiSeqEntryStringWidget
{
    Q_OBJECT
public:
    KuiSeqEntryFolderWidget(const KuiSeqEntryString& entry, QWidget* parent = nullptr);
    ~KuiSeqEntryFolderWidget() override;

public slots:
    // The chosen path becomes the text; a cancelled dialog changes nothing.
    void slotBrowse();
};

#endif // KUISEQENTRYFOLDERWIDGET_H
