#ifndef KUISEQWIDGET_H
#define KUISEQWIDGET_H

#include "operation/KcComponentId.h"

#include <QList>
#include <QWidget>

class KuiSeqDelegate;
class KuiSeqModel;
class KuiSeqNode;
class KuiSeqView;
class QSettings;

// The sequence panel of an editor: the node model shown in its view, and the commands that act
// on the current row (add after it, remove, move, run it, run everything). It relays the end
// of a run, the node that became current, every change of the sequence and the system-in-use
// reports of the nodes.
class KuiSeqWidget : public QWidget
{
    Q_OBJECT
public:
    explicit KuiSeqWidget(QWidget* parent = nullptr);
    ~KuiSeqWidget() override;

    // The panel's model takes the node; it lands after the current row (at the top when none)
    // and becomes current.
    void addNode(KuiSeqNode* node);
    void removeCurrentNode();
    void moveUp();
    void moveDown();
    void executeSingleNode();
    void executeAllNodes();
    // Replaces the sequence (the nodes held before are deleted).
    void setNodes(const QList<KuiSeqNode*>& nodes);
    const QList<KuiSeqNode*>& nodes() const;
    KuiSeqNode* currentNode() const;
    int currentRow() const;

    void resetStates();
    void updateValidity();
    // After a new value of a variable: the rows that show it (KuiSeqModel::showNewValue).
    void showNewValue(const QString& variableName);
    void renameVariable(const QString& oldName, const QString& newName);
    void setEditable(bool editable);

    void saveState(QSettings& settings) const;
    void restoreState(QSettings& settings);

    KuiSeqView* view() const { return m_view; }
    KuiSeqModel* model() const { return m_model; }

signals:
    void sigSystemInUse(const KcComponentId& id, bool inUse);
    void sigExecutionComplete();
    void sigActiveNodeChange(const KuiSeqNode* node);
    void sigSequenceChanged();

public slots:
    void slotCurrentIndexChanged(int row);

private:
    void relaySystemInUse(KuiSeqNode* node);

    KuiSeqView* m_view = nullptr;
    KuiSeqModel* m_model = nullptr;
    KuiSeqDelegate* m_delegate = nullptr;
};

#endif // KUISEQWIDGET_H
