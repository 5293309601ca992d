// The system description reader: the envelope checks, then every reader of the field layer
// on every component found; what was read must write out into a document that reads again.
#include "FuzzSupport.h"

#include "description/KcDataConverter.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzzsupport::writeInput(data, size, QStringLiteral("input.xml"));
    KcDataConverter converter;
    if (converter.open(KcComponentId(path, QStringLiteral("S"), QString(), ComponentNone, QString()), nullptr) != 0)
        return 0;
    for (const KcComponentId& id : converter.componentList()) {
        const QDomNode element = converter.findNodeById(id.componentName());
        QMap<QString, QVariant> context;
        converter.readContextInfo(id.componentName(), &context);
        QHash<QString, QString> properties;
        converter.readDeviceProperties(id.componentName(), &properties);
        KcCameraConfig camera;
        converter.readCamera(id.componentName(), &camera);
        QList<double> coefficients;
        KcDataConverter::readCoefficients(QStringLiteral("Coefficients"), element, &coefficients);
        if (element.nodeName() == QLatin1String("Component")) { // a "System" holds components only
            KcDataConverter::writeString(QStringLiteral("Note"), id.kind(), element, false);
            KcDataConverter::addComment(id.componentName(), element);
        }
    }
    KcDataConverter again;
    if (again.parse(converter.document().toByteArray(2)) != 0)
        std::abort(); // a description read and written back must read again
    return 0;
}
