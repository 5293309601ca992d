#ifndef KUIGRAPHCONTAINER_H
#define KUIGRAPHCONTAINER_H

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

class KuiGraphData;

// A graph: its file path and name, its titles, its file state and its ordered curves.
// The container owns its curves. Whoever shows it owns it (the graph window); until
// then the component that created it is responsible for it.
class KuiGraphContainer : public QObject
{
    Q_OBJECT

public:
    KuiGraphContainer();
    ~KuiGraphContainer() override;

    QString path() const { return m_path; }
    QString name() const { return m_name; }
    QString fullPath() const { return m_path + m_name; }
    // name := file name with extension; path := absolute folder with a trailing "/".
    void setFilePath(const QString& filePath);
    void setName(const QString& name) { m_name = name; }

    // 2 new (never saved), 1 modified, 0 saved.
    int fileState() const { return m_fileState; }
    void setFileState(int state) { m_fileState = state; }

    // In use by a process.
    bool isLocked() const { return m_locked; }

    QString plotTitle() const { return m_plotTitle; }
    void setPlotTitle(const QString& title) { m_plotTitle = title; }
    QString xAxisTitle() const { return m_xAxisTitle; }
    // Setting either axis title stops the titles from following the first curve.
    void setXAxisTitle(const QString& title);
    QString yAxisTitle() const { return m_yAxisTitle; }
    void setYAxisTitle(const QString& title);

    int count() const { return m_curves.size(); }
    // 0 <= index < count(); the caller checks the bound.
    KuiGraphData* at(int index) const { return m_curves.at(index); }

    // Takes ownership; a null curve is ignored.
    void append(KuiGraphData* curve);
    // Removes and deletes the curve; an index out of range does nothing.
    void remove(int index);
    // Turns the curve into a plain curve, optionally with the least-used colour.
    void freeze(int index, bool changeColor);

    // An independent deep copy (file path and state, titles, curves with their own copies of
    // the spectra), owned by the caller. A save works on such a copy, so the graph window may
    // be edited or closed while the file is written.
    KuiGraphContainer* clone() const;
    // Whether both graphs hold the same titles and the same curves in the same order (names,
    // points, metadata, style, visibility); file path and state are not compared.
    bool hasSameContent(const KuiGraphContainer& other) const;

signals:
    void sigPlotListChanged();
    void sigNameChanged(int index);
    void sigStyleChanged(int index);
    void sigInfoChanged(int index);
    void sigDataChanged(int index);
    void sigPlotFreezed(int index);

public slots:
    void slotNameChanged();
    void slotStyleChanged();
    void slotInfoChanged();
    void slotDataChanged();
    void slotPlotFreezed();

private:
    int senderIndex() const;
    void followFirstCurve();

    QString m_path;
    QString m_name;
    int m_fileState = 2;
    bool m_locked = false;
    QString m_plotTitle;
    QString m_xAxisTitle;
    QString m_yAxisTitle;
    bool m_axisTitlesUserSet = false;
    QList<KuiGraphData*> m_curves;
};
// The graph export hands the graph back as a pointer to const through a queued signal.
Q_DECLARE_METATYPE(const KuiGraphContainer*)

#endif // KUIGRAPHCONTAINER_H
