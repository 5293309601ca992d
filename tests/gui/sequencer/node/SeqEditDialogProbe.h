#ifndef SEQEDITDIALOGPROBE_H
#define SEQEDITDIALOGPROBE_H

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/KuiSeqNodeEditDialog.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/entry/KuiSeqEntryWidget.h"

#include <QComboBox>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QTextDocument>

// Edits a node through its own edit dialog, answered through the dialog seam: types each text
// of `typed` into the row of that label ("Start:"), then records every row's mark (its text
// and its tool tip as the user reads it) and whether OK was enabled, and clicks OK when it is.
class SeqEditDialogProbe
{
public:
    struct Mark
    {
        QString text;
        QString toolTip;
    };

    QMap<QString, QString> typed;
    QMap<QString, Mark> marks;
    bool okEnabled = false;
    int dialogs = 0;

    // The node's edit (true when accepted), with no other editor in place of the dialog.
    bool edit(KuiSeqNode& node)
    {
        marks.clear();
        okEnabled = false;
        const KuiSeqNodeEditHandler previous = KuiSeqNodeFactory::editHandler();
        KuiSeqNodeFactory::setEditHandler({});
        bool accepted = false;
        {
            KuiScopedDialogResponder responder{[this](const KuiDialogs::Request& request) { return answer(request); }};
            accepted = node.edit(nullptr);
        }
        KuiSeqNodeFactory::setEditHandler(previous);
        return accepted;
    }

private:
    KuiDialogs::Answer answer(const KuiDialogs::Request& request)
    {
        KuiDialogs::Answer reply;
        auto* dialog = qobject_cast<KuiSeqNodeEditDialog*>(request.dialog);
        if (dialog == nullptr)
            return reply;
        ++dialogs;
        for (int row = 0; row < dialog->rowCount(); ++row) {
            const auto text = typed.constFind(dialog->nameLabel(row)->text());
            if (text != typed.constEnd())
                dialog->editor(row)->findChild<QComboBox*>()->setEditText(text.value());
        }
        for (int row = 0; row < dialog->rowCount(); ++row) {
            QTextDocument shown;
            shown.setHtml(dialog->validityLabel(row)->toolTip());
            marks.insert(dialog->nameLabel(row)->text(), {dialog->validityLabel(row)->text(), shown.toPlainText()});
        }
        okEnabled = dialog->okButton()->isEnabled();
        if (okEnabled)
            dialog->okButton()->click();
        reply.dialogResult = dialog->result();
        return reply;
    }
};

#endif // SEQEDITDIALOGPROBE_H
