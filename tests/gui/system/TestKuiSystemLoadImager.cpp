// The imager and filter-combination loaders: the number of parts, a part that fails first or
// last, a missing role, and the proxies over the shipped simulated filter and camera.

#include "SystemFixture.h"
#include "TestSupport.h"
#include "devices/KcStaticFilterWheel.h"
#include "drivers/KdClock.h"

#include "gui/system/KuiSystem.h"
#include "system/camera/KcProxyCamera.h"
#include "system/filter/KcProxyFilter.h"
#include "system/filter/KcProxyFilterCombo.h"
#include "system/imager/KcProxyImager.h"

#include <QAction>
#include <QDomDocument>
#include <QMenu>
#include <QFile>
#include <QTextStream>

namespace {

// The element of a component of the shipped simulated imager, as text; given a type, it is
// renamed to the type and the id "Combo".
QString imagerLoadShippedElement(const QString& id, const QString& asType = QString())
{
    // Using the shipped description keeps these tests on the same filter and camera that users
    // get; an empty type leaves the element under its own name.
    return systemFixtureShippedElement("SimulatedImager.xml", id, asType);
}

// The parts are nested components of the imager. The optional context goes in front of them,
// inside the same element.
QString imagerLoadElement(const QString& parts, const QString& context = QString())
{
    return "<Component Type=\"Imager\" Id=\"Imager\">" + context + parts + "</Component>";
}

// A stage of kind "Nope" cannot be built, which makes it the failing part that rows put first or
// last.
const QString imagerLoadBrokenStage = "<Component Type=\"Z-Stage\" Id=\"Broken\" Kind=\"Nope\"/>";
// This stage does load. It brings the number of parts to two without filling the filter's role, so
// the missing role can be told from a missing part.
const QString imagerLoadStage = "<Component Type=\"Z-Stage\" Id=\"Stage\" Kind=\"Virtual\"><Device>"
                                "<property name=\"Resolution\">1</property></Device></Component>";

} // namespace

// The result alone does not say whether an imager was built: -5 appears once with an imager and
// once without. Each row therefore states the result, the proxies kept and the imager's presence
// separately.
TEST_F(SystemTest, ImagerLoaderGivesItsCodesAndKeepsItsParts)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    const QString cameraPart = imagerLoadShippedElement("ImagerCamera");
    const QString filterPart = imagerLoadShippedElement("TunableFilter");
    const QString roleText = "Cannot create system: need at least a filter and a camera for an imager";
    struct Case
    {
        const char* name;
        QString parts;
        int result;
        QStringList proxies;
        bool imager;
    };
    // Proxies are listed in the order they are built, parts first and the imager last. A lone
    // camera is refused with -4 before anything is built, so its list is empty. Camera and stage
    // pass the count but lack a filter: both stay in the system and the imager is missing. A
    // broken stage gives 0 in first place and -5 in last place, with the same three proxies either
    // way.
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
        // Messages are checked only for the two refusals, too few parts here and the missing role
        // below.
        if (c.result == -4) {
            EXPECT_EQ(message,
                      "Cannot create system: need at least 2 components, a filter and a camera, for an imager");
        }
        if (QString(c.name) == "no filter among the parts") {
            EXPECT_EQ(message, roleText);
        }
        QSharedPointer<KcProxyImager> imager;
        // The return value is not needed: the pointer stays null when there is no such proxy, and
        // the next line compares that with the row.
        system.getProxy<KcProxyImager>("Imager", &imager, nullptr);
        ASSERT_EQ(bool(imager), c.imager);
        if (imager) {
            QSharedPointer<KcProxyCamera> camera;
            QSharedPointer<KcProxyFilter> filter;
            system.getProxy<KcProxyCamera>("ImagerCamera", &camera, nullptr);
            system.getProxy<KcProxyFilter>("TunableFilter", &filter, nullptr);
            // The same objects are expected, not equal copies: the imager must work on the proxies
            // that the system hands out under these names.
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
    // The context is the only difference from the plain camera and filter row above, so the key
    // found at the end must come from it.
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

// The filter combination: the shipped tunable filter with a simulated wheel as its one part.
TEST_F(SystemTest, FilterComboLoaderNeedsItsWheelPartAndTakesTheSlotsWheel)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    // The wheel has one static filter, Green in slot 1, and one broadband position, Open in slot
    // 0. The checks below count them differently.
    const QString wheelPart = "<Component Type=\"Static Filter Wheel\" Id=\"Wheel\" Kind=\"Virtual\">"
                              "<StaticFilter><FilterName>Green</FilterName><FWHM>40</FWHM><Slot>1</Slot>"
                              "<Wavelength>550</Wavelength></StaticFilter><BroadBandStaticFilter>"
                              "<FilterName>Open</FilterName><Slot>0</Slot></BroadBandStaticFilter></Component>";
    // The text goes in before the last closing tag, which is that of the filter itself, so the
    // context and the wheel become its children. The first closing tag would not do if the element
    // held nested components.
    const auto combo = [](const QString& inside) {
        QString element = imagerLoadShippedElement("TunableFilter", "FilterCombo");
        element.insert(element.lastIndexOf("</Component>"),
                       "<Context><WheelStageAngle Type=\"Double\">30</WheelStageAngle></Context>" + inside);
        return element;
    };
    const QString refused = "Cannot create system: need a component 'filter wheel' for an combo filter";
    struct Case
    {
        const char* name;
        QString inside;
        int result;
        QString message;
    };
    // The search text for the second wheel includes both quotation marks. It therefore matches the
    // id "Wheel" but not the type "Static Filter Wheel", and the copy differs in its id alone.
    // None, two and a part of another kind are all refused with the same message.
    const QList<Case> cases = {
        {"no part", "", -2, refused},
        {"two parts", wheelPart + QString(wheelPart).replace("\"Wheel\"", "\"Wheel2\""), -2, refused},
        {"a part of another kind", "<Component Type=\"Z-Stage\" Id=\"Stage\" Kind=\"Virtual\"/>", -2, refused},
        {"its wheel", wheelPart, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KuiSystem system(parsedElements(combo(c.inside)));
        QString message;
        EXPECT_EQ(system.buildComponent(KcComponentId("", "Combo", "Combo", ComponentFilterCombo, "Lightbay"), nullptr,
                                        &message, nullptr),
                  c.result);
        EXPECT_EQ(message, c.message);
        QSharedPointer<KcProxyFilterCombo> proxy;
        system.getProxy<KcProxyFilterCombo>("Combo", &proxy, nullptr);
        // A refused combination must leave no proxy under its name, even where its parts were well
        // described.
        ASSERT_EQ(bool(proxy), c.result == 0);
        if (proxy) {
            // Green alone is offered as a static filter, while the wheel itself counts 2 names
            // because Open is among them.
            EXPECT_EQ(proxy->staticFilterList(), QStringList({"Green"}));
            EXPECT_EQ(system.staticFilterWheel()->filterNames().size(), 2);
            // Filtering is switched on before the mode is chosen. The wheel is then asked
            // directly, which shows that choosing "Green" on the combination turned the wheel and
            // did not just store a name.
            ASSERT_EQ(proxy->setFiltering(true), 0);
            ASSERT_EQ(proxy->setFilteringMode("Green"), 0);
            QString current;
            EXPECT_EQ(system.staticFilterWheel()->getCurrentFilter(current), 0);
            EXPECT_EQ(current, "Green");
        }
    }
    setAutomaticModeName("Automatic");
}

// An imager whose filter is a combination offers the static filter acquisition (disabled in
// the System menu until that acquisition is built).
TEST_F(SystemTest, ImagerOverAFilterComboOffersTheStaticFilterAcquisition)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    // This wheel has only its broadband position and no static filter. That is enough for the
    // combination to load and for the menu entry to be offered.
    QString filter = imagerLoadShippedElement("TunableFilter", "FilterCombo");
    filter.insert(filter.lastIndexOf("</Component>"),
                  "<Context><WheelStageAngle Type=\"Double\">30</WheelStageAngle></Context>"
                  "<Component Type=\"Static Filter Wheel\" Id=\"Wheel\" Kind=\"Virtual\"><BroadBandStaticFilter>"
                  "<FilterName>Open</FilterName><Slot>0</Slot></BroadBandStaticFilter></Component>");
    // The combination takes the place of the plain filter as the imager's second part, so a result
    // of 0 also shows that it fills the filter's role.
    KuiSystem system(parsedElements(imagerLoadElement(imagerLoadShippedElement("ImagerCamera") + filter)));
    ASSERT_EQ(system.buildComponent(KcComponentId("", "Imager", "Imager", ComponentImager, ""), nullptr, nullptr,
                                    nullptr),
              0);
    QSharedPointer<KcProxyImager> imager;
    ASSERT_EQ(system.getProxy<KcProxyImager>("Imager", &imager, nullptr), 0);
    QList<QAction*> actions;
    imager->menus(actions);
    // The imager adds a single action, whose submenu holds the acquisitions; the count is asserted
    // because first() follows.
    ASSERT_EQ(actions.size(), 1);
    QStringList texts;
    for (QAction* action : actions.first()->menu()->actions())
        texts << action->text();
    // The texts were copied beforehand, so nothing below touches the menu or its actions once they
    // are deleted.
    delete actions.first()->menu();
    EXPECT_EQ(texts, QStringList({"Hyperspectral acquisition", "Static Filter acquisition"}));
    setAutomaticModeName("Automatic");
}
