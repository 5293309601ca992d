#ifndef KUISEQENTRYDATAREF_H
#define KUISEQENTRYDATAREF_H

#include "KuiSeqEntryChoice.h"
#include "KuiSeqEntryInt.h"
#include "data/KDataTypes.h"

#include <QMetaType>

class KuiDataMgr;

// A data window named by position: the first, the last or the n-th open cube, image or
// graph, counted in the order the windows were created. "Last" is resolved when the value is
// read, so a sequence can name the window that its previous node opened.
class KuiSeqEntryDataRef : public KuiSeqEntry
{
public:
    // Which windows may be named.
    typedef int t_refType;
    enum : t_refType { CubeRef = 0, ImageRef = 1, GraphRef = 2, AllRef = 3 };

    // The value: a window's object type (1 cube, 0 image, 3 graph) and its position among the
    // open windows of that type; -1 names no window.
    struct t_refInfo
    {
        int type = KObjectType::Cube;
        int index = -1;
    };

    // Type "all", no choices, an empty index; the reader fills it.
    explicit KuiSeqEntryDataRef(IKuiSequencer* sequencer);
    // The choices of the type, the first one current, the index "0".
    KuiSeqEntryDataRef(IKuiSequencer* sequencer, t_refType type);
    KuiSeqEntryDataRef(const KuiSeqEntryDataRef&) = default;
    KuiSeqEntryDataRef& operator=(const KuiSeqEntryDataRef&) = default;
    ~KuiSeqEntryDataRef() override;

    KuiSeqEntry* clone() const override;
    KcOpEntry* createOpEntry() const override;
    int unserialize(const QDomNode& entry) override;
    void serialize(QDomNode& parent) const override;
    QString getInputText() const override;
    // A QVariant holding a t_refInfo.
    QVariant getValue() const override;
    t_entryValidity validate(QString* message) const override;
    void renameVariable(const QString& oldName, const QString& newName, int* nodeState) override;
    void checkVariables(int* nodeState) const override;
    void collectReferences(QStringList& names) const override;
    KuiSeqEntryWidget* createWidget(QWidget* parent) const override;
    void readWidget(const KuiSeqEntryWidget* widget) override;

    // The current choice is one of the "At" texts, which take the index.
    bool needsIndex() const;
    t_refType getRefType() const { return m_refType; }
    KuiSeqEntryChoice getChoiceEntry() const { return m_choice; }
    KuiSeqEntryInt getIndexEntry() const { return m_index; }
    void setChoiceEntry(const KuiSeqEntryChoice& choice) { m_choice = choice; }
    void setIndexInput(const QString& input) { m_index.setInputText(input); }
    // The value as a record, resolved now.
    t_refInfo getRefInfo() const;

    // The choice texts offered for a reference type (type 3 and any other value: all nine).
    static QStringList choicesFor(t_refType type);
    // The id of the window a reference names in the data manager, or -1 when it names none:
    // an index of -1, one at or past the end of the windows of its type (a window closed
    // since), or a type that is no data window.
    static int windowId(const t_refInfo& info, const KuiDataMgr* manager);
    // The window the entry names now, through windowId.
    int resolveWindowId(const KuiDataMgr* manager) const { return windowId(getRefInfo(), manager); }

private:
    t_refType m_refType = AllRef;
    KuiSeqEntryChoice m_choice;
    KuiSeqEntryInt m_index;
};

Q_DECLARE_METATYPE(KuiSeqEntryDataRef::t_refInfo)

#endif // KUISEQENTRYDATAREF_H
