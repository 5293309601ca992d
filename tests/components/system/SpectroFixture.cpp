/*
 * Builds the simulated spectrograph, cameras and galvanometer of the spectroscopy tests, and the
 * XML they are configured from. Spectrograph text goes through parseElement into makeSpectrograph,
 * which configures and then initialises the device; the galvanometer is only opened here, and its
 * text is left to the caller. The objective stub stands in for a real objective proxy: execute
 * stores a name, which getValue and, if enabled, updateContextInfo then report.
 */
#include "SpectroFixture.h"

#include "KdGalvanometer.h"
#include "KdSpectrographPrinceton.h"

namespace spectrofixture {

QString spectrographXml(double inclusion, const QString& extraGrating)
{
    // The inclusion is filled in first and the extra grating last, so percent markers inside the
    // caller's grating text are not replaced. A null text simply adds nothing.
    return QStringLiteral(
               "<Component Id=\"Spectro\"><Configuration>"
               "<FocalLength>300</FocalLength><Inclusion>%1</Inclusion>"
               "<GratingList>"
               "<Grating name=\"1200 g/mm\"><WavelengthMinimum>400</WavelengthMinimum>"
               "<WavelengthMaximum>900</WavelengthMaximum><CalibrationList>"
               "<Calibration name=\"Front\"><Offset>0</Offset><Gain>1</Gain></Calibration>"
               "</CalibrationList></Grating>"
               "<Grating name=\"600 g/mm\"><WavelengthMinimum>1200</WavelengthMinimum>"
               "<WavelengthMaximum>300</WavelengthMaximum></Grating>%2"
               "</GratingList>"
               "<DiverterList><Diverter name=\"Front\">0</Diverter><Diverter name=\"Side\">1</Diverter></DiverterList>"
               "</Configuration></Component>")
        .arg(inclusion)
        .arg(extraGrating);
}

QDomElement parseElement(const QString& xml, QDomDocument& document)
{
    document.setContent(xml);
    return document.documentElement();
}

QSharedPointer<KcSpectrographImpl> makeSpectrograph(const QString& xml, int* result)
{
    KdSpectrographPrinceton* driver = nullptr;
    // The driver knows three gratings while the default description covers two, so "Mirror" is a
    // grating without a configured range or calibration.
    const std::list<std::string> parameters{"SerialNumber=\"SG-1\"", "GratingName=\"1200 g/mm\"",
                                            "GratingName=\"600 g/mm\"", "GratingName=\"Mirror\""};
    KdSpectrographPrincetonFactory::create("Virtual", parameters, &driver);
    QSharedPointer<KcSpectrographImpl> spectrograph(new KcSpectrographImpl(driver, QStringLiteral("Spectro")));
    QDomDocument document;
    int code = KcSpectrographImpl::readConfiguration(parseElement(xml, document), spectrograph.data());
    // Initialisation runs only after the configuration was accepted, so the code reported is that
    // of the first step to fail. It is also written on success, as 0.
    if (code == 0)
        code = spectrograph->initialize();
    if (result)
        *result = code;
    return code == 0 ? spectrograph : QSharedPointer<KcSpectrographImpl>();
}

QSharedPointer<PitchCamera> makeCamera(const QString& name, const QSize& size, double pitch)
{
    QSharedPointer<PitchCamera> camera(new PitchCamera);
    camera->setSensorSize(size);
    camera->pitch = pitch;
    // The name serves twice: "Front" gives the serial "VC-Front" and the configuration name
    // "Front", which matches the diverter.
    QString serial = QStringLiteral("VC-") + name;
    camera->initialize(serial);
    camera->setConfigName(name);
    return camera;
}

KcComponentId componentId(const QString& name, t_ComponentType type)
{
    return KcComponentId("/tmp/spectro.xml", "Spectroscopy", name, type, "");
}

QString galvanometerXml(const QString& axisList)
{
    // Only a null string selects the default axes. An empty but non-null one is used as given and
    // yields a description without any axis list.
    const QString axes = axisList.isNull()
        ? QStringLiteral("<AxisList>"
                         "<Axis name=\"x\"><MotorIndex>0</MotorIndex><Rotation>0</Rotation><Scale>2</Scale></Axis>"
                         "<Axis name=\"y\"><MotorIndex>1</MotorIndex><Rotation>0</Rotation><Scale>4</Scale></Axis>"
                         "</AxisList>")
        : axisList;
    // Coefficients run from the constant term upwards: for y, an input of 4 gives 1 + 0.5 * 4 = 3.
    return QStringLiteral("<System Id=\"Scan\"><Configuration>"
                          "<MaxMove>100</MaxMove><Decimals>3</Decimals>"
                          "<TriggerList><Trigger name=\"Cam\">2</Trigger></TriggerList>%1"
                          "<ConversionList>"
                          "<Conversion Objective=\"10x\" Axis=\"x\" Type=\"Polynomial\"><coef>0</coef><coef>1</coef>"
                          "</Conversion>"
                          "<Conversion Objective=\"10x\" Axis=\"y\" Type=\"Polynomial\"><coef>1</coef><coef>0.5</coef>"
                          "</Conversion>"
                          "</ConversionList></Configuration></System>")
        .arg(axes);
}

QSharedPointer<KcGalvanometer> makeGalvanometer(ScanController** driver)
{
    *driver = new ScanController;
    // The caller's raw pointer is valid only as long as this wrapper lives, since the wrapper owns
    // the controller.
    QSharedPointer<KcGalvanometer> galvanometer(new KcGalvanometer(*driver, QStringLiteral("Galvo")));
    galvanometer->open();
    return galvanometer;
}

ObjectiveStub::ObjectiveStub(const QStringList& objectiveNames)
    : KcProxy(spectrofixture::componentId(QStringLiteral("Objective"), ComponentObjective)), names(objectiveNames),
      current(objectiveNames.value(0))
{
}

void ObjectiveStub::menus(QList<QAction*>& actions)
{
    Q_UNUSED(actions);
}

void ObjectiveStub::updateContextInfo(QMap<QString, QVariant>& info)
{
    if (writesContext)
        info.insert(QStringLiteral("Optics/Objective"), current);
}

int ObjectiveStub::execute(const KcOperation& operation, bool wait)
{
    Q_UNUSED(wait);
    if (operation.name() != QLatin1String("Objective"))
        return -101;
    // The match is case-sensitive, and a refused name leaves the selection unchanged and sends no
    // signal.
    if (!names.contains(operation.value().toString()))
        return -1;
    current = operation.value().toString();
    // Emitted after the new name is stored, so a slot that calls getValue already sees it.
    // Selecting the current name again signals too.
    emit sigStateChanged(QStringLiteral("Objective"), current);
    return 0;
}

int ObjectiveStub::getValue(const QString& operation, QVariant& value)
{
    if (operation != QLatin1String("Objective"))
        return -101;
    // The name is checked first, so an unknown operation answers -101 even when the objective is
    // gone. Only getValue looks at this flag; both failures leave value untouched.
    if (gone)
        return -3;
    value = current;
    return 0;
}

} // namespace spectrofixture
