/*
 * Builds the About dialog as one column of labels and opens the licence text in a second dialog on
 * demand. The constructor fills a vertical layout from top to bottom, and the labels below the
 * banner get their HTML through richLabel. The two links take different ways: the licence link
 * emits linkActivated, which leads to slotShowLicenseTerm, while the web site label opens its
 * target itself. Widgets belong to the dialog that is their parent, so nothing is deleted by hand.
 */
#include "KuiAboutDialog.h"

#include "KuiCorvaneApp.h"
#include "KuiDialogs.h"

#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextEdit>
#include <QTextStream>
#include <QVBoxLayout>

namespace {
const char* const releaseDate = "Sep 23 2015";
const char* const webSite = "https://corvane.example.org";

// The format is fixed rather than guessed from the content, so plain text passed in has to be
// escaped first.
QLabel* richLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::RichText);
    return label;
}
}

KuiAboutDialog::KuiAboutDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setFixedSize(280, 253);
    auto* layout = new QVBoxLayout(this);

    auto* banner = new QLabel(this);
    banner->setObjectName(QStringLiteral("banner"));
    banner->setPixmap(QPixmap(QStringLiteral(":/banner_Img")));
    banner->setAlignment(Qt::AlignCenter);
    layout->addWidget(banner);

    QLabel* name = richLabel(
        QStringLiteral("<span style=\" font-size:18pt; font-weight:600; color:#3d3d3d;\">Corvane</span>"), this);
    name->setObjectName(QStringLiteral("name"));
    name->setStyleSheet(QStringLiteral("color: rgb(61, 61, 61);"));
    layout->addWidget(name);

    const QString bold = QStringLiteral("<span style=\" font-size:9pt; font-weight:600;\">%1</span>");
    QLabel* version = richLabel(QStringLiteral("<span style=\" font-size:9pt;\">Version:</span>")
                                    + bold.arg(QString::fromLatin1(corvaneVersion)),
                                this);
    version->setObjectName(QStringLiteral("version"));
    layout->addWidget(version);
    QLabel* date = richLabel(
        QStringLiteral("<span style=\" font-size:9pt;\">Release Date:</span>") + bold.arg(releaseDate), this);
    date->setObjectName(QStringLiteral("releaseDate"));
    layout->addWidget(date);

    QLabel* licence = richLabel(QStringLiteral("<a href=\" \"><span style=\" font-size:9pt; text-decoration: "
                                               "underline; color:#0000ff;\">Corvane license Terms</span></a>"),
                                this);
    licence->setObjectName(QStringLiteral("licenseLink"));
    // With external links off, a click emits linkActivated instead of opening the blank href, and
    // the slot connected below takes over.
    licence->setOpenExternalLinks(false);
    licence->setCursor(Qt::ArrowCursor);
    licence->setMouseTracking(true);
    licence->setFocusPolicy(Qt::NoFocus);
    licence->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard
                                     | Qt::TextSelectableByMouse);
    connect(licence, &QLabel::linkActivated, this, &KuiAboutDialog::slotShowLicenseTerm);
    layout->addWidget(licence);

    // arg() replaces both occurrences of %1, so the address is the link's target as well as its
    // visible text.
    QLabel* site = richLabel(QStringLiteral("<a href=\"%1\"><span style=\" font-size:9pt; text-decoration: "
                                            "underline; color:#0000ff;\">%1</span></a>")
                                 .arg(webSite),
                             this);
    site->setObjectName(QStringLiteral("webSite"));
    site->setOpenExternalLinks(true);
    layout->addWidget(site);
}

void KuiAboutDialog::slotShowLicenseTerm()
{
    QDialog terms(this, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    terms.setFixedSize(551, 467);
    auto* text = new QTextEdit(&terms);
    text->setObjectName(QStringLiteral("licenseText"));
    text->setReadOnly(true);
    // A QRect made of two points includes both corners: the text is 531 by 401 pixels (540 - 10 +
    // 1 and 410 - 10 + 1), the button below it 75 by 23.
    text->setGeometry(QRect(QPoint(10, 10), QPoint(540, 410)));
    auto* ok = new QPushButton(QStringLiteral("OK"), &terms);
    ok->setGeometry(QRect(QPoint(460, 430), QPoint(534, 452)));
    connect(ok, &QPushButton::clicked, &terms, &QDialog::accept);

    QFile file(QStringLiteral(":/licenseTerm_Txt"));
    // When the resource cannot be opened, the window is still shown, with an empty text.
    if (file.open(QIODevice::ReadOnly)) {
        QTextStream in(&file);
        in.setCodec("UTF-8");
        text->setText(in.readAll());
    }
    KuiDialogs::exec(&terms);
}
