/*
 * Converts output pixel types between code, display name and combo box entry, using the position
 * in names() as the code.
 */
#include "KuiPixelTypeChoice.h"

#include "gui/CorvaneApp/KuiDialogs.h"

#include <QComboBox>

QStringList KuiPixelTypeChoice::names()
{
    return {QStringLiteral("16-bits unsigned integer"), QStringLiteral("32-bits integer"),
            QStringLiteral("32-bits floating-point"), QStringLiteral("64-bits floating-point")};
}

int KuiPixelTypeChoice::codeOfName(const QString& name)
{
    return qMax(0, names().indexOf(name));
}

int KuiPixelTypeChoice::indexOfCode(int code)
{
    const QStringList all = names();
    if (code < 0 || code >= all.size())
        return -1;
    // The four names differ, so the search ends at the code itself: code 2 gives entry 2.
    return all.lastIndexOf(all.at(code));
}

void KuiPixelTypeChoice::fill(QComboBox* box, int presetCode)
{
    box->clear();
    box->addItems(names());
    box->setCurrentIndex(qMax(0, indexOfCode(presetCode)));
}

int KuiPixelTypeChoice::chosenCode(const QComboBox* box)
{
    // With nothing selected, currentIndex is -1, which reads back as code 0.
    return qMax(0, box->currentIndex());
}

bool KuiPixelTypeChoice::ask(QWidget* parent, const QString& title, int presetCode, int& outputType)
{
    bool ok = false;
    const QString chosen = KuiDialogs::getItem(parent, title, QStringLiteral("Output Data Type:"), names(),
                                               qMax(0, indexOfCode(presetCode)), false, &ok);
    if (!ok || chosen.isEmpty())
        return false;
    // outputType is written only here, so a cancelled prompt leaves the caller's value as it was.
    outputType = codeOfName(chosen);
    return true;
}
