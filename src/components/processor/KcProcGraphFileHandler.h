#ifndef KCPROCGRAPHFILEHANDLER_H
#define KCPROCGRAPHFILEHANDLER_H

#include "processor/KcProcessor.h"
#include "util/KError.h"

#include <QMap>
#include <QPointF>
#include <QString>
#include <QVector>

namespace H5 {
class DataSet;
class Group;
class H5Object;
}

class KHdfHandover;
class KuiGraphContainer;

// Saves a graph to an HDF5 or CSV file, or loads one from an HDF5 file, in its own
// thread. One handler serves one operation; it never owns a container.
//
// HDF5 graph file: group "Graph" with the text attributes "Title", "XAxisTitle" and
// "YAxisTitle", and one group per curve named by its index (zero-filled to the width
// of the curve count, up to three digits), holding the N x 2 dataset "Data", the
// metadata tree "Info" and the text attributes "Name", "LineStyle", "LineWidth",
// "LineColor", "Symbol", "SymbolSize" and "SymbolColor". Files of the older layout,
// with one dataset per curve directly in "Graph", are read too.
class KcProcGraphFileHandler : public KcProcessor
{
    Q_OBJECT

public:
    KcProcGraphFileHandler();
    ~KcProcGraphFileHandler() override;

    // format: 0 HDF5, 1 CSV (data-format codes).
    void setExport(const KuiGraphContainer* graph, const QString& fileName, int format);
    // CSV only: also write the curves that are hidden in the graph window.
    void setExportHidden(bool exportHidden);
    void setImport(KuiGraphContainer* target, const QString& fileName);

    // The graph formats that can be opened: {0: "h5"}.
    static QMap<int, QString> importFormats();

    // The file check's child hands the graph it read over (processor/KHdfReadGuard.h): a
    // block of titles and curve count, then one block per curve. False when it cannot.
    static bool writeHandover(const KuiGraphContainer& graph, KHdfHandover& handover);

signals:
    void sigProcessDone(KError result, KuiGraphContainer* graph);
    void sigProcessDone(KError result, const KuiGraphContainer* graph);

protected:
    void process() override;
    void emitFailureDone(KError code) override;
    // Fills the target from what the handover holds (what the child wrote, taken as outside
    // input): childResult, or -3 after a logged failure when it holds no sound graph.
    KError takeHandedOverGraph(KHdfHandover& transfer, KError childResult);

private:
    KError exportGraph();
    KError exportCsv();
    KError exportHdf5();
    KError importGraph();
    // Fills the target from the graph the file check's child handed over: the child's result.
    KError importHandedOverGraph();
    void importCurves(const H5::Group& graph, KuiGraphContainer* target);
    void importLegacyCurves(const H5::Group& graph, KuiGraphContainer* target);

    static void writeStringAttribute(const QString& name, const QString& value, H5::Group& group);
    static QString readStringAttribute(const H5::H5Object& object, const QString& name);
    static bool readPoints(const H5::DataSet& dataSet, QVector<QPointF>& points);

    bool m_exportMode = true;
    QString m_fileName;
    const KuiGraphContainer* m_exportGraph = nullptr;
    int m_format = 0;
    bool m_exportHidden = true;
    KuiGraphContainer* m_importGraph = nullptr;
};

#endif // KCPROCGRAPHFILEHANDLER_H
