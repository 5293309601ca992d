/*
 * Declares an editor made of two child editors, whose entry copy follows the latest edit of
 * either.
 */
#ifndef KUISEQENTRYVIDEOWIDGET_H
#define KUISEQENTRYVIDEOWIDGET_H

#include "KuiSeqEntryVideo.h"
#include "KuiSeqEntryWidget.h"

// Forward declarations only: code that calls into the child editors must include their headers.
class KuiSeqEntryChoiceWidget;
class KuiSeqEntryNumWidget;

// Editor of a video length: the count, and beside it the unit.
class KuiSeqEntryVideoWidget : public KuiSeqEntryWidget
{
    Q_OBJECT
public:
    KuiSeqEntryVideoWidget(const KuiSeqEntryVideo& entry, QWidget* parent = nullptr);
    ~KuiSeqEntryVideoWidget() override;

    KuiSeqEntry::t_entryValidity validate(QString* message) const override;
    KuiSeqEntryVideo getEntry() const { return m_entry; }
    // Both child editors belong to this widget through Qt parentage, so callers must not delete
    // them.
    KuiSeqEntryNumWidget* countEditor() const { return m_countEditor; }
    KuiSeqEntryChoiceWidget* unitEditor() const { return m_unitEditor; }

public slots:
    void slotEntryChanged();

private:
    KuiSeqEntryVideo m_entry;
    KuiSeqEntryNumWidget* m_countEditor = nullptr;
    KuiSeqEntryChoiceWidget* m_unitEditor = nullptr;
};

#endif // KUISEQENTRYVIDEOWIDGET_H
