#ifndef KUIDIALOGS_H
#define KUIDIALOGS_H

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QWidget;

// Every message box, file dialog and modal dialog of the user interface goes through these
// functions. Normally they show the Qt dialog; when a responder is installed (tests), the
// responder receives the question and its answer is returned instead, so nothing blocks.
class KuiDialogs
{
public:
    enum class Kind {
        Warning, Critical, Information, Question, SaveFile, OpenFile, OpenFiles, Directory, Dialog, Item, Double
    };

    struct Request {
        Kind kind = Kind::Warning;
        QWidget* parent = nullptr;
        QString title;     // box title or dialog caption
        QString text;      // box text
        QString directory; // file dialogs: proposed file or folder
        QString filter;    // file dialogs
        QString selectedFilter;
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton; // boxes: the button Enter presses
        QDialog* dialog = nullptr; // Kind::Dialog: the dialog to run; the responder may fill it
        QString label;             // Kind::Item: the label above the choice
        QStringList items;         // Kind::Item: the entries, in order
        int current = 0;           // Kind::Item: the entry shown first
        bool editable = false;     // Kind::Item: whether a text of one's own may be typed
        double value = 0.0;        // Kind::Double: the value proposed, within minimum..maximum
        double minimum = 0.0;
        double maximum = 0.0;
        int decimals = 0;
    };

    struct Answer {
        QMessageBox::StandardButton button = QMessageBox::Ok; // boxes
        QStringList files;                                   // file dialogs; empty = cancelled
        QString selectedFilter;                              // file dialogs; empty = unchanged
        int dialogResult = 0;                                // Kind::Dialog and Kind::Item: QDialog::Accepted or Rejected
        QString item;                                        // Kind::Item: the chosen or typed text
        double value = 0.0;                                  // Kind::Double: the number entered
    };

    using Responder = std::function<Answer(const Request&)>;

    // Installs the responder (an empty one restores the real dialogs); returns the previous one.
    static Responder setResponder(Responder responder);

    static QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                               QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    static QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                   QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons
                                                = QMessageBox::Yes | QMessageBox::No,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // Each returns the chosen name(s), empty when cancelled; selectedFilter (may be null) is
    // the filter shown first and receives the one chosen.
    static QString getSaveFileName(QWidget* parent, const QString& caption, const QString& directory,
                                   const QString& filter = QString(), QString* selectedFilter = nullptr);
    static QString getOpenFileName(QWidget* parent, const QString& caption, const QString& directory,
                                   const QString& filter = QString(), QString* selectedFilter = nullptr);
    static QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& directory,
                                        const QString& filter = QString(), QString* selectedFilter = nullptr);
    static QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& directory);

    // A single choice among items (Qt's standard input dialog); ok (may be null) tells whether
    // the user accepted. Returns the chosen text, or the current item's text when cancelled.
    static QString getItem(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                           int current, bool editable, bool* ok);

    // A number between minimum and maximum (Qt's standard input dialog); ok (may be null)
    // tells whether the user accepted. Returns the number, or value when cancelled.
    static double getDouble(QWidget* parent, const QString& title, const QString& label, double value,
                            double minimum, double maximum, int decimals, bool* ok);

    // Runs a dialog modally and returns its result.
    static int exec(QDialog* dialog);

    // A message followed, on a line "Cause: ...", by what caused it (nothing added when the
    // cause is empty): the message keeps its own words and the user still learns why.
    static QString withCause(const QString& text, const QString& cause);
};

// Installs a responder for the lifetime of the object and restores the previous one after.
class KuiScopedDialogResponder
{
public:
    explicit KuiScopedDialogResponder(KuiDialogs::Responder responder)
        : m_previous(KuiDialogs::setResponder(std::move(responder)))
    {
    }
    ~KuiScopedDialogResponder() { KuiDialogs::setResponder(m_previous); }
    KuiScopedDialogResponder(const KuiScopedDialogResponder&) = delete;
    KuiScopedDialogResponder& operator=(const KuiScopedDialogResponder&) = delete;

private:
    KuiDialogs::Responder m_previous;
};

#endif // KUIDIALOGS_H
