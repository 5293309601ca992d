#ifndef MAINWINDOWFIXTURE_H
#define MAINWINDOWFIXTURE_H

#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "util/KAppOptions.h"
#include "util/KLog.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QCoreApplication>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>

// A main window built as at start-up, with its settings stores and log file in a private
// folder (XDG_CONFIG_HOME and Qt's user settings path point there) and every dialog answered
// by a responder that records the questions.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        for (const char* name : optionNames)
            savedOptions << qApp->property(name);
        savedConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
        KLog::destroyInstance();
        previousResponder = KuiDialogs::setResponder([this](const KuiDialogs::Request& request) {
            questions << request;
            return answer ? answer(request) : KuiDialogs::Answer();
        });
    }

    void TearDown() override
    {
        closeWindow();
        KuiDialogs::setResponder(previousResponder);
        KLog::destroyInstance();
        for (int i = 0; i < savedOptions.size(); ++i)
            qApp->setProperty(optionNames[i], savedOptions.at(i));
        if (savedConfigHome.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfigHome);
    }

    // Start-up as the program does it, with extra command-line arguments.
    KuiCorvaneApp* openWindow(const QStringList& arguments = {})
    {
        parseCommandLine(QStringList {"corvane", "--logfile=" + logPath()} + arguments);
        KuiCorvaneApp::createInstance();
        KuiCorvaneApp::instance()->init();
        return KuiCorvaneApp::instance();
    }

    // Shutdown: the destructor saves the user's workspace.
    void closeWindow() { KuiCorvaneApp::deleteInstance(); }

    QString logPath() const { return folder.filePath("corvane.log"); }

    // The main window's command of that text. The sequence editors' "Add Node..." entries
    // share some texts with commands (the processing kinds) and are not counted.
    QAction* action(const QString& text) const
    {
        QAction* found = nullptr;
        QObject* sequencer = KuiCorvaneApp::instance()->findChild<QObject*>(QStringLiteral(" Sequencer"));
        for (QAction* candidate : KuiCorvaneApp::instance()->findChildren<QAction*>()) {
            bool inSequencer = false;
            for (QObject* up = candidate->parent(); up && sequencer && !inSequencer; up = up->parent())
                inSequencer = up == sequencer;
            if (candidate->text() == text && !inSequencer) {
                EXPECT_EQ(found, nullptr) << "two actions named " << text.toStdString();
                found = candidate;
            }
        }
        return found;
    }

    // The entry of that text in the component menu titled title (indent ignored); null when absent.
    static QAction* componentMenuEntry(const QString& title, const QString& text)
    {
        for (QMenu* menu : KuiCorvaneApp::instance()->findChildren<QMenu*>()) {
            if (menu->title().trimmed() != title)
                continue;
            for (QAction* entry : menu->actions()) {
                if (entry->text() == text)
                    return entry;
            }
        }
        return nullptr;
    }

    // Answers the system selection dialog of Connect: accepts the entry whose text ends with
    // name. False for any other question (reply untouched).
    static bool chooseSystem(const KuiDialogs::Request& request, const QString& name, KuiDialogs::Answer& reply)
    {
        if (request.kind != KuiDialogs::Kind::Dialog || !request.dialog)
            return false;
        auto* combo = request.dialog->findChild<QComboBox*>();
        for (int i = 0; combo && i < combo->count(); ++i) {
            if (combo->itemText(i).endsWith(name)) {
                combo->setCurrentIndex(i);
                reply.dialogResult = QDialog::Accepted;
            }
        }
        return true;
    }

    QTemporaryDir folder;
    QList<KuiDialogs::Request> questions;
    KuiDialogs::Responder answer; // default: OK / cancelled / rejected

private:
    static constexpr const char* optionNames[] = {"runlevel", "loglevel", "logfile", "conffile", "searchpath"};
    QVariantList savedOptions;
    QByteArray savedConfigHome;
    KuiDialogs::Responder previousResponder;
};

#endif // MAINWINDOWFIXTURE_H
