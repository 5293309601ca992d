/*
 * Holds one curve's spectrum and replaces it whenever the name, the info text or the source data
 * changes. For a linked curve, the slots compute a new spectrum from the cube they are handed,
 * using the plane, position or source pixels recorded in the old spectrum, and pass it to
 * replaceData(), which accepts or drops it. The curve's kind decides which slots have an effect
 * and whether its colour is counted in the shared colour list. That count must stay balanced
 * through construction, restyling, freezing and destruction.
 */
#include "KuiGraphData.h"

#include "KuiGraphDefaults.h"
#include "data/KcSpectrum.h"
#include "processor/KcProcSpectrum.h"

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QThread>

namespace {

const QString plotInfoKey = QStringLiteral("Plot/Info");

// A copy of the spectrum that keeps where in a cube it was taken from: a linked
// curve recomputes itself from that record, so renaming it must not lose it.
KcSpectrumPtr copySpectrum(const KcSpectrumCPtr& spectrum)
{
    KcSpectrumPtr copy(new KcSpectrum(*spectrum));
    copy->setPosition(spectrum->getPosition().x(), spectrum->getPosition().y());
    copy->setSourcePixels(spectrum->getSourcePixels());
    return copy;
}

} // namespace

KuiGraphData::KuiGraphData(t_GraphType type, KcSpectrumCPtr spectrum, const QColor& color)
    : QObject(nullptr)
    , m_type(type)
    , m_spectrum(spectrum)
{
    // Only an opaque RGB colour can match the colour list.
    m_style.color = QColor(color.rgb());
    // A linked curve takes no use of its colour here; slotFreezeData() takes it if the curve
    // becomes plain later.
    if (m_type == GraphPlain)
        acquireGraphColor(m_style.color);
    // Curves may be built in a reader's thread; their signals are served in the GUI thread.
    QCoreApplication* app = QCoreApplication::instance();
    // An object can only be pushed away from its own thread, which during construction is the
    // current one, and only while it has no parent. Without an application object the curve stays
    // where it was built.
    if (app && thread() != app->thread())
        moveToThread(app->thread());
}

KuiGraphData::~KuiGraphData()
{
    // Matches the use taken by the constructor, or by slotFreezeData() for a curve that began as
    // linked.
    if (m_type == GraphPlain)
        releaseGraphColor(m_style.color);
}

int KuiGraphData::create(KcSpectrumCPtr spectrum, KuiGraphData** out)
{
    if (!spectrum || !out)
        return -1;
    *out = new KuiGraphData(GraphPlain, spectrum, nextGraphColor());
    return 0;
}

KuiGraphData* KuiGraphData::clone() const
{
    auto* copy = new KuiGraphData(m_type, m_spectrum ? KcSpectrumCPtr(m_spectrum->clone()) : KcSpectrumCPtr(),
                                  m_style.color);
    // Brings over the pen and symbol settings, which the constructor does not take. For a plain
    // curve it also gives back the colour use the constructor took and takes one for the same
    // colour, so the copy ends up holding one.
    copy->setStyle(m_style);
    copy->m_visible = m_visible;
    return copy;
}

QString KuiGraphData::name() const
{
    return m_spectrum->getName();
}

void KuiGraphData::setName(const QString& name)
{
    // An unchanged name sends no signal, so two objects that pass their names to each other stop
    // after one round.
    if (name == m_spectrum->getName())
        return;
    KcSpectrumPtr copy = copySpectrum(m_spectrum);
    copy->setName(name);
    m_spectrum = copy;
    emit sigNameChanged(name);
}

QString KuiGraphData::info() const
{
    QString text;
    if (m_spectrum->getInfoString(plotInfoKey, text, true) != 0)
        return QString();
    return text;
}

void KuiGraphData::setInfo(const QString& info)
{
    // A linked curve's text comes from its target or selection.
    if (m_type != GraphPlain)
        return;
    KcSpectrumPtr copy = copySpectrum(m_spectrum);
    copy->setInfoString(plotInfoKey, info);
    m_spectrum = copy;
    emit sigInfoChanged();
}

QVector<QPointF> KuiGraphData::points() const
{
    return m_spectrum->getPoints();
}

QString KuiGraphData::xAxisLabel() const
{
    return makeAxisLabel(m_spectrum.data(), QStringLiteral("Plot/XAxis"));
}

QString KuiGraphData::yAxisLabel() const
{
    return makeAxisLabel(m_spectrum.data(), QStringLiteral("Plot/YAxis"));
}

void KuiGraphData::setStyle(const t_GraphDataStyle& style)
{
    if (m_type == GraphPlain) {
        // Giving back before taking keeps the count right when the colour stays the same: 1 goes
        // to 0 and back to 1. A linked curve skips both steps because it holds no use.
        releaseGraphColor(m_style.color);
        acquireGraphColor(style.color);
    }
    m_style = style;
    emit sigStyleChanged();
    emit sigColorChanged(m_style.color);
}

void KuiGraphData::slotFreezeData()
{
    // A second freeze would take a second use of the colour, while the destructor gives back only
    // one.
    if (m_type == GraphPlain)
        return;
    m_type = GraphPlain;
    emit sigPlotFreezed(this);
    // From now on the curve holds its colour itself.
    acquireGraphColor(m_style.color);
}

void KuiGraphData::slotNameChanged(QString name)
{
    setName(name);
}

void KuiGraphData::slotColorChanged(QColor color)
{
    if (color == m_style.color)
        return;
    t_GraphDataStyle style = m_style;
    style.color = color;
    setStyle(style);
}

void KuiGraphData::replaceData(const KcSpectrumPtr& computed)
{
    // The result codes are not consulted: an empty result leaves the curve as it was.
    if (computed->isEmpty())
        return;
    // The computed spectrum is still private to this call, so it can be renamed in place; once
    // stored it is shared and constant.
    computed->setName(m_spectrum->getName());
    m_spectrum = computed;
    emit sigDataChanged(m_spectrum->getPoints());
}

void KuiGraphData::slotPositionChanged(KcCubeCPtr cube, QPoint position)
{
    if (!cube)
        return;
    // Position and plane come from the spectrum now shown, so they describe the last computation
    // that was accepted.
    const QPoint current = m_spectrum->getPosition();
    const int plane = m_spectrum->getImageIndex();
    KcSpectrumPtr computed(new KcSpectrum());
    switch (m_type) {
    case GraphTargetSpectrum:
        getSpectrum(cube.data(), position.x(), position.y(), computed.data());
        break;
    // For a curve at (10, 20), a move to (15, 20) stops here, while a move to (10, 21) computes
    // row 21.
    case GraphTargetRowProfile:
        // Moving along its own row does not change a row profile.
        if (position.y() == current.y())
            return;
        makeXProfil(cube.data(), plane, position.x(), position.y(), computed.data());
        break;
    case GraphTargetColumnProfile:
        if (position.x() == current.x())
            return;
        makeYProfil(cube.data(), plane, position.x(), position.y(), computed.data());
        break;
    default:
        return;
    }
    replaceData(computed);
}

void KuiGraphData::slotSelectionChanged(KcCubeCPtr cube, QVector<QPoint> points)
{
    if (!cube)
        return;
    const int plane = m_spectrum->getImageIndex();
    KcSpectrumPtr computed(new KcSpectrum());
    switch (m_type) {
    case GraphSelectionSpectrum:
        // The mean spectrum runs across all planes, so the stored plane matters only to the two
        // profiles below.
        makeSpectrum(cube.data(), points, computed.data());
        break;
    case GraphSelectionXProfile:
        makeCubeXSelectionProfil(cube.data(), plane, points, computed.data());
        break;
    case GraphSelectionYProfile:
        makeCubeYSelectionProfil(cube.data(), plane, points, computed.data());
        break;
    default:
        return;
    }
    replaceData(computed);
}

void KuiGraphData::slotImageIdxChanged(KcCubeCPtr cube, int imageIndex)
{
    // Curves that are not profiles can pass this test, but recomputeProfile() then leaves them
    // unchanged.
    if (imageIndex == m_spectrum->getImageIndex())
        return;
    recomputeProfile(cube, imageIndex);
}

void KuiGraphData::slotDataChanged(KcCubeCPtr cube)
{
    // Profiles only: pixel spectra and selection mean spectra keep their values.
    recomputeProfile(cube, m_spectrum->getImageIndex());
}

// Target profiles start from the stored position and selection profiles from the stored source
// pixels. This is why copySpectrum() has to carry both over when a curve is renamed.
void KuiGraphData::recomputeProfile(const KcCubeCPtr& cube, int imageIndex)
{
    if (!cube)
        return;
    const QPoint current = m_spectrum->getPosition();
    KcSpectrumPtr computed(new KcSpectrum());
    switch (m_type) {
    case GraphTargetRowProfile:
        makeXProfil(cube.data(), imageIndex, current.x(), current.y(), computed.data());
        break;
    case GraphTargetColumnProfile:
        makeYProfil(cube.data(), imageIndex, current.x(), current.y(), computed.data());
        break;
    case GraphSelectionXProfile:
        makeCubeXSelectionProfil(cube.data(), imageIndex, m_spectrum->getSourcePixels(), computed.data());
        break;
    case GraphSelectionYProfile:
        makeCubeYSelectionProfil(cube.data(), imageIndex, m_spectrum->getSourcePixels(), computed.data());
        break;
    default:
        return;
    }
    replaceData(computed);
}

QIcon KuiGraphData::icon() const
{
    switch (m_type) {
    case GraphTargetSpectrum:
        return tintedIcon(QStringLiteral(":/targetWhite_Ico"), m_style.color);
    case GraphTargetRowProfile:
        return tintedIcon(QStringLiteral(":/xProfileWhite_Ico"), m_style.color);
    case GraphTargetColumnProfile:
        return tintedIcon(QStringLiteral(":/yProfileWhite_Ico"), m_style.color);
    // Selection icons are used as they are, without the curve's colour; only the target icons
    // above are tinted.
    case GraphSelectionSpectrum:
        return QIcon(QStringLiteral(":/selection_Ico"));
    case GraphSelectionXProfile:
        return QIcon(QStringLiteral(":/xProfileSelection_Ico"));
    case GraphSelectionYProfile:
        return QIcon(QStringLiteral(":/yProfileSelection_Ico"));
    case GraphPlain:
    default:
        return QIcon(QStringLiteral(":/anchor_Ico"));
    }
}

QIcon tintedIcon(const QString& resourcePath, const QColor& color)
{
    QImage image(resourcePath);
    if (image.isNull())
        return QIcon();
    // This format stores each pixel as one QRgb with colour channels not multiplied by alpha. The
    // cast below relies on the first, and scaling the colours without touching alpha on the
    // second.
    image = image.convertToFormat(QImage::Format_ARGB32);
    const int kr = color.red();
    const int kg = color.green();
    const int kb = color.blue();
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            // With a red value of 170 in the colour, a white pixel's 255 becomes 170, a grey 128
            // becomes 85 (rounded down) and 0 stays 0. Products reach at most 65025, well within
            // int.
            line[x] = qRgba(qRed(p) * kr / 255, qGreen(p) * kg / 255, qBlue(p) * kb / 255, qAlpha(p));
        }
    }
    // QPixmap belongs to the GUI thread, so this function and icon() are to be called there.
    return QIcon(QPixmap::fromImage(image));
}
