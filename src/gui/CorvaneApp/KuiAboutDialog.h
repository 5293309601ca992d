#ifndef KUIABOUTDIALOG_H
#define KUIABOUTDIALOG_H

#include <QDialog>

// The About dialog: banner, program name, version, release date, the licence-terms link and
// the web site.
class KuiAboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit KuiAboutDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

public slots:
    // Shows the licence terms in a modal window.
    void slotShowLicenseTerm();
};

#endif // KUIABOUTDIALOG_H
