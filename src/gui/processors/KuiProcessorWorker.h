#ifndef KUIPROCESSORWORKER_H
#define KUIPROCESSORWORKER_H

#include "data/KDataTypes.h"
#include "util/KError.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

class KuiDataMgr;
class KuiProcCubeArithmetic;
class KuiProcessor;
class KuiProgressExplorer;
class KuiSeqNode;
class QWidget;

// What the dispatcher asks of one processing command: which front-end, with which extra
// constructor arguments, bound to which window, and for the file commands the file.
struct t_FrontEndRequest {
    QString frontEnd;       // class name of the front-end, e.g. "KuiProcCubeRotate"
    QVariantList arguments; // extra constructor (or start-operation) arguments, in order
    QString operation;      // start operation other than start(node), e.g. "startWithConstant"
    int mdiId = -1;         // window the command works on; -1: the active window
    bool replaceData = false;
    QString filePath;       // file commands: the file written or read
    int format = 0;         // writes: the data-format code; reads: the pixel type to load

    bool operator==(const t_FrontEndRequest& other) const;
};

// The processing dispatcher: turns the menu commands, dropped files and the sequencer's data
// steps into processing front-ends. It keeps no front-end: each one deletes itself when its
// work is over.
class KuiProcessorWorker : public QObject
{
    Q_OBJECT
public:
    // Creates, configures and starts the front-end of a request; returns 0 when started, -1
    // when that command is not available, kNotMadeForMemory when its front-end could not be
    // made for want of memory (said so in a box), kSaveNotStarted when a save from a menu ended
    // at once in failure (said so in its box): its data is not being written, so a close that
    // asked for the save must keep the window.
    using FrontEndStarter = std::function<KError(const t_FrontEndRequest&, KuiSeqNode*)>;
    static constexpr KError kNotMadeForMemory = -8;
    static constexpr KError kSaveNotStarted = -9;

    KuiProcessorWorker(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer, QObject* parent = nullptr);

    KuiDataMgr* dataMgr() const { return m_dataMgr; }
    KuiProgressExplorer* progressExplorer() const { return m_progressExplorer; }

    // Replaces the way front-ends are made (tests record the requests); an empty function
    // restores the real front-ends.
    void setFrontEndStarter(FrontEndStarter starter) { m_starter = std::move(starter); }
    // The real front-ends. One whose making finds no memory: from a menu, the box says that the
    // processing cannot start for want of memory and what to do (kNotMadeForMemory); from a
    // sequence node, std::bad_alloc goes on to the sequence's run.
    KError startFrontEnd(const t_FrontEndRequest& request, KuiSeqNode* node);
    // The name a front-end of the request gives its processing in its boxes ("Rotation").
    static QString frontEndName(const t_FrontEndRequest& request);

    // What a file holds: 0 with the object type (0 image, 1 cube, 3 graph, 4 sequence) and
    // the pixel type; -6 not found or unreadable FITS, -4 unsupported extension, -5 a name
    // HDF5 cannot take. message (may be null) receives the reason of a failure, and title (may be
    // null) the title of the box that shows it: "Invalid file path/name" when the path or the
    // name is at fault, "Importation failure" when the file is there but is not what its name
    // says or is damaged.
    static int probeDataFile(const QString& path, int* objectType, int* pixelType, QString* message,
                             QString* title = nullptr);

    // Starts the reader of a probed file: 0 started, -7 already shown (that window becomes
    // the active one), -6 unknown kind. A sequence file opens in the Sequencer dock (its
    // result); asked for by a sequence node it is refused with -4.
    int openData(const QString& path, int objectType, int pixelType, KuiSeqNode* node);
    int importFile(const QString& path, KuiSeqNode* node);
    int saveData(int id, const QString& path, int format, KuiSeqNode* node);
    // The sequencer's export: the index-th window of a type (image, cube or graph) into a
    // folder under its data's name; 0 started, -1 no such window, no data, or another type.
    int exportData(int index, int type, const QString& folder, const QString& extension, KuiSeqNode* node);

    // Sequencer data steps.
    int unloadData(int index, int type);
    int removeDark(int index, int type, int darkIndex, int darkType, KuiSeqNode* node);
    int arithmeticWithConstant(int index, int type, double constant, int outputType, int operation,
                               KuiSeqNode* node);
    int arithmeticWithSpectrum(int index, int type, int graphId, int curveIndex, int outputType, int operation,
                               KuiSeqNode* node);
    int arithmeticWithCube(int index, int type, int secondIndex, int secondType, const QString& key,
                           int outputType, int operation, KuiSeqNode* node);
    int rectifyData(int index, int type, KuiSeqNode* node);
    int registerData(int index, int type, KuiSeqNode* node);

    // Save of one window: true when a save started (false when there is nothing to save or
    // the user cancelled the Save As). The data manager's save handlers use it.
    bool saveWindow(int id);
    // Returns once every save started here has ended (bounded; a save still running after
    // the bound is logged).
    void waitForSaves();
    int runningSaves() const;

public slots:
    void slotOpenFiles();
    void slotOpenFiles(QStringList files);
    void slotSave();
    void slotSave(int id);
    void slotSaveAs();
    void slotSaveAs(int id);
    void slotCloseFile();
    void slotCloseAllFiles();
    void slotCloseFiles(QList<int> ids);

    void slotChangeUnits();
    void slotEditMeta();
    void slotDuplicate();
    void slotCubeExtractImage();
    void slotCubeImgCrop();
    void slotCubeRotate90();
    void slotCubeRotate180();
    void slotCubeRotate270();
    void slotCubeFlipH();
    void slotCubeFlipV();
    void slotFitCurve();
    void slotGaussianFilter();
    void slotPseudoNormFilter();
    void slotCubeMeanImage();
    void slotCubeMedianImage();
    void slotCubeMinimumImage();
    void slotCubeMaximumImage();
    void slotUnaryOperators();
    void slotBinaryOperators();
    void slotCubeNormalization();
    void slotCubeRectification();
    void slotCubeRegistration();
    void slotCubeRegistrationAuto();

private:
    // Tells the data manager how a save of window id started from a menu or a close question
    // ended.
    void reportSaveEnd(KuiProcessor* save, int id);

    // The cube arithmetic's set-up entries by name; -1 (the command deleted) for an unknown
    // entry or argument count.
    KError startCubeArithmetic(KuiProcCubeArithmetic* command, const t_FrontEndRequest& request, KuiSeqNode* node);
    KError launch(const t_FrontEndRequest& request, KuiSeqNode* node = nullptr);
    KError launch(const QString& frontEnd, const QVariantList& arguments = {});
    // A front-end bound to a window (-1 when the window was not found: nothing starts).
    KError launchOn(int id, const QString& frontEnd, const QString& operation, const QVariantList& arguments,
                    KuiSeqNode* node);
    bool saveAsWindow(int id);
    // The id of the index-th window of a type, -1 when the index is outside the list.
    int idByIndex(int index, int type) const;
    QWidget* mainWindow() const;

    KuiDataMgr* m_dataMgr;
    KuiProgressExplorer* m_progressExplorer;
    FrontEndStarter m_starter;
    QList<QPointer<KuiProcessor>> m_saves;
};

#endif // KUIPROCESSORWORKER_H
