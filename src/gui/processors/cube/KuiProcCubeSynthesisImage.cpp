/*
 * Reduces the planes of a cube to one image, with an integer kind choosing the operation. The kind
 * indexes a table that gives the command's name and result suffix, and it goes unchanged to the
 * processor, which also supplies the preset output type.
 */
#include "KuiProcCubeSynthesisImage.h"

#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "gui/processors/KuiPixelTypeChoice.h"
#include "processor/cube/KcProcCubeSynthesisImage.h"

namespace {
struct t_kind {
    const char* name;
    const char* suffix;
};
// The position in the table is the kind, so the order must match the processor's numbering, and
// extractKind must stay the index of "Extract Image".
const t_kind kinds[] = {{"Min Image", "_Min"},
                        {"Max Image", "_Max"},
                        {"Median Image", "_Median"},
                        {"Mean Image", "_Mean"},
                        {"Extract Image", "_Extract"}};
const int kindCount = int(sizeof(kinds) / sizeof(kinds[0]));
const int extractKind = 4;
}

KuiProcCubeSynthesisImage::KuiProcCubeSynthesisImage(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer,
                                                     int kind)
    : KuiProcCubeCommand(QString(), dataMgr, progressExplorer)
    , kind(kind)
{
    setName(kindName(kind));
}

QString KuiProcCubeSynthesisImage::kindName(int kind)
{
    return kind >= 0 && kind < kindCount ? QString::fromLatin1(kinds[kind].name) : QStringLiteral("Unknown");
}

QString KuiProcCubeSynthesisImage::kindSuffix(int kind)
{
    return kind >= 0 && kind < kindCount ? QString::fromLatin1(kinds[kind].suffix) : QString();
}

void KuiProcCubeSynthesisImage::start(KuiSeqNode* node)
{
    KcCubeCPtr cube;
    KuiMdiChildCube* window = takeSourceCube(node, cube);
    if (!window)
        return;
    // The shown plane, when it exists; -1 otherwise, which the processor refuses.
    int planeIndex = -1;
    if (kind == extractKind) {
        // With 10 planes, a shown index of 9 is kept and an index of 10 leaves planeIndex at -1.
        const int shown = window->getImageIndex();
        if (shown < cube->getImageCount())
            planeIndex = shown;
    }
    // Set before the question, so a cancelled command carries the suffix too.
    setResultSuffix(kindSuffix(kind));
    int outputType = 0;
    const int preset = KcProcCubeSynthesisImage::synthesisOutputType(cube->getDataType(), kind);
    if (!KuiPixelTypeChoice::ask(window, QStringLiteral("Image Parameters"), preset, outputType)) {
        slotProcessDone(-1000);
        return;
    }
    attachWorker(new KcProcCubeSynthesisImage(cube, outputType, kind, planeIndex));
    startWorker();
}
