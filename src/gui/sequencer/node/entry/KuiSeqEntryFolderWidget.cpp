/*
 * Adds a folder picker to the text editor: the base class builds the combo and the entry copy, and
 * the picked path goes in by the same route as typed text.
 */
#include "KuiSeqEntryFolderWidget.h"

#include "gui/CorvaneApp/KuiDialogs.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>

KuiSeqEntryFolderWidget::KuiSeqEntryFolderWidget(const KuiSeqEntryString& entry, QWidget* parent)
    : KuiSeqEntryStringWidget(entry, parent)
{
    connect(createBrowseButton(), &QAbstractButton::clicked, this, &KuiSeqEntryFolderWidget::slotBrowse);
}

KuiSeqEntryFolderWidget::~KuiSeqEntryFolderWidget() = default;

void KuiSeqEntryFolderWidget::slotBrowse()
{
    const QString path = KuiDialogs::getExistingDirectory(this, QStringLiteral("Open Folder"),
                                                          QCoreApplication::applicationDirPath());
    // setEditText() fires editTextChanged, which carries the path into the entry copy and
    // revalidates it.
    if (!path.isEmpty())
        combo()->setEditText(path);
}
