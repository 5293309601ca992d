/*
 * Puts the program's message boxes, file dialogs, input dialogs and custom dialogs behind
 * functions that can be answered without showing anything. A single replaceable responder, shared
 * by the whole process, decides the path. While one is set, a call packs its arguments into a
 * request, hands it over and turns the answer into the value the real dialog would have returned.
 * While none is set, the call runs the Qt dialog and blocks until the user closes it. Callers
 * can't tell the two paths apart by the form of the result.
 */
#include "KuiDialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>

namespace {
// Holds the one responder as a function-local static, so it is constructed at first use and does
// not depend on the initialisation order of other source files. It returns a reference because
// setResponder writes through it.
KuiDialogs::Responder& responder()
{
    static KuiDialogs::Responder current;
    return current;
}

// Shared body of the four message box functions, which differ only in the kind they pass. With a
// responder, no QMessageBox is built and the answered button is returned as it is, without a check
// against the buttons offered.
QMessageBox::StandardButton box(KuiDialogs::Kind kind, QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    if (responder()) {
        KuiDialogs::Request request;
        request.kind = kind;
        request.parent = parent;
        request.title = title;
        request.text = text;
        request.buttons = buttons;
        request.defaultButton = defaultButton;
        return responder()(request).button;
    }
    // Warning is the fallback: a kind not named below also gets this icon.
    QMessageBox::Icon icon = QMessageBox::Warning;
    if (kind == KuiDialogs::Kind::Critical)
        icon = QMessageBox::Critical;
    else if (kind == KuiDialogs::Kind::Information)
        icon = QMessageBox::Information;
    else if (kind == KuiDialogs::Kind::Question)
        icon = QMessageBox::Question;
    QMessageBox message(icon, title, text, buttons, parent);
    // Texts carry names from files and descriptions: never read as markup.
    message.setTextFormat(Qt::PlainText);
    // With NoButton the choice of default is left to QMessageBox; critical() always takes this
    // way, as it passes no default.
    if (defaultButton != QMessageBox::NoButton)
        message.setDefaultButton(defaultButton);
    // A result of -1 means the box gave no answer, which counts as Cancel even when Cancel is not
    // among the offered buttons. Callers should therefore treat an unexpected button as a refusal.
    if (message.exec() == -1)
        return QMessageBox::Cancel;
    return message.standardButton(message.clickedButton());
}

// Asks the responder for file names; the filter it chose, if any, replaces the caller's.
QStringList answerFiles(KuiDialogs::Kind kind, QWidget* parent, const QString& caption, const QString& directory,
                        const QString& filter, QString* selectedFilter)
{
    // The responder is called below without a test, so callers must first check that one is set.
    KuiDialogs::Request request;
    request.kind = kind;
    request.parent = parent;
    request.title = caption;
    request.directory = directory;
    request.filter = filter;
    // The filter goes both ways: the caller's current choice is sent along, and an empty one
    // stands for a null pointer.
    request.selectedFilter = selectedFilter ? *selectedFilter : QString();
    const KuiDialogs::Answer answer = responder()(request);
    if (selectedFilter && !answer.selectedFilter.isEmpty())
        *selectedFilter = answer.selectedFilter;
    return answer.files;
}
}

KuiDialogs::Responder KuiDialogs::setResponder(Responder newResponder)
{
    // The old responder is moved out before the new one takes its place and is returned, so a
    // caller can put it back afterwards and nest replacements. Setting an empty one brings the
    // real dialogs back.
    Responder previous = std::move(responder());
    responder() = std::move(newResponder);
    return previous;
}

QMessageBox::StandardButton KuiDialogs::warning(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton)
{
    return box(Kind::Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton KuiDialogs::critical(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons)
{
    // There is no parameter for a default button here, unlike in the other three message
    // functions.
    return box(Kind::Critical, parent, title, text, buttons);
}

QMessageBox::StandardButton KuiDialogs::information(QWidget* parent, const QString& title, const QString& text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton)
{
    return box(Kind::Information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton KuiDialogs::question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton)
{
    return box(Kind::Question, parent, title, text, buttons, defaultButton);
}

QString KuiDialogs::withCause(const QString& text, const QString& cause)
{
    // A cause that is empty or only white space adds nothing. Otherwise it is trimmed: "Not saved"
    // with " disk full\n" gives "Not saved", then "Cause: disk full" on a second line.
    return cause.trimmed().isEmpty() ? text : text + QStringLiteral("\nCause: ") + cause.trimmed();
}

QString KuiDialogs::getSaveFileName(QWidget* parent, const QString& caption, const QString& directory,
                                    const QString& filter, QString* selectedFilter)
{
    // value(0) gives an empty string when the responder answers with no files, which is also what
    // a cancelled Qt file dialog returns.
    if (responder())
        return answerFiles(Kind::SaveFile, parent, caption, directory, filter, selectedFilter).value(0);
    return QFileDialog::getSaveFileName(parent, caption, directory, filter, selectedFilter);
}

QString KuiDialogs::getOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                                    const QString& filter, QString* selectedFilter)
{
    if (responder())
        return answerFiles(Kind::OpenFile, parent, caption, directory, filter, selectedFilter).value(0);
    return QFileDialog::getOpenFileName(parent, caption, directory, filter, selectedFilter);
}

QStringList KuiDialogs::getOpenFileNames(QWidget* parent, const QString& caption, const QString& directory,
                                         const QString& filter, QString* selectedFilter)
{
    // The whole list is passed on; an empty list means cancelled.
    if (responder())
        return answerFiles(Kind::OpenFiles, parent, caption, directory, filter, selectedFilter);
    return QFileDialog::getOpenFileNames(parent, caption, directory, filter, selectedFilter);
}

QString KuiDialogs::getExistingDirectory(QWidget* parent, const QString& caption, const QString& directory)
{
    // Directories have no filter, so an empty one is sent and the null pointer keeps answerFiles
    // from writing one back.
    if (responder())
        return answerFiles(Kind::Directory, parent, caption, directory, QString(), nullptr).value(0);
    return QFileDialog::getExistingDirectory(parent, caption, directory);
}

QString KuiDialogs::getItem(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                            int current, bool editable, bool* ok)
{
    if (responder()) {
        Request request;
        request.kind = Kind::Item;
        request.parent = parent;
        request.title = title;
        request.label = label;
        request.items = items;
        request.current = current;
        request.editable = editable;
        const Answer answer = responder()(request);
        const bool accepted = answer.dialogResult == QDialog::Accepted;
        if (ok)
            *ok = accepted;
        // A refused request yields the preselected item, or an empty string when current is
        // outside the list. Only ok tells a refusal from accepting that same item.
        return accepted ? answer.item : items.value(current);
    }
    return QInputDialog::getItem(parent, title, label, items, current, editable, ok);
}

double KuiDialogs::getDouble(QWidget* parent, const QString& title, const QString& label, double value,
                             double minimum, double maximum, int decimals, bool* ok)
{
    if (responder()) {
        Request request;
        request.kind = Kind::Double;
        request.parent = parent;
        request.title = title;
        request.label = label;
        request.value = value;
        request.minimum = minimum;
        request.maximum = maximum;
        request.decimals = decimals;
        const Answer answer = responder()(request);
        // With bounds 0 and 10, an accepted 12 becomes 10. A refused request returns the starting
        // value without bounding it, so ok is needed to tell the cases apart.
        const bool accepted = answer.dialogResult == QDialog::Accepted;
        if (ok)
            *ok = accepted;
        // The real dialog cannot give a number outside its bounds; neither may a responder.
        return accepted ? qBound(minimum, answer.value, maximum) : value;
    }
    return QInputDialog::getDouble(parent, title, label, value, minimum, maximum, decimals, ok);
}

int KuiDialogs::exec(QDialog* dialog)
{
    // The dialog must not be null, as its parent and title are read here. The responder receives
    // the dialog itself, not yet run, and its dialogResult is returned in place of the result of
    // exec(). Neither path deletes the dialog here.
    if (responder()) {
        Request request;
        request.kind = Kind::Dialog;
        request.parent = dialog->parentWidget();
        request.title = dialog->windowTitle();
        request.dialog = dialog;
        return responder()(request).dialogResult;
    }
    return dialog->exec();
}
