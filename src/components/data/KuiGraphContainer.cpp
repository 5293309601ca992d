/*
 * Keeps curves in order and passes their signals on as graph signals that carry the curve's index.
 * A curve enters through append(), which connects it. Its signals then reach the slots here, which
 * look the sender up anew each time, because a removal shifts the indexes behind it. The axis
 * titles follow the first curve until one is set by hand, so they are read again when that curve
 * arrives, is replaced by a removal or gets new data.
 */
#include "KuiGraphContainer.h"

#include "KuiGraphData.h"
#include "KuiGraphDefaults.h"
#include "data/KcSpectrum.h"

#include <QFileInfo>

KuiGraphContainer::KuiGraphContainer()
    : QObject(nullptr)
    , m_name(QStringLiteral("New Graphic"))
    , m_xAxisTitle(QStringLiteral("Wavelength (nm)"))
    , m_yAxisTitle(QStringLiteral("Intensity (count)"))
{
}

KuiGraphContainer::~KuiGraphContainer()
{
    // The member list is emptied before the curves are deleted, so a slot that runs meanwhile
    // finds no sender in it and senderIndex() gives -1.
    const QList<KuiGraphData*> curves = m_curves;
    m_curves.clear();
    qDeleteAll(curves);
}

void KuiGraphContainer::setFilePath(const QString& filePath)
{
    const QFileInfo info(filePath);
    m_name = info.fileName();
    m_path = info.absolutePath();
    // fullPath() joins folder and name without a separator: "/data/a.txt" must give "/data/" and
    // "a.txt". A root folder already ends in a slash and gets no second one.
    if (!m_path.isEmpty() && !m_path.endsWith(QLatin1Char('/')))
        m_path += QLatin1Char('/');
}

void KuiGraphContainer::setXAxisTitle(const QString& title)
{
    m_xAxisTitle = title;
    m_axisTitlesUserSet = true;
}

void KuiGraphContainer::setYAxisTitle(const QString& title)
{
    m_yAxisTitle = title;
    m_axisTitlesUserSet = true;
}

void KuiGraphContainer::followFirstCurve()
{
    // When the last curve is gone, the titles keep the values they had.
    if (m_axisTitlesUserSet || m_curves.isEmpty())
        return;
    m_xAxisTitle = m_curves.first()->xAxisLabel();
    m_yAxisTitle = m_curves.first()->yAxisLabel();
}

void KuiGraphContainer::append(KuiGraphData* curve)
{
    // A curve listed twice would be connected twice and deleted twice by the destructor.
    if (!curve || m_curves.contains(curve))
        return;
    connect(curve, &KuiGraphData::sigNameChanged, this, &KuiGraphContainer::slotNameChanged);
    connect(curve, &KuiGraphData::sigStyleChanged, this, &KuiGraphContainer::slotStyleChanged);
    connect(curve, &KuiGraphData::sigInfoChanged, this, &KuiGraphContainer::slotInfoChanged);
    connect(curve, &KuiGraphData::sigPlotFreezed, this, &KuiGraphContainer::slotPlotFreezed);
    connect(curve, &KuiGraphData::sigDataChanged, this, &KuiGraphContainer::slotDataChanged);
    m_curves.append(curve);
    if (m_curves.size() == 1)
        followFirstCurve();
    emit sigPlotListChanged();
}

void KuiGraphContainer::remove(int index)
{
    if (index < 0 || index >= m_curves.size())
        return;
    KuiGraphData* curve = m_curves.takeAt(index);
    delete curve;
    followFirstCurve();
    emit sigPlotListChanged();
}

void KuiGraphContainer::freeze(int index, bool changeColor)
{
    if (index < 0 || index >= m_curves.size())
        return;
    KuiGraphData* curve = m_curves.at(index);
    t_GraphDataStyle style = curve->style();
    // Freezing comes first so that the curve's present colour is counted when the next one is
    // chosen. With all counts at 0 and a green linked curve, green rises to 1 and blue is picked;
    // setStyle() then gives green back and takes blue. A curve that is already plain is not frozen
    // again but still gets a new colour.
    curve->slotFreezeData();
    if (changeColor) {
        style.color = nextGraphColor();
        curve->setStyle(style);
    }
}

int KuiGraphContainer::senderIndex() const
{
    // sender() is a QObject*; compare as such so a curve that is already being
    // destroyed is never cast.
    QObject* from = sender();
    for (int i = 0; i < m_curves.size(); ++i) {
        if (static_cast<QObject*>(m_curves.at(i)) == from)
            return i;
    }
    return -1;
}

void KuiGraphContainer::slotNameChanged()
{
    const int index = senderIndex();
    if (index >= 0)
        emit sigNameChanged(index);
}

void KuiGraphContainer::slotStyleChanged()
{
    const int index = senderIndex();
    if (index >= 0)
        emit sigStyleChanged(index);
}

void KuiGraphContainer::slotInfoChanged()
{
    const int index = senderIndex();
    if (index >= 0)
        emit sigInfoChanged(index);
}

void KuiGraphContainer::slotDataChanged()
{
    const int index = senderIndex();
    if (index < 0)
        return;
    // Kept for its address alone: a receiver may delete the curve, so it is compared below and not
    // dereferenced.
    QObject* from = sender();
    emit sigDataChanged(index);
    emit sigInfoChanged(index);
    // The receivers may have changed the list meanwhile: look at it again.
    if (!m_curves.isEmpty() && static_cast<QObject*>(m_curves.first()) == from)
        followFirstCurve();
}

void KuiGraphContainer::slotPlotFreezed()
{
    const int index = senderIndex();
    if (index >= 0)
        emit sigPlotFreezed(index);
}

KuiGraphContainer* KuiGraphContainer::clone() const
{
    auto* copy = new KuiGraphContainer;
    copy->m_path = m_path;
    copy->m_name = m_name;
    copy->m_fileState = m_fileState;
    copy->m_locked = m_locked;
    for (const KuiGraphData* curve : m_curves)
        copy->append(curve->clone());
    // After the curves, so the titles are this graph's and not the first curve's.
    copy->m_plotTitle = m_plotTitle;
    copy->m_xAxisTitle = m_xAxisTitle;
    copy->m_yAxisTitle = m_yAxisTitle;
    copy->m_axisTitlesUserSet = m_axisTitlesUserSet;
    return copy;
}

bool KuiGraphContainer::hasSameContent(const KuiGraphContainer& other) const
{
    if (m_plotTitle != other.m_plotTitle || m_xAxisTitle != other.m_xAxisTitle
        || m_yAxisTitle != other.m_yAxisTitle || m_curves.size() != other.m_curves.size())
        return false;
    for (int i = 0; i < m_curves.size(); ++i) {
        const KuiGraphData* a = m_curves.at(i);
        const KuiGraphData* b = other.m_curves.at(i);
        if (a->isVisible() != b->isVisible() || a->style() != b->style())
            return false;
        const KcSpectrumCPtr sa = a->spectrum();
        const KcSpectrumCPtr sb = b->spectrum();
        // One shared spectrum, or none on both sides, needs no comparison; past this point a
        // single null means a difference. The kind of curve is not compared, so a linked curve can
        // equal a plain one.
        if (sa == sb)
            continue;
        if (!sa || !sb || sa->getName() != sb->getName() || sa->getPoints() != sb->getPoints()
            || sa->getInfoMap() != sb->getInfoMap())
            return false;
    }
    return true;
}
