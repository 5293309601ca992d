#include "KuiProcFlatField.h"

#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "gui/processors/progress/KuiProcProgressWidget.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "processor/cube/KcProcFlatField.h"
#include "system/KcCameraFlatField.h"
#include "system/KcProxyCamera.h"
#include "util/KLog.h"

#include <QDate>
#include <QMetaMethod>

#include <memory>

KuiProcFlatField::KuiProcFlatField(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer,
                                   const QSharedPointer<KcProxyCamera>& camera, QObject* parent)
    : QObject(parent), m_dataMgr(dataMgr), m_progressExplorer(progressExplorer), m_camera(camera)
{
}

KuiProcFlatField::~KuiProcFlatField()
{
    removeProgressRow();
    // The processor asks its thread to stop and waits for it in bounded slices; never killed.
    delete m_processor;
}

KError KuiProcFlatField::computeBadPixelMap(KcCubeCPtr cube, int gainThreshold, int noiseThreshold,
                                            int offsetThreshold)
{
    if (m_processor && (m_cube != cube || m_processor->isAbortRequested())) {
        // Another cube needs its own flat-field map; an aborted processor serves no more runs.
        removeProgressRow();
        delete m_processor;
        m_processor = nullptr;
    }
    if (!m_processor) {
        m_cube = cube;
        m_processor = new KcProcFlatField(cube, gainThreshold, offsetThreshold, noiseThreshold);
        connect(m_processor, &KcProcFlatField::sigDone, this, &KuiProcFlatField::slotProcessorDone,
                Qt::QueuedConnection);
    } else {
        m_processor->setBadPixelThresholds(gainThreshold, noiseThreshold, offsetThreshold);
        if (m_processor->QThread::isRunning())
            return 0; // the run going on classifies the pixels again before it reports
    }
    if (m_progressExplorer && !m_rowShown) {
        auto* row = new KuiProcProgressWidget(m_processor->getId());
        connect(m_processor, &KcProcessor::sigProgress, row, &KuiProcProgressWidget::slotSetProcessingProgress);
        connect(m_processor, &KcProcessor::sigDescription, row, &KuiProcProgressWidget::slotSetProcessingMessage);
        connect(row, &KuiProcProgressWidget::sigAbortProcess, m_processor, &KcProcessor::slotAbort);
        m_progressExplorer->addProgressWidget(row);
        m_rowShown = true;
    }
    m_processor->start(QThread::InheritPriority);
    return 0;
}

void KuiProcFlatField::removeProgressRow()
{
    if (m_rowShown && m_processor && m_progressExplorer)
        m_progressExplorer->removeProgressWidget(m_processor->getId());
    m_rowShown = false;
}

void KuiProcFlatField::slotProcessorDone(KError result, KcFlatFieldData* data)
{
    removeProgressRow();
    if (result == 0 && data) {
        // The receiver owns the maps; with none (the dialog already gone) they are dropped.
        if (!isSignalConnected(QMetaMethod::fromSignal(&KuiProcFlatField::sigFlatFieldComputed))) {
            delete data;
            return;
        }
        emit sigFlatFieldComputed(0, data);
        return;
    }
    delete data;
    emit sigFlatFieldComputed(result == KErr::Aborted ? 3 : -4, nullptr);
}

QString KuiProcFlatField::makeFlatFieldName() const
{
    QString serial;
    const QSharedPointer<KcProxyCamera> camera = m_camera.toStrongRef();
    if (!camera || camera->getSerialNumber(serial) != 0 || serial.isEmpty())
        serial = QStringLiteral("Unknown");
    return QStringLiteral("FlatField-%2-%3").arg(serial, QDate::currentDate().toString(QStringLiteral("yy-MM-dd")));
}

KError KuiProcFlatField::applyFlatField(const KcFlatFieldData* data)
{
    const QSharedPointer<KcProxyCamera> camera = m_camera.toStrongRef();
    if (!camera || !data || !data->isConsistent()) {
        KLOG_FAILURE(QStringLiteral("Flat field cannot be applied: no camera or no valid flat-field data"));
        return -1;
    }
    // The camera reads one value per detector pixel from each map: maps of another size never reach it.
    QSize sensor(-1, -1);
    if (camera->getSensorSize(sensor) != 0 || sensor != data->getSize()) {
        KLOG_FAILURE(QString("Flat field of %1 x %2 does not match the camera detector (%3 x %4)")
                         .arg(data->getSize().width())
                         .arg(data->getSize().height())
                         .arg(sensor.width())
                         .arg(sensor.height()));
        return -1;
    }
    auto entry = std::make_unique<KcCameraFlatField>();
    entry->gain() = *data->getFloatMap(0);
    entry->offset() = *data->getFloatMap(2);
    entry->badPixels() = *data->getIntMap();
    entry->setSize(data->getSize());
    const QString name = makeFlatFieldName();
    if (camera->setUserFlatField(name, std::move(entry)) != 0)
        return -1;
    return camera->setFlatField(name) == 0 ? 0 : -1;
}

KuiMdiChildCube* KuiProcFlatField::findCubeWindow(KcCubeCPtr cube) const
{
    if (!cube || !m_dataMgr)
        return nullptr;
    for (int id : m_dataMgr->mdiIdsByType(KObjectType::Cube)) {
        auto* window = qobject_cast<KuiMdiChildCube*>(m_dataMgr->mdiChildById(id));
        if (window && window->getData().data() == cube.data())
            return window;
    }
    return nullptr;
}
