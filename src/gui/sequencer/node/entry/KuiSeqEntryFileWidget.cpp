/*
 * Adds a browse button to the string editor and puts the path picked in the file dialog into its
 * combo box.
 */
#include "KuiSeqEntryFileWidget.h"

#include "gui/CorvaneApp/KuiDialogs.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>

KuiSeqEntryFileWidget::KuiSeqEntryFileWidget(const KuiSeqEntryString& entry, QWidget* parent)
    : KuiSeqEntryStringWidget(entry, parent)
{
    connect(createBrowseButton(), &QAbstractButton::clicked, this, &KuiSeqEntryFileWidget::slotBrowse);
}

KuiSeqEntryFileWidget::~KuiSeqEntryFileWidget() = default;

void KuiSeqEntryFileWidget::slotBrowse()
{
    // The dialog starts in the application's directory, whatever path is currently entered, and
    // offers only *.h5 files.
    const QString path = KuiDialogs::getOpenFileName(this, QStringLiteral("Open File"),
                                                     QCoreApplication::applicationDirPath(),
                                                     QStringLiteral("Corvane Data (*.h5)"));
    if (!path.isEmpty())
        combo()->setEditText(path);
}
