#ifndef KUICORVANEMAIN_H
#define KUICORVANEMAIN_H

#include <QApplication>

// The program's application object. An event whose handling runs out of memory is lost, and
// the program goes on: the memory it holds for later goes back (the data manager logs it)
// instead of an exception ending the program, and with it every unsaved cube. Qt leaves an
// exception out of an event handler to the application; memory is the one cause handled here.
class KuiCorvaneApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

// The program: application object, command line, main window, event loop, orderly shutdown.
// Returns 0 after every orderly end, KuiCorvaneApp::kDataDiscardedExitCode after a closing
// without questions that could not keep all the unsaved data (KuiCorvaneApp::exitCode), and
// ends the process with the same code when it ends without waiting for Qt's thread pool.
// addressSpaceLimit: the limit its threads are bounded to (KSystemMemory::boundThreadsToAddressLimit),
// -2 the process's own; a test plays another.
int runCorvane(int argc, char** argv, qint64 addressSpaceLimit = -2);

#endif // KUICORVANEMAIN_H
