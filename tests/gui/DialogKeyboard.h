#ifndef DIALOGKEYBOARD_H
#define DIALOGKEYBOARD_H

// A dialog as the user meets it: shown, active, with the keyboard where the dialog puts it.

#include <QApplication>
#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

// Shows the dialog, makes it the active window and waits for it to be; the widget that then has
// the keyboard, null (after a failure) when none of the dialog's has it.
inline QWidget* dialogKeyboard(QDialog* dialog)
{
    dialog->show();
    QApplication::setActiveWindow(dialog);
    if (!QTest::qWaitForWindowActive(dialog))
        ADD_FAILURE() << "the dialog never took the keyboard";
    QWidget* keyboard = QApplication::focusWidget();
    if (keyboard == nullptr || keyboard->window() != dialog) {
        ADD_FAILURE() << "no field of the dialog has the keyboard";
        return nullptr;
    }
    return keyboard;
}

#endif // DIALOGKEYBOARD_H
