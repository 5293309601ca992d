#ifndef KUIVIEWEXPLORER_H
#define KUIVIEWEXPLORER_H

#include "data/KDataTypes.h"
#include "util/KPoolTask.h"

#include <QFont>
#include <QMap>
#include <QPoint>
#include <QStringList>
#include <QTreeWidget>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <memory>

class QSettings;

// The View Info tree: the current view's metadata by sections, plus statistics computed on the
// global thread pool (one computation at a time, the newest request waiting; in this thread
// when the pool cannot take it). Every push of a view rebuilds the tree from scratch.
class KuiViewExplorer : public QTreeWidget
{
    Q_OBJECT
public:
    enum t_computeItem { SelectionStats = 0, FitGaussX = 1, FitGaussY = 2, CamNoise = 3, AutoCorrelation = 4 };

    struct t_resultItem
    {
        t_resultItem() = default;
        explicit t_resultItem(const QStringList& path)
            : path(path)
        {
        }
        t_resultItem(const QStringList& path, const QString& value)
            : path(path)
            , value(value)
        {
        }
        t_resultItem(const QStringList& path, const QString& value, const QString& toolTip)
            : path(path)
            , value(value)
            , toolTip(toolTip)
        {
        }
        QStringList path;
        QString value;
        QString toolTip;
    };

    struct t_computeRequest
    {
        KcImageCPtr image;
        QPoint pixel;
        QVector<QPoint> selection;
    };

    KuiViewExplorer();
    ~KuiViewExplorer() override;

    QTreeWidget* tree() { return this; }

    // The requested computations and their parameters; the "View Info Settings" dialog edits it.
    QMap<t_computeItem, QVector<QVariant>>& computeItems() { return computeSet; }

    void saveSettings(QSettings& settings) const;
    void loadSettings(QSettings& settings);

    void applyResultItems(const QVector<t_resultItem>& items);
    QTreeWidgetItem* findOrCreateItem(QTreeWidgetItem* parent, QStringList path);
    QTreeWidgetItem* findOrCreateItem(QTreeWidgetItem* parent, const QString& name);
    void restoreExpansion();

    void addPlotSection(KcDataCPtr data);
    void addAcquisitionSection(KcDataCPtr data);
    void addCameraSection(KcDataCPtr data);
    void addSpectrographSection(KcDataCPtr data);
    void addImageSection(KcDataCPtr data, int index);
    void addSelectionSection(KcDataCPtr data, QVector<QPoint> selection);
    void addPixelSection(KcDataCPtr data, QPoint pixel);
    void addSystemSection(KcDataCPtr data);
    void addUserDefinedSection(KcDataCPtr data);
    void addProcessingsSection(KcDataCPtr data);

    // Running or waiting requests (0, 1 or 2).
    int pendingCount() const { return pendingRequests.size(); }
    int launchedComputations() const { return launches; }

public slots:
    void slotSetData(KcCubeCPtr cube, int index, QPoint pixel, QVector<QPoint> selection);
    void slotSetData(KcSpectrumCPtr spectrum);
    void slotClearData();
    void slotExpansionChange(QTreeWidgetItem* item);

private:
    void startComputation(KcImageCPtr image, QPoint pixel, QVector<QPoint> selection);
    void launch(const t_computeRequest& request);
    void computeFinished(const QVector<t_resultItem>& results);
    // The computation launched last has ended without its answer, which found no memory to
    // come back (or it could not be handed out): no answer will end it.
    bool computationLost() const;

    QMap<t_computeItem, QVector<QVariant>> computeSet;
    QFont sectionFont;
    QMap<QString, bool> expansionStates;
    QVector<t_computeRequest> pendingRequests;
    QVector<t_resultItem> lastResults;
    int launches = 0;
    // The computation launched last, and whether its answer is on its way back.
    KPoolTask computation;
    std::shared_ptr<std::atomic<bool>> computationAnswered;
};

QMap<int, QString> dataTypeNames();
QMap<int, QString> dataTypeNamesWithUnset();

// A pixel position in the camera axes' physical units: 0 with both strings written, else -1.
int formatAxisPosition(KcDataCPtr data, int x, int y, QString* label, QString* value);

#endif // KUIVIEWEXPLORER_H
