/*
 * Turns a range of Raman shifts into a wavelength plan for a stepped cube. buildPlan() checks the
 * imager, reads the laser wavelength from its filter and passes it with the entered shifts to the
 * static ramanPlan(), which needs no device. reachableRange() answers in the same cm-1 unit as the
 * entries. Failures in planning come back as a nonzero code with a message.
 */
#include "KuiSeqNodeImagerAcqStepRaman.h"

#include "system/filter/IKcProxyFilter.h"
#include "system/filter/KcProxyFilterRaman.h"
#include "system/imager/KcImagerAcqStep.h"
#include "system/imager/KcProxyImager.h"

#include <cmath>

namespace {

// The last wavelength is moved this far (nm) past the stop, so that the last position, which
// comes out at the stop up to rounding, is still taken.
constexpr double seqRamanStopMargin = 1e-7;

} // namespace

KuiSeqNodeImagerAcqStepRaman::KuiSeqNodeImagerAcqStepRaman(IKuiSequencer* sequencer, const QString& componentName)
    : KuiSeqNodeImagerAcq(sequencer, componentName, KNodeType::ImagerAcqStepRaman)
{
    const QString unit = QStringLiteral("cm-1");
    setPropertyUnit(QStringLiteral("Start"), unit);
    setPropertyUnit(QStringLiteral("Stop"), unit);
    setPropertyUnit(QStringLiteral("Step"), unit);
    // Shown as a maximum because the spacing really used is usually smaller than the value
    // entered.
    setPropertyName(QStringLiteral("Step"), QStringLiteral("Max Step"));
    updateDescription();
}

KuiSeqNodeImagerAcqStepRaman::KuiSeqNodeImagerAcqStepRaman(const KuiSeqNodeImagerAcqStepRaman& other)
    : KuiSeqNodeImagerAcq(other)
{
}

KuiSeqNodeImagerAcqStepRaman::~KuiSeqNodeImagerAcqStepRaman() = default;

KuiSeqNode* KuiSeqNodeImagerAcqStepRaman::clone() const
{
    return new KuiSeqNodeImagerAcqStepRaman(*this);
}

std::unique_ptr<KcImagerAcq>
KuiSeqNodeImagerAcqStepRaman::createAcquisition(const QSharedPointer<KcProxyImager>& imager)
{
    return std::make_unique<KcImagerAcqStep>(imager);
}

QString KuiSeqNodeImagerAcqStepRaman::descriptionFormat() const
{
    return QStringLiteral("%1 Raman Acquisition");
}

// Example with a 500 nm laser, 1000 to 2000 cm-1 and a step of 100: the ends lie at 526.316 and
// 555.556 nm, one step is 2.785 nm at the start and 3.069 nm at the stop, so the bound is 2.785.
// The span of 29.240 nm needs 10.5 such steps, rounded up to 11 intervals of 2.658 nm, which makes
// 12 planes.
int KuiSeqNodeImagerAcqStepRaman::ramanPlan(double start, double stop, double maxStep, double laserNm,
                                            double exposure, QList<QPointF>& plan, double& wavelengthStep,
                                            QString* why)
{
    // Cleared first, so that each refusal below leaves the caller an empty plan.
    plan.clear();
    auto refuse = [why](const QString& text) {
        if (why != nullptr)
            *why = text;
        return KErr::Failure;
    };
    // Written as a negated comparison so that NaN is refused too.
    if (!(maxStep > 0.0) || !std::isfinite(maxStep))
        return refuse(QStringLiteral("Invalid Raman step: %1 cm-1 (a positive number is needed).").arg(maxStep));
    // Start, stop, and one step inwards from each end, in wavelengths.
    const double shifts[4] = {start, stop, start + maxStep, stop - maxStep};
    double wavelengths[4] = {-1.0, -1.0, -1.0, -1.0};
    for (int i = 0; i < 4; ++i) {
        if (KcProxyFilterRaman::wavenumberToWavelength(shifts[i], wavelengths[i], laserNm) != 0)
            return refuse(QStringLiteral("Cannot convert %1 cm-1 in wavelength").arg(shifts[i], 0, 'g', 6));
    }
    const double ws = wavelengths[0];
    double we = wavelengths[1];
    const double d0 = std::fabs(ws - wavelengths[2]);
    const double d1 = std::fabs(we - wavelengths[3]);
    // The same shift covers a different wavelength distance at each end; the smaller one satisfies
    // both.
    const double bound = d0 < d1 ? d0 : d1;
    // A positive step can still vanish in rounding: 1000 + 1e-14 is 1000 again, and the zero bound
    // would then be a divisor.
    if (!(bound > 0.0) || !std::isfinite(bound))
        return refuse(QStringLiteral("Invalid Raman step: %1 cm-1 (a positive number is needed).").arg(maxStep));
    const double span = std::fabs(we - ws);
    const double intervals = std::ceil(span / bound);
    // Compared as a double, before the plan is built, so a huge count is refused without being
    // converted or allocated.
    if (!(intervals + 1.0 <= double(kMaxPlanPoints)))
        return refuse(QStringLiteral("Invalid acquisition plan: more than %1 wavelengths.").arg(kMaxPlanPoints));
    // A range narrower than rounding is one point, spaced by the bound for the cube's step.
    wavelengthStep = intervals >= 1.0 ? span / intervals : bound;
    // The margin points away from the start, so it is subtracted when the wavelengths fall.
    we += we >= ws ? seqRamanStopMargin : -seqRamanStopMargin;
    plan = checkedPlan(ws, we, wavelengthStep, exposure, why);
    return plan.isEmpty() ? KErr::Failure : 0;
}

bool KuiSeqNodeImagerAcqStepRaman::reachableRange(const QSharedPointer<KcProxyImager>& imager,
                                                  QPair<double, double>& range, QString& unit) const
{
    // A null filter also ends here, since the cast of a null pointer gives null.
    auto* raman = dynamic_cast<KcProxyFilterRaman*>(imager->filter().data());
    if (raman == nullptr || raman->wavenumberRange(range) != 0)
        return false;
    unit = QStringLiteral("cm-1");
    return true;
}

int KuiSeqNodeImagerAcqStepRaman::buildPlan(const QSharedPointer<KcProxyImager>& imager, double start, double stop,
                                            double step, double exposure, QList<QPointF>& plan, double& planStep,
                                            QString& message)
{
    const QString component = componentName();
    if (!imager->isRamanAvailable()) {
        message = QStringLiteral("'%1' is not configured as a Raman system").arg(component);
        return KErr::Failure;
    }
    const QSharedPointer<IKcProxyFilter> filter = imager->filter();
    if (!filter) {
        message = QStringLiteral("Execution failure: '%1' filter not found.").arg(component);
        return KErr::Failure;
    }
    QVariant value;
    bool isNumber = false;
    const double laser = filter->getValue(QStringLiteral("Laser Wavelength"), value) == 0 ? value.toDouble(&isNumber)
                                                                                           : 0.0;
    if (!isNumber || !std::isfinite(laser)) {
        message = QStringLiteral("Execution failure: cannot get current laser from '%1'").arg(component);
        return KErr::Failure;
    }
    if (ramanPlan(start, stop, step, laser, exposure, plan, planStep, &message) != 0)
        return KErr::Failure;
    // Set only once the plan is accepted; the planes stay spaced in wavelength, only the axis is
    // labelled in wavenumbers.
    setPlanInfo(QStringLiteral("Cube/ZAxis/Key"), QStringLiteral("Wavenumber"));
    setPlanInfo(QStringLiteral("Cube/ZAxis/Name"), QStringLiteral("Wavenumber"));
    setPlanInfo(QStringLiteral("Cube/ZAxis/Unit"), QStringLiteral("cm-1"));
    setPlanInfo(QStringLiteral("Cube/ZAxis/Decimals"), 1);
    return 0;
}
