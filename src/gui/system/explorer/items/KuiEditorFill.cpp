/*
 * Refills a combo box with its signals blocked, using its count before clearing to tell a new
 * editor from a reload.
 */
#include "KuiEditorFill.h"

#include <QComboBox>
#include <QSignalBlocker>

void fillChoiceEditor(QComboBox* combo, const QStringList& texts, int index)
{
    const int previousCount = combo->count();
    {
        const QSignalBlocker quiet(combo);
        combo->clear();
        combo->addItems(texts);
        combo->setCurrentIndex(index);
    }
    if (previousCount == 0)
        combo->showPopup();
}
