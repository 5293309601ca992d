#ifndef KUIPIXELTYPECHOICE_H
#define KUIPIXELTYPECHOICE_H

#include <QString>
#include <QStringList>

class QComboBox;
class QWidget;

// The choice of an output pixel type in the processing dialogs: the four pixel-type names in
// code order (0 unsigned 16-bit, 1 32-bit integer, 2 float, 3 double), turned back into codes.
class KuiPixelTypeChoice
{
public:
    static QStringList names();
    // The code of a name; 0 for a text that names no pixel type.
    static int codeOfName(const QString& name);
    // The entry that shows a code (the last entry with its name); -1 for a code without a name.
    static int indexOfCode(int code);

    // Fills the combo box with the names and selects the code's entry (the first for a code
    // without a name); chosenCode reads it back.
    static void fill(QComboBox* box, int presetCode);
    static int chosenCode(const QComboBox* box);

    // Asks with the standard single-choice prompt (label "Output Data Type:", not editable),
    // preset on the code's name. False when the prompt is cancelled or gives an empty text;
    // otherwise outputType receives the chosen code.
    static bool ask(QWidget* parent, const QString& title, int presetCode, int& outputType);
};

#endif // KUIPIXELTYPECHOICE_H
