// What the HDF5 file check's child hands back through its memory file: the program's side of
// the boundary between a hostile file and the program. The child reads the file with the
// HDF5 library, and a crafted file may have taken the child over, so every byte it hands back
// is outside input. The input's first byte chooses what the program takes the rest as (a
// cube, an image or a graph, and the pixel type), the rest is the memory file's content as
// the child would leave it: blocks, each its length (8 bytes, the machine's order) then its
// bytes.
#include "FuzzSupport.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KuiGraphContainer.h"
#include "processor/KHdfReadGuard.h"
#include "processor/KcProcGraphFileHandler.h"
#include "processor/KcProcImgFileHandler.h"
#include "processor/cube/KcProcCubeFileHandler.h"

#include <unistd.h>

namespace {

class HandedOverGraph : public KcProcGraphFileHandler
{
public:
    using KcProcGraphFileHandler::takeHandedOverGraph;
};

// A handover holding exactly bytes, as the child's memory file would.
bool fill(KHdfHandover& handover, const uint8_t* data, size_t size)
{
    if (!handover.create())
        return false;
    for (size_t done = 0; done < size;) {
        const ssize_t written = ::write(handover.descriptor(), data + done, size - done);
        if (written <= 0)
            return false;
        done += size_t(written);
    }
    return true;
}

template <typename T>
void takeCube(KHdfHandover& handover, const QString& name)
{
    KcProcCubeFileHandler handler;
    KcCubeT<T> cube;
    handler.takeHandedOverCube(handover, name, &cube);
}

template <typename T>
void takeImage(KHdfHandover& handover, const QString& name)
{
    KcProcImgFileHandler handler;
    KcImageT<T> image;
    handler.takeHandedOverImage(handover, name, image);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // Pixels the child says lie in the file itself are read from this file (a file of the
    // folder, never the one checked: its identity does not match).
    const QString name = fuzzsupport::writeInput(data, size, QStringLiteral("input.h5"));
    KHdfHandover handover;
    if (!fill(handover, data + 1, size - 1))
        return 0;
    const int kind = data[0] % 9;
    switch (kind) {
    case 0: takeCube<quint16>(handover, name); break;
    case 1: takeCube<qint32>(handover, name); break;
    case 2: takeCube<float>(handover, name); break;
    case 3: takeCube<double>(handover, name); break;
    case 4: takeImage<quint16>(handover, name); break;
    case 5: takeImage<qint32>(handover, name); break;
    case 6: takeImage<float>(handover, name); break;
    case 7: takeImage<double>(handover, name); break;
    default: {
        KuiGraphContainer graph;
        HandedOverGraph handler;
        handler.setImport(&graph, name);
        handler.takeHandedOverGraph(handover, 0);
        break;
    }
    }
    return 0;
}
