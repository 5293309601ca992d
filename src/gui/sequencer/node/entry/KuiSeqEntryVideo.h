#ifndef KUISEQENTRYVIDEO_H
#define KUISEQENTRYVIDEO_H

#include "KuiSeqEntryChoice.h"
#include "KuiSeqEntryNum.h"

#include <QMetaType>

// The length of a video record: a count (a number or a Numeric variable) in seconds or in
// frames.
class KuiSeqEntryVideo : public KuiSeqEntry
{
public:
    // The value: the count, and 1 when it is a duration in seconds (0 for frames).
    struct t_videoInfo
    {
        double count = 0.0;
        int seconds = 1;
    };

    // Unit "seconds" (choices "seconds" and "frames"), count "1".
    explicit KuiSeqEntryVideo(IKuiSequencer* sequencer);
    KuiSeqEntryVideo(const KuiSeqEntryVideo&) = default;
    KuiSeqEntryVideo& operator=(const KuiSeqEntryVideo&) = default;
    ~KuiSeqEntryVideo() override;

    KuiSeqEntry* clone() const override;
    KcOpEntry* createOpEntry() const override;
    int unserialize(const QDomNode& entry) override;
    void serialize(QDomNode& parent) const override;
    QString getInputText() const override;
    // A QVariant holding a t_videoInfo.
    QVariant getValue() const override;
    t_entryValidity validate(QString* message) const override;
    void renameVariable(const QString& oldName, const QString& newName, int* nodeState) override;
    void checkVariables(int* nodeState) const override;
    void collectReferences(QStringList& names) const override;
    KuiSeqEntryWidget* createWidget(QWidget* parent) const override;
    void readWidget(const KuiSeqEntryWidget* widget) override;

    bool isSeconds() const;
    KuiSeqEntryNum getCountEntry() const { return m_count; }
    KuiSeqEntryChoice getTypeEntry() const { return m_unit; }
    void setCountInput(const QString& input) { m_count.setInputText(input); }
    void setTypeEntry(const KuiSeqEntryChoice& unit) { m_unit = unit; }

private:
    KuiSeqEntryChoice m_unit;
    KuiSeqEntryNum m_count;
};

Q_DECLARE_METATYPE(KuiSeqEntryVideo::t_videoInfo)

#endif // KUISEQENTRYVIDEO_H
