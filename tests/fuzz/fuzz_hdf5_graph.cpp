// The HDF5 graph reader, curves, styles and metadata trees.
#include "FuzzSupport.h"

#include "data/KuiGraphContainer.h"
#include "processor/KcProcGraphFileHandler.h"

namespace {
// The handler's thread body, run in this thread.
class DirectGraphImport : public KcProcGraphFileHandler
{
public:
    using KcProcGraphFileHandler::run;
};
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzsupport::writeInput(data, size, QStringLiteral("input.h5"));
    KuiGraphContainer graph;
    DirectGraphImport handler;
    handler.setImport(&graph, path);
    handler.run();
    return 0;
}
