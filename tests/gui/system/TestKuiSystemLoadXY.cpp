// The loaders of the objective selector, the XY galvanometer and the XY spectrometer: good,
// missing and broken parts, what each leaves in the system, and the shipped XY spectrometer.

#include "SystemFixture.h"
#include "TestSupport.h"

#include "gui/system/KuiSystem.h"
#include "operation/KcOperation.h"
#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"
#include "system/stage/KcProxyObjective.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"
#include "description/KcDataConverter.h"

#include <QPointF>

namespace {

// Both axes have a limit of 100 and conversions for the "10x" objective alone. The "40x" of the
// selector below has none, and the good galvanometer case builds all the same.
const QString xyLoadGalvoConfiguration =
    "<Configuration><MaxMove>100</MaxMove><Decimals>2</Decimals>"
    "<AxisList><Axis name=\"x\"><MotorIndex>0</MotorIndex><Scale>1</Scale></Axis>"
    "<Axis name=\"y\"><MotorIndex>1</MotorIndex><Scale>1</Scale></Axis></AxisList>"
    "<ConversionList>"
    "<Conversion Objective=\"10x\" Axis=\"x\" Type=\"Polynomial\"><coef>0</coef><coef>0.01</coef></Conversion>"
    "<Conversion Objective=\"10x\" Axis=\"y\" Type=\"Polynomial\"><coef>0</coef><coef>0.01</coef></Conversion>"
    "</ConversionList></Configuration>";

// The order of the parts matters: the selector starts on the first one, "10x", and the operations
// further down list the names in the same order.
const QString xyLoadObjectives = "<Component Type=\"ObjectiveSelector\" Id=\"Obj\" Kind=\"\">"
                                 "<Component Type=\"Objective\" Id=\"10x\" Kind=\"\"/>"
                                 "<Component Type=\"Objective\" Id=\"40x\" Kind=\"\"/></Component>";

// The configuration and the objectives are passed in, so a case can leave out either one. Giving
// both texts to a single arg call replaces the placeholders in one pass, so a percent sign in the
// inner elements wouldn't be taken for a placeholder.
QString xyLoadGalvanometer(const QString& kind, const QString& inside)
{
    return QString("<Component Type=\"XY-Galvanometer\" Id=\"Scan\" Kind=\"%1\"><Device>"
                   "<property name=\"SerialNumber\">GV-1</property></Device>%2</Component>")
        .arg(kind, inside);
}

// Some names have to agree: the device's GratingName is the one in the grating list, and the
// diverter is called "Cam" like the camera. Building it leaves the proxies Cam, SG and Spec, which
// the XY spectrometer cases count on.
QString xyLoadSpectrometer()
{
    return "<Component Type=\"Spectrometer\" Id=\"Spec\" Kind=\"Virtual\">"
           "<Component Type=\"Spectrograph\" Id=\"SG\" Kind=\"Virtual\"><Device>"
           "<property name=\"GratingName\">1200 g/mm</property></Device>"
           "<Configuration><FocalLength>300</FocalLength><Inclusion>30</Inclusion>"
           "<GratingList><Grating name=\"1200 g/mm\"><WavelengthMinimum>400</WavelengthMinimum>"
           "<WavelengthMaximum>900</WavelengthMaximum></Grating></GratingList>"
           "<DiverterList><Diverter name=\"Cam\">0</Diverter></DiverterList></Configuration></Component>"
           "<Component Type=\"Camera\" Id=\"Cam\" Kind=\"VirtualCam\"><Sn>S1</Sn><Mfg>VirtualCam</Mfg>"
          "<Flip>0</Flip><Rotation>0</Rotation><GradientOrientation>0</GradientOrientation></Component>"
          "</Component>";
}

} // namespace

// One component per case, built directly: the code, the message and the proxies left.
TEST_F(SystemTest, PointScanningLoadersGiveTheirCodesAndTexts)
{
    // The limit is written with two letters O in place of the zeros, so it reads like 100 but
    // can't be converted to a number.
    const QString brokenMaxMove = QString(xyLoadGalvoConfiguration).replace("<MaxMove>100", "<MaxMove>1OO");
    const QString good = xyLoadGalvanometer("Virtual", xyLoadGalvoConfiguration + xyLoadObjectives);
    struct Case {
        const char* name;
        QString elements;
        QString id;
        t_ComponentType type;
        QString kind;
        int result;
        QString message;
        // The names left after the build, in order. A failed build may leave some too, namely
        // parts finished before the failure.
        QStringList proxies;
    };
    // A finished galvanometer replaces its selector, so only "Scan" is left. If it fails after the
    // selector was built, "Obj" stays. An XY spectrometer likewise keeps the parts built before
    // its own failure, up to "Scan" when just its configuration is unreadable. When a part fails,
    // the message is that part's text and not the general one about missing parts.
    const QList<Case> cases = {
        {"objective selector", xyLoadObjectives, "Obj", ComponentObjectiveSelector, "", 0, "", {"Obj"}},
        {"galvanometer takes its objective's place", good, "Scan", ComponentXYGalvanometer, "Virtual", 0, "",
         {"Scan"}},
        {"galvanometer without objective", xyLoadGalvanometer("Virtual", xyLoadGalvoConfiguration), "Scan",
         ComponentXYGalvanometer, "Virtual", -5,
         "Cannot create system: need at least an objective for an Galvanometer-XY", {}},
        {"galvanometer kind without driver", xyLoadGalvanometer("Nope", xyLoadGalvoConfiguration + xyLoadObjectives),
         "Scan", ComponentXYGalvanometer, "Nope", -5, "Unable to create galvanometer Scan.", {"Obj"}},
        {"galvanometer without configuration", xyLoadGalvanometer("Virtual", xyLoadObjectives), "Scan",
         ComponentXYGalvanometer, "Virtual", -5, "Cannot load Galvanometer-XY configuration.", {"Obj"}},
        {"galvanometer with a limit that is no number", xyLoadGalvanometer("Virtual", brokenMaxMove + xyLoadObjectives),
         "Scan", ComponentXYGalvanometer, "Virtual", -5, "Cannot load Galvanometer-XY configuration.", {"Obj"}},
        {"XY spectrometer without camera part", "<Component Type=\"XY-Spectrometer\" Id=\"XY\">" + xyLoadSpectrometer()
         + good + "</Component>", "XY", ComponentXYSpectrometer, "", 0, "", {"Cam", "SG", "Spec", "Scan", "XY"}},
        {"XY spectrometer without galvanometer",
         "<Component Type=\"XY-Spectrometer\" Id=\"XY\">" + xyLoadSpectrometer() + "</Component>", "XY",
         ComponentXYSpectrometer, "", -5,
         "Cannot create system: need at least a spectrometer and a XY-Galvanometer for an XY-Spectrometer",
         {"Cam", "SG", "Spec"}},
        {"XY spectrometer whose galvanometer fails keeps the part's text",
         "<Component Type=\"XY-Spectrometer\" Id=\"XY\">" + xyLoadSpectrometer()
         + xyLoadGalvanometer("Nope", xyLoadGalvoConfiguration + xyLoadObjectives) + "</Component>",
         "XY", ComponentXYSpectrometer, "", -5, "Unable to create galvanometer Scan.", {"Cam", "SG", "Spec", "Obj"}},
        {"XY spectrometer with a point that is no number",
         "<Component Type=\"XY-Spectrometer\" Id=\"XY\">" + xyLoadSpectrometer() + good
         + "<Configuration><Multipoint Grating=\"1200 g/mm\"><Point name=\"P\">"
           "<CalibrationOffset>half</CalibrationOffset></Point></Multipoint></Configuration></Component>",
         "XY", ComponentXYSpectrometer, "", -5, "Cannot load XY-Spectrometer configuration.",
         {"Cam", "SG", "Spec", "Scan"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KuiSystem system(parsedElements(c.elements));
        QString message;
        QSharedPointer<KcProxy> proxy;
        EXPECT_EQ(system.buildComponent(KcComponentId("", c.id, c.id, c.type, c.kind), nullptr, &message, &proxy),
                  c.result);
        EXPECT_EQ(message, c.message);
        // The string lists are compared element by element, so the order in which proxies were
        // added counts as well as their names.
        EXPECT_EQ(builtProxyNames(system), c.proxies);
    }
}

TEST_F(SystemTest, ObjectiveSelectorOffersItsObjectivePartsInOrder)
{
    KuiSystem system(parsedElements(xyLoadObjectives));
    ASSERT_EQ(system.buildComponent(KcComponentId("", "Obj", "Obj", ComponentObjectiveSelector, ""), nullptr, nullptr,
                                    nullptr),
              0);
    QSharedPointer<KcProxyObjective> objective;
    ASSERT_EQ(system.getProxy<KcProxyObjective>("Obj", &objective, nullptr), 0);
    QString name;
    ASSERT_EQ(objective->currentObjective(name), 0);
    EXPECT_EQ(name, "10x");
    // The last argument is the index of the chosen entry: 1 in the list 10x, 40x selects "40x",
    // which is then read back.
    EXPECT_EQ(objective->execute(KcOperation("Objective", QStringList{"10x", "40x"}, 1), true), 0);
    ASSERT_EQ(objective->currentObjective(name), 0);
    EXPECT_EQ(name, "40x");
    // "100x" is at index 0 of its own list, but the selector has no such part and must refuse it.
    EXPECT_NE(objective->execute(KcOperation("Objective", QStringList{"100x"}, 0), true), 0);
}

// The shipped XY spectrometer connects; its galvanometer moves within "MaxMove" and refuses
// moves and pushed points beyond it, for every objective.
TEST_F(SystemTest, ShippedXYSpectrometerSystemConnectsAndMoves)
{
    const QString path = QString(CORVANE_DEVICES_DIR) + "/SimulatedXYSpectrometer.xml";
    const QList<KcComponentId> systems = KcDataConverter::listSystems(path);
    // The file must describe exactly one system, the one taken with first() below.
    ASSERT_EQ(systems.size(), 1);
    QString message;
    ASSERT_EQ(KuiSystemMgr::instance()->addSystem(systems.first(), nullptr, &message), 0) << message.toStdString();
    QSharedPointer<KcProxySpectrometerXY> xy;
    ASSERT_EQ(KuiSystemMgr::instance()->getProxy<KcProxySpectrometerXY>("SimulatedXYSpectrometer", &xy, nullptr), 0);
    ASSERT_TRUE(xy->spectrometer());
    const QSharedPointer<KcProxyGalvanometerXY> galvanometer = xy->galvanometer();
    // Everything after this goes through the pointer, so the test stops here if it is null.
    ASSERT_TRUE(galvanometer);
    EXPECT_EQ(galvanometer->componentId().componentName(), "XYGalvanometer");
    ASSERT_TRUE(xy->spectrometer()->currentCameraProxy());
    EXPECT_EQ(xy->spectrometer()->currentCameraProxy()->componentId().componentName(), "XYSpectrometerCamera");

    // Both objectives go through the same steps, which shows that the limit of 100 stays the same
    // while the conversion to raw positions changes.
    for (const QString& objective : {QString("10x"), QString("40x")}) {
        SCOPED_TRACE(objective.toStdString());
        // The comparison serves as the index: false is 0 for "10x", true is 1 for "40x".
        ASSERT_EQ(galvanometer->execute(KcOperation("Objective", QStringList{"10x", "40x"}, objective == "40x"), true),
                  0);
        QString current;
        ASSERT_EQ(galvanometer->currentObjective(current), 0);
        EXPECT_EQ(current, objective);
        ASSERT_EQ(galvanometer->moveX(50.0), 0);
        ASSERT_EQ(galvanometer->moveY(-25.5), 0);
        QPointF position;
        galvanometer->getPosition(position);
        EXPECT_EQ(position, QPointF(50.0, -25.5));
        // 100.5 lies just beyond the limit. The move is refused with -4, and the position read
        // next must still be the one reached before, so a refused move changes neither axis.
        EXPECT_EQ(galvanometer->moveX(100.5), -4);
        galvanometer->getPosition(position);
        EXPECT_EQ(position, QPointF(50.0, -25.5));
        // Clearing first keeps the points of the first objective out of the second round.
        EXPECT_EQ(galvanometer->clearPoints(), 0);
        // The limit itself is allowed on both sides: 100 and -100 are accepted, while 100.5 on y
        // and -101 on x are refused. Each refused point has its other coordinate at 0, so one bad
        // axis is enough.
        EXPECT_EQ(galvanometer->pushPoint(100.0, -100.0), 0);
        EXPECT_EQ(galvanometer->pushPoint(0.0, 100.5), -4);
        EXPECT_EQ(galvanometer->pushPoint(-101.0, 0.0), -4);
        double raw[2] = {0.0, 0.0};
        ASSERT_EQ(galvanometer->toRawPosition(100.0, 50.0, raw), 0);
        // For "10x" the point (100, 50) becomes raw (1.0, 0.5), for "40x" it becomes (4.0, 2.0).
        // The tiny tolerance is there because 0.01 and 0.04 have no exact binary form.
        const double gain = objective == "40x" ? 0.04 : 0.01;
        EXPECT_NEAR(raw[0], 100.0 * gain, 1e-12);
        EXPECT_NEAR(raw[1], 50.0 * gain, 1e-12);
    }
}
