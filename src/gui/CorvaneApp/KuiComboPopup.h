#ifndef KUICOMBOPOPUP_H
#define KUICOMBOPOPUP_H

class QComboBox;

// The list a combo box opens. Qt makes it as wide as the box, or as the texts measured
// without the room their list draws around them (icon, check, expanded tabs), so that with
// some fonts its entries come out cut ("Nu...ic").
class KuiComboPopup
{
public:
    // The list at least as wide as its widest entry as the list draws it; to be called again
    // when the entries change.
    static void fitToItems(QComboBox* box);
};

#endif // KUICOMBOPOPUP_H
