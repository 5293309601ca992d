#ifndef KUIEDITORFILL_H
#define KUIEDITORFILL_H

#include <QStringList>

class QComboBox;

// Refills a row's combo box with the texts and selects the index (-1: none). The combo box
// stays silent meanwhile: the view reloads open editors whenever the tree repaints, and a
// refill that reported its intermediate selections would commit them and execute values the
// user never chose. A combo box that was empty (a new editor) opens its list at once.
void fillChoiceEditor(QComboBox* combo, const QStringList& texts, int index);

#endif // KUIEDITORFILL_H
