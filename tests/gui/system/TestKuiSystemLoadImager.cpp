// The imager loader: the number of parts, a part that fails first or last, a missing role,
// and the imager proxy over the shipped simulated filter and camera.

#include "SystemFixture.h"
#include "TestSupport.h"
#include "drivers/KdClock.h"

#include "gui/system/KuiSystem.h"
#include "system/KcProxyCamera.h"
#include "system/KcProxyFilter.h"
#include "system/imager/KcProxyImager.h"

#include <QDomDocument>
#include <QFile>
#include <QTextStream>

namespace {

// The element of a component of the shipped simulated imager, as text.
QString imagerLoadShippedElement(const QString& id)
{
    QFile file(QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QDomDocument document;
    EXPECT_TRUE(document.setContent(&file));
    const QDomNodeList components = document.elementsByTagName("Component");
    for (int i = 0; i < components.size(); ++i) {
        if (components.at(i).toElement().attribute("Id") == id) {
            QString text;
            QTextStream stream(&text);
            components.at(i).save(stream, 0);
            return text;
        }
    }
    ADD_FAILURE() << "no component " << id.toStdString();
    return QString();
}

QString imagerLoadElement(const QString& parts, const QString& context = QString())
{
    return "<Component Type=\"Imager\" Id=\"Imager\">" + context + parts + "</Component>";
}

const QString imagerLoadBrokenStage = "<Component Type=\"Z-Stage\" Id=\"Broken\" Kind=\"Nope\"/>";
const QString imagerLoadStage = "<Component Type=\"Z-Stage\" Id=\"Stage\" Kind=\"Virtual\"><Device>"
                                "<property name=\"Resolution\">1</property></Device></Component>";

} // namespace

TEST_F(SystemTest, ImagerLoaderGivesItsCodesAndKeepsItsParts)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    const QString cameraPart = imagerLoadShippedElement("ImagerCamera");
    const QString filterPart = imagerLoadShippedElement("TunableFilter");
    const QString roleText = "Cannot create system: need a least a filter and a camera for an imager";
    struct Case
    {
        const char* name;
        QString parts;
        int result;
        QStringList proxies;
        bool imager;
    };
    const QList<Case> cases = {
        {"one part", cameraPart, -4, {}, false},
        {"camera and filter", cameraPart + filterPart, 0, {"ImagerCamera", "TunableFilter", "Imager"}, true},
        {"a failing first part does not count", imagerLoadBrokenStage + cameraPart + filterPart, 0,
         {"ImagerCamera", "TunableFilter", "Imager"}, true},
        {"a failing last part gives -5 though the imager exists", cameraPart + filterPart + imagerLoadBrokenStage, -5,
         {"ImagerCamera", "TunableFilter", "Imager"}, true},
        {"no filter among the parts", cameraPart + imagerLoadStage, -5, {"ImagerCamera", "Stage"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KuiSystem system(parsedElements(imagerLoadElement(c.parts)));
        QString message;
        EXPECT_EQ(system.buildComponent(KcComponentId("", "Imager", "Imager", ComponentImager, ""), nullptr, &message,
                                        nullptr),
                  c.result);
        EXPECT_EQ(builtProxyNames(system), c.proxies);
        if (c.result == -4) {
            EXPECT_EQ(message, "Cannot create system: need a least 2 components for an imager");
        }
        if (QString(c.name) == "no filter among the parts") {
            EXPECT_EQ(message, roleText);
        }
        QSharedPointer<KcProxyImager> imager;
        system.getProxy<KcProxyImager>("Imager", &imager, nullptr);
        ASSERT_EQ(bool(imager), c.imager);
        if (imager) {
            QSharedPointer<KcProxyCamera> camera;
            QSharedPointer<KcProxyFilter> filter;
            system.getProxy<KcProxyCamera>("ImagerCamera", &camera, nullptr);
            system.getProxy<KcProxyFilter>("TunableFilter", &filter, nullptr);
            EXPECT_EQ(imager->camera(), camera);
            EXPECT_EQ(imager->filter(), filter);
        }
    }
}

// The imager's "Context" reaches its proxy: "FastAcqSupport" adds the fast acquisition.
TEST_F(SystemTest, ImagerContextOffersTheFastAcquisition)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KuiSystem system(parsedElements(imagerLoadElement(
        imagerLoadShippedElement("ImagerCamera") + imagerLoadShippedElement("TunableFilter"),
        "<Context><FastAcqSupport Type=\"String\">1</FastAcqSupport></Context>")));
    ASSERT_EQ(system.buildComponent(KcComponentId("", "Imager", "Imager", ComponentImager, ""), nullptr, nullptr,
                                    nullptr),
              0);
    QSharedPointer<KcProxyImager> imager;
    ASSERT_EQ(system.getProxy<KcProxyImager>("Imager", &imager, nullptr), 0);
    EXPECT_TRUE(imager->contextInfo().contains("FastAcqSupport"));
}
