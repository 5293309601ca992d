// The real message boxes of the dialog seam (no responder): names from files are shown as
// they are written, never read as markup.

#include "gui/CorvaneApp/KuiDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

TEST(KuiDialogs, MessageBoxesShowPlainTextAndAnswerTheButtonClicked)
{
    const KuiDialogs::Responder previous = KuiDialogs::setResponder(KuiDialogs::Responder());
    Qt::TextFormat format = Qt::RichText;
    QString shown;
    QMessageBox::StandardButton defaultSeen = QMessageBox::NoButton;
    // Answers the box once it is open (bounded: gives up after two seconds of retries).
    int attempts = 0;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (++attempts > 200)
                closer.stop();
            return;
        }
        closer.stop();
        format = box->textFormat();
        shown = box->text();
        defaultSeen = box->standardButton(box->defaultButton());
        box->button(QMessageBox::No)->click();
    });
    closer.start();
    const QMessageBox::StandardButton answer =
        KuiDialogs::question(nullptr, "Title", "<b>Cam</b>", QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    KuiDialogs::setResponder(previous);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(shown, "<b>Cam</b>");
    EXPECT_EQ(defaultSeen, QMessageBox::Yes);
    EXPECT_EQ(answer, QMessageBox::No);
}
