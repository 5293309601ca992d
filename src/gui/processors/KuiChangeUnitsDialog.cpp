/*
 * Lets the user swap the axis descriptions in the metadata of a window's cube. init clones the
 * cube shown and builds combo boxes for the axes with a choice. A change of X or Y copies a
 * numbered description over the one in use and updates the camera proxy; a change of Z writes a
 * description for the chosen plane key. The window then receives a clone of the edited cube. A row
 * in an X or Y combo box doubles as the number in the metadata key, so lists and keys must grow in
 * step.
 */
#include "KuiChangeUnitsDialog.h"

#include "data/KcCube.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildCamera.h"
#include "system/camera/KcProxyCamera.h"
#include "gui/data-viewer/mdi/KuiMdiChild.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "processor/KcProcSpectrum.h"
#include "util/KAppOptions.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// updateCameraContext cuts seven characters, the length of "Camera/", from keys that start with
// the X or Y prefix, so a change of that part needs a change there too.
const QString xAxisKey = QStringLiteral("Camera/XAxis");
const QString yAxisKey = QStringLiteral("Camera/YAxis");
const QString zAxisKey = QStringLiteral("Cube/ZAxis");
const QString indexName = QStringLiteral("Index");

QString alternativeKey(const QString& axisKey, int index)
{
    return axisKey + QLatin1Char('/') + QString::number(index);
}

// Copies the five parts of an axis description; a part the source lacks (or that cannot be
// read as its type) is removed from the target, so no part of the old description survives.
void copyDescription(KcData* data, const QString& source, const QString& target)
{
    const auto name = [](const QString& prefix, const char* part) { return prefix + QLatin1String(part); };
    QString text;
    for (const char* part : {"/Name", "/Unit"}) {
        if (data->getInfoString(name(source, part), text, true) == 0)
            data->setInfoString(name(target, part), text);
        else
            data->removeInfo(name(target, part));
    }
    int decimals = 0;
    if (data->getInfoInt(name(source, "/Decimals"), decimals, true) == 0)
        data->setInfoInt(name(target, "/Decimals"), decimals);
    else
        data->removeInfo(name(target, "/Decimals"));
    QVector<double> coefficients;
    if (data->getInfoDoubleVector(name(source, "/Coefs"), coefficients, true) == 0)
        data->setInfoDoubleVector(name(target, "/Coefs"), coefficients);
    else
        data->removeInfo(name(target, "/Coefs"));
    QVector<QVector<double>> values;
    if (data->getInfoDoubleMatrix(name(source, "/Values"), values, true) == 0)
        data->setInfoDoubleMatrix(name(target, "/Values"), values);
    else
        data->removeInfo(name(target, "/Values"));
}
}

KuiChangeUnitsDialog::KuiChangeUnitsDialog(KuiDataMgr* dataMgr)
    : QDialog(dataMgr ? dataMgr->currentMdiChild() : nullptr)
    , m_dataMgr(dataMgr)
{
}

KuiChangeUnitsDialog::~KuiChangeUnitsDialog() = default;

KError KuiChangeUnitsDialog::init()
{
    if (!m_dataMgr)
        return -1;
    // The id is kept rather than the pointer: later updates look the window up again, and so still
    // aim at this one when another has become active.
    m_windowId = m_dataMgr->currentMdiId();
    KuiMdiChildImageViewer* window = m_dataMgr->imageViewerById(m_windowId);
    if (!window)
        return -1;
    if (const auto* camera = qobject_cast<const KuiMdiChildCamera*>(window)) {
        if (camera->getState() != KuiMdiChildCamera::Idle)
            return -2;
    }
    const KcCubeCPtr shown = window->getData();
    if (!shown)
        return -1;
    m_cube = KcCubePtr(shown->clone());

    if (m_cube->isEmpty())
        return -1;
    QString currentX, currentY;
    const QStringList xNames = readAxisNames(xAxisKey, &currentX);
    const QStringList yNames = readAxisNames(yAxisKey, &currentY);
    // One index serves both axes in a joint choice, so the lists must agree in names and order.
    // "X-Position" against "Y-Position" already makes them differ and leads to separate choices. A
    // list with a single name gets no combo box.
    if (xNames == yNames && xNames.size() > 1) {
        m_xyAxis = makeChoice(QStringLiteral("cB_XYAxis"), xNames, currentX);
    } else {
        if (xNames.size() > 1)
            m_xAxis = makeChoice(QStringLiteral("cB_XAxis"), xNames, currentX);
        if (yNames.size() > 1)
            m_yAxis = makeChoice(QStringLiteral("cB_YAxis"), yNames, currentY);
    }

    if (m_cube->getImageCount() >= 2 && setupZChoice() != 0)
        return -1;

    if (!m_xAxis && !m_yAxis && !m_xyAxis && !m_zAxis)
        return -3;

    auto* grid = new QGridLayout;
    const std::pair<QComboBox*, const char*> rows[] = {
        {m_xAxis, "X-Axis Unit:"}, {m_yAxis, "Y-Axis Unit:"}, {m_xyAxis, "XY-Axis Unit:"}, {m_zAxis, "Z-Axis Unit:"}};
    int row = 0;
    for (const auto& r : rows) {
        if (!r.first)
            continue;
        grid->addWidget(new QLabel(QString::fromLatin1(r.second), this), row, 0);
        grid->addWidget(r.first, row, 1);
        ++row;
    }
    // Ok is the only button because each change has been applied by the time it is pressed;
    // accepting merely closes the dialog.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);

    // Connected only now: filling and presetting the choices applies nothing.
    const auto changed = QOverload<int>::of(&QComboBox::currentIndexChanged);
    if (m_xAxis)
        connect(m_xAxis, changed, this, &KuiChangeUnitsDialog::slotXAxisChanged);
    if (m_yAxis)
        connect(m_yAxis, changed, this, &KuiChangeUnitsDialog::slotYAxisChanged);
    if (m_xyAxis)
        connect(m_xyAxis, changed, this, &KuiChangeUnitsDialog::slotXYAxisChanged);
    if (m_zAxis)
        connect(m_zAxis, changed, this, &KuiChangeUnitsDialog::slotZAxisChanged);
    return 0;
}

// Counts up from 0 and stops at the first number without a readable name, so alternatives after a
// gap are not seen. New entries are appended at number names.size(), which keeps list position and
// key number equal, as applyAlternative needs.
QStringList KuiChangeUnitsDialog::readAxisNames(const QString& axisKey, QString* current)
{
    const QString position = axisKey == xAxisKey ? QStringLiteral("X-Position") : QStringLiteral("Y-Position");
    QStringList names;
    QString name;
    while (m_cube->getInfoString(alternativeKey(axisKey, names.size()) + QStringLiteral("/Name"), name, true) == 0)
        names << name;

    current->clear();
    const bool inUse = m_cube->getInfoString(axisKey + QStringLiteral("/Name"), *current, true) == 0;
    // The pixel-position alternative is stored as "Index" and offered by its axis's name.
    for (QString& entry : names) {
        if (entry == indexName)
            entry = position;
    }
    if (!inUse)
        return names;
    // Only a name is written; the parts this entry lacks are removed from the axis when it is
    // chosen. A position that is itself in use is left to the next step.
    if (!names.contains(position) && *current != position) {
        m_cube->setInfoString(alternativeKey(axisKey, names.size()) + QStringLiteral("/Name"), position);
        names << position;
    }
    // Choosing another entry overwrites the description in use, so it is first saved as an
    // alternative to return to. With no stored alternative and "Length" in use on X, the position
    // becomes "Camera/XAxis/0" and the saved description "Camera/XAxis/1". An empty list here
    // means that the position alone is in use, with nothing to switch to.
    if (!names.contains(*current) && !names.isEmpty()) {
        copyDescription(m_cube.data(), axisKey, alternativeKey(axisKey, names.size()));
        names << *current;
    }
    return names;
}

QComboBox* KuiChangeUnitsDialog::makeChoice(const QString& objectName, const QStringList& names,
                                            const QString& current)
{
    auto* choice = new QComboBox(this);
    choice->setObjectName(objectName);
    choice->addItems(names);
    const int shown = names.indexOf(current);
    if (shown >= 0)
        choice->setCurrentIndex(shown);
    return choice;
}

KError KuiChangeUnitsDialog::setupZChoice()
{
    QMap<QString, QVariant> plane;
    if (m_cube->getImageInfoMap(0, plane) != 0)
        return -1;
    QString name, key, unit;
    QVector<double> coefficients;
    QVector<QVector<double>> values;
    getAxisInfoByKey(m_cube.data(), zAxisKey, &name, &key, &unit, &coefficients, &values);

    // A repeated call refills the same combo box; slotZAxisChanged may be connected by then, so
    // signals are blocked while the entries are replaced and preselected.
    if (!m_zAxis) {
        m_zAxis = new QComboBox(this);
        m_zAxis->setObjectName(QStringLiteral("cB_ZAxis"));
    }
    const QSignalBlocker block(m_zAxis);
    m_zAxis->clear();
    // "Index" is offered even when the plane has no such key. When it has one, the loop below adds
    // it, and adding it here too would list it twice.
    if (!plane.contains(indexName))
        m_zAxis->addItem(indexName);
    const bool angleShown = isHiddenFeaturesRunLevel();
    for (auto it = plane.constBegin(); it != plane.constEnd(); ++it) {
        if (it.key() == QLatin1String("GratingID") || (it.key() == QLatin1String("Angle") && !angleShown))
            continue;
        m_zAxis->addItem(it.key());
    }
    const int shown = m_zAxis->findText(key, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (shown >= 0)
        m_zAxis->setCurrentIndex(shown);
    return 0;
}

// Copies from the numbered alternative to the axis itself, the reverse of the save in
// readAxisNames. An index of -1, which an empty combo box reports, changes nothing. Refreshing the
// window is left to the caller, who may apply two axes first.
void KuiChangeUnitsDialog::applyAlternative(int index, const QString& axisKey)
{
    if (!m_cube || index < 0)
        return;
    copyDescription(m_cube.data(), alternativeKey(axisKey, index), axisKey);
    updateCameraContext();
}

void KuiChangeUnitsDialog::updateCameraContext()
{
    auto* window = qobject_cast<KuiMdiChildCamera*>(m_dataMgr->imageViewerById(m_windowId));
    const QSharedPointer<KcProxyCamera> camera = window ? window->getCameraProxy() : nullptr;
    if (!camera)
        return;
    QMap<QString, QVariant> context = camera->contextInfo();
    // Old axis entries go first, since inserting alone would leave parts that the new description
    // lacks. erase returns the next iterator, so only the other branch advances.
    for (auto it = context.begin(); it != context.end();) {
        if (it.key().startsWith(QLatin1String("XAxis/")) || it.key().startsWith(QLatin1String("YAxis/")))
            it = context.erase(it);
        else
            ++it;
    }
    const QMap<QString, QVariant> info = m_cube->getInfoMap();
    for (auto it = info.constBegin(); it != info.constEnd(); ++it) {
        // Numbered alternatives match the prefix too and travel along: "Camera/XAxis/1/Unit"
        // becomes "XAxis/1/Unit".
        if (it.key().startsWith(xAxisKey) || it.key().startsWith(yAxisKey))
            context.insert(it.key().mid(7), it.value()); // without "Camera/"
    }
    camera->setContextInfo(context);
}

// Must run after the edits to m_cube, since the window gets a clone of its state at this moment.
// The clone keeps later edits away from a cube already handed out.
void KuiChangeUnitsDialog::refreshWindow()
{
    KuiMdiChildImageViewer* window = m_dataMgr->imageViewerById(m_windowId);
    if (!window || !m_cube)
        return;
    // A window locked by a running command stays locked with its new data.
    KcCubePtr fresh(m_cube->clone());
    fresh->setLocked(window->isDataLocked());
    window->setData(fresh);
}

void KuiChangeUnitsDialog::slotXAxisChanged()
{
    if (!m_xAxis)
        return;
    applyAlternative(m_xAxis->currentIndex(), xAxisKey);
    refreshWindow();
}

void KuiChangeUnitsDialog::slotYAxisChanged()
{
    if (!m_yAxis)
        return;
    applyAlternative(m_yAxis->currentIndex(), yAxisKey);
    refreshWindow();
}

// This combo box exists only when both lists matched, so one index is valid for both axes. The
// refresh waits until both are applied, so the window is not handed a cube with only X changed.
void KuiChangeUnitsDialog::slotXYAxisChanged()
{
    if (!m_xyAxis)
        return;
    applyAlternative(m_xyAxis->currentIndex(), xAxisKey);
    applyAlternative(m_xyAxis->currentIndex(), yAxisKey);
    refreshWindow();
}

void KuiChangeUnitsDialog::slotZAxisChanged()
{
    if (!m_cube || !m_zAxis)
        return;
    const QString key = m_zAxis->currentText();
    // An invalid value removes the part instead of leaving that of the previous key:
    // "TimeExposure" has no decimals and "Index" has no unit. An int keeps its type; other values
    // are stored as text.
    const auto write = [this](const char* part, const QVariant& value) {
        const QString target = zAxisKey + QLatin1String(part);
        if (!value.isValid())
            m_cube->removeInfo(target);
        else if (value.type() == QVariant::Int)
            m_cube->setInfoInt(target, value.toInt());
        else
            m_cube->setInfoString(target, value.toString());
    };
    // Name, unit and decimals of the plane keys that have them; any other key names itself.
    struct Known {
        const char* key;
        const char* name;
        QVariant unit;
        QVariant decimals;
    };
    const Known known[] = {
        {"Wavelength", "Wavelength", QStringLiteral("nm"), 2}, {"Wavenumber", "Wavenumber", QStringLiteral("cm-1"), 1},
        {"Angle", "Angle", QStringLiteral("deg"), 3},          {"TimeExposure", "Exposure Time", QStringLiteral("s"), {}},
        {"Index", "Index", {}, 0},
    };
    QString name = key;
    QVariant unit, decimals;
    for (const Known& k : known) {
        if (key == QLatin1String(k.key)) {
            name = QString::fromLatin1(k.name);
            unit = k.unit;
            decimals = k.decimals;
        }
    }
    write("/Key", key);
    write("/Name", name);
    write("/Unit", unit);
    write("/Decimals", decimals);
    // Stored coefficients belong to the previous key and must not carry over to the new one.
    m_cube->removeInfo(zAxisKey + QStringLiteral("/Coefs"));
    refreshWindow();
}
