/*
 * Pins down how a scale model stores its values and which setters announce themselves. Mode and
 * scope signal only when the value changes, data and the relative and absolute scales signal on
 * every call, and ranges, decimals, scope enabling and histogram settings are stored silently.
 * Spies are attached after a model has been prepared, so the counts cover just the calls under
 * test. The last test covers what a copied model takes over and that it is cut off from the
 * original's listeners.
 */
#include "data/KcScaleData.h"

#include "data/KcImage.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Counts every signal of one model.
struct ScaleSpies {
    // A spy records from its construction onwards, so earlier changes to the model are not
    // counted. Declare it after the model, so that it is destroyed first.
    explicit ScaleSpies(KcScaleData* model)
        : data(model, &KcScaleData::sigDataUpdated)
        , mode(model, &KcScaleData::sigScaleModeChanged)
        , scope(model, &KcScaleData::sigScaleScopeChanged)
        , relative(model, &KcScaleData::sigRelativeScaleChanged)
        , absolute(model, &KcScaleData::sigAbsoluteScaleChanged)
    {
    }
    // Comparing this sum besides the single count catches a setter that also emits a signal of
    // another kind.
    int total() const { return data.count() + mode.count() + scope.count() + relative.count() + absolute.count(); }

    QSignalSpy data;
    QSignalSpy mode;
    QSignalSpy scope;
    QSignalSpy relative;
    QSignalSpy absolute;
};

// Every call makes a new image, so two results never share an address. The returned pointer is the
// only reference to it.
KcImageCPtr makeImage()
{
    return KcImageCPtr(new KcImageT<quint16>(QVector<quint16>{1, 2, 3, 4}, KcImageInfo(QSize(2, 2), QMap<QString, QVariant>())));
}

TEST(KcScaleDataTest, NewModelDefaults)
{
    // Absolute scale, absolute range and histogram limits start alike at 0 to 65535, the span of
    // an unsigned 16-bit pixel.
    const KcScaleData model;
    EXPECT_EQ(model.getScaleMode(), 0);
    EXPECT_EQ(model.getScaleScope(), ScaleScopeImage);
    EXPECT_EQ(model.getRelativeScale(), 0.0);
    EXPECT_EQ(model.getAbsoluteMin(), 0.0);
    EXPECT_EQ(model.getAbsoluteMax(), 65535.0);
    EXPECT_EQ(model.getAbsoluteRangeMin(), 0.0);
    EXPECT_EQ(model.getAbsoluteRangeMax(), 65535.0);
    EXPECT_EQ(model.getRelativeMinimum(), 0.0);
    EXPECT_EQ(model.getRelativeMaximum(), 0.9999);
    EXPECT_EQ(model.getAbsoluteDecimals(), 0.0);
    EXPECT_EQ(model.getRelativeDecimals(), 2.0);
    EXPECT_TRUE(model.getData().isNull());
    EXPECT_FALSE(model.isScopeEnabled());
    EXPECT_TRUE(model.isHistogramAutoRange());
    EXPECT_EQ(model.getHistogramMin(), 0.0);
    EXPECT_EQ(model.getHistogramMax(), 65535.0);
    EXPECT_EQ(model.getHistogramYScale(), 0);
    EXPECT_EQ(model.parent(), nullptr);
}

// The absolute setters keep min <= max by swapping with the other bound, and each call
// announces itself exactly once whatever it changed.
enum class AbsoluteSetter { Min, Max, Scale };

// One run of the test below: the model starts with startMin and startMax, the chosen setter is
// called with a (and b), and min and max are what must be stored.
struct AbsoluteCase {
    const char* name;
    double startMin, startMax;
    AbsoluteSetter setter;
    double a, b; // b only for Scale
    double min, max;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

class KcScaleDataAbsoluteTest : public ::testing::TestWithParam<AbsoluteCase>
{
};

// Needed because NaN == NaN is false: a correctly stored NaN would fail a plain comparison.
bool sameValue(double x, double y)
{
    return (std::isnan(x) && std::isnan(y)) || x == y;
}

TEST_P(KcScaleDataAbsoluteTest, KeepsOrderAndSignalsOnce)
{
    const AbsoluteCase& c = GetParam();
    KcScaleData model;
    // This call signals too, so it has to come before the spies are attached.
    model.setAbsoluteScale(c.startMin, c.startMax);
    ScaleSpies spies(&model);
    switch (c.setter) {
    case AbsoluteSetter::Min:
        model.setAbsoluteMin(c.a);
        break;
    case AbsoluteSetter::Max:
        model.setAbsoluteMax(c.a);
        break;
    case AbsoluteSetter::Scale:
        model.setAbsoluteScale(c.a, c.b);
        break;
    }
    EXPECT_PRED2(sameValue, model.getAbsoluteMin(), c.min);
    EXPECT_PRED2(sameValue, model.getAbsoluteMax(), c.max);
    // A swap changes both bounds but must still be announced once, and so must a call that changes
    // nothing.
    EXPECT_EQ(spies.absolute.count(), 1);
    EXPECT_EQ(spies.total(), 1);
}

// A value that crosses the other bound takes its place: minimum 300 on 100 to 200 gives 200 to
// 300, and maximum 50 gives 50 to 100. Values outside the absolute range are kept, not limited.
// Comparisons with NaN are false, so no swap takes place and it stays where it was passed. The
// first field becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, KcScaleDataAbsoluteTest,
    ::testing::Values(
        AbsoluteCase{"MinAboveMaxSwaps", 100, 200, AbsoluteSetter::Min, 300, 0, 200, 300},
        AbsoluteCase{"MinInside", 100, 200, AbsoluteSetter::Min, 150, 0, 150, 200},
        AbsoluteCase{"MinEqualToMax", 100, 200, AbsoluteSetter::Min, 200, 0, 200, 200},
        AbsoluteCase{"MinUnchangedStillSignals", 100, 200, AbsoluteSetter::Min, 100, 0, 100, 200},
        AbsoluteCase{"MinBelowRangeNotClamped", 100, 200, AbsoluteSetter::Min, -5, 0, -5, 200},
        AbsoluteCase{"MaxBelowMinSwaps", 100, 200, AbsoluteSetter::Max, 50, 0, 50, 100},
        AbsoluteCase{"MaxInside", 100, 200, AbsoluteSetter::Max, 150, 0, 100, 150},
        AbsoluteCase{"MaxAboveRangeNotClamped", 100, 200, AbsoluteSetter::Max, 1e9, 0, 100, 1e9},
        AbsoluteCase{"ScaleReversed", 0, 65535, AbsoluteSetter::Scale, 500, 10, 10, 500},
        AbsoluteCase{"ScaleInOrder", 0, 65535, AbsoluteSetter::Scale, 10, 500, 10, 500},
        AbsoluteCase{"ScaleEqual", 0, 65535, AbsoluteSetter::Scale, 7, 7, 7, 7},
        AbsoluteCase{"ScaleNaNKeepsOrderGiven", 0, 65535, AbsoluteSetter::Scale, kNaN, 5, kNaN, 5},
        AbsoluteCase{"MinNaNStoredAsGiven", 100, 200, AbsoluteSetter::Min, kNaN, 0, kNaN, 200},
        AbsoluteCase{"MaxNaNStoredAsGiven", 100, 200, AbsoluteSetter::Max, kNaN, 0, 100, kNaN}),
    [](const ::testing::TestParamInfo<AbsoluteCase>& info) { return std::string(info.param.name); });

TEST(KcScaleDataTest, ModeAndScopeSignalOnlyRealChanges)
{
    KcScaleData model;
    ScaleSpies spies(&model);
    // The second call repeats the value and must stay silent. Going back to 0 is a real change, so
    // mode counts two signals, and the total of 3 at the end adds the one for scope.
    model.setScaleMode(1);
    model.setScaleMode(1);
    EXPECT_EQ(model.getScaleMode(), 1);
    EXPECT_EQ(spies.mode.count(), 1);
    model.setScaleMode(0);
    EXPECT_EQ(spies.mode.count(), 2);

    model.setScaleScope(ScaleScopeImage); // already the scope
    EXPECT_EQ(spies.scope.count(), 0);
    model.setScaleScope(ScaleScopeCube);
    model.setScaleScope(ScaleScopeCube);
    EXPECT_EQ(model.getScaleScope(), ScaleScopeCube);
    EXPECT_EQ(spies.scope.count(), 1);
    EXPECT_EQ(spies.total(), 3);
}

TEST(KcScaleDataTest, RelativeScaleAlwaysSignalsAndIsNotClamped)
{
    KcScaleData model;
    ScaleSpies spies(&model);
    model.setRelativeScale(0.05);
    model.setRelativeScale(0.05);
    EXPECT_EQ(spies.relative.count(), 2);
    model.setRelativeScale(1.5); // beyond the widget's 0.9999: stored as given
    EXPECT_EQ(model.getRelativeScale(), 1.5);
    EXPECT_EQ(spies.relative.count(), 3);
    EXPECT_EQ(spies.total(), 3);
}

TEST(KcScaleDataTest, SetDataAlwaysSignalsAndReleasesThePreviousImage)
{
    KcScaleData model;
    ScaleSpies spies(&model);
    KcImageCPtr first = makeImage();
    // A weak pointer observes the image without keeping it alive, which makes its release visible.
    const QWeakPointer<const KcImage> watch = first;
    model.setData(first);
    model.setData(first); // same pointer: still announced
    EXPECT_EQ(spies.data.count(), 2);
    EXPECT_EQ(model.getData().data(), first.data());

    // Drops the test's own reference, leaving the model as the sole owner.
    first.reset();
    EXPECT_FALSE(watch.isNull()); // the model keeps it alive
    model.setData(makeImage());
    EXPECT_TRUE(watch.isNull()); // replaced: its last reference went
    EXPECT_EQ(spies.data.count(), 3);
    EXPECT_EQ(spies.total(), 3);
}

TEST(KcScaleDataTest, PlainSettersStoreWithoutSignals)
{
    KcScaleData model;
    ScaleSpies spies(&model);
    // Unlike setAbsoluteScale, the range setter does not swap its bounds: 10 stays the minimum and
    // 5 the maximum.
    model.setAbsoluteRange(10.0, 5.0); // stored in the order passed
    model.setAbsoluteDecimals(3);
    model.setScopeEnabled(true);
    model.setHistogramAutoRange(false);
    model.setHistogramMin(-1.0);
    model.setHistogramMax(42.0);
    model.setHistogramYScale(1);

    EXPECT_EQ(model.getAbsoluteRangeMin(), 10.0);
    EXPECT_EQ(model.getAbsoluteRangeMax(), 5.0);
    EXPECT_EQ(model.getAbsoluteDecimals(), 3.0);
    EXPECT_TRUE(model.isScopeEnabled());
    EXPECT_FALSE(model.isHistogramAutoRange());
    EXPECT_EQ(model.getHistogramMin(), -1.0);
    EXPECT_EQ(model.getHistogramMax(), 42.0);
    EXPECT_EQ(model.getHistogramYScale(), 1);
    EXPECT_EQ(spies.total(), 0);
}

TEST(KcScaleDataTest, CopyKeepsValuesButNotDecimalsNorConnections)
{
    QObject owner;
    auto model = std::make_unique<KcScaleData>();
    // Gives the original a parent, so that the copy having none proves that parentage is not taken
    // over.
    model->setParent(&owner);
    model->setScaleMode(1);
    model->setScaleScope(ScaleScopeCube);
    model->setRelativeScale(0.02);
    model->setAbsoluteScale(12.5, 900.0);
    model->setAbsoluteRange(-2147483648.0, 2147483647.0);
    model->setAbsoluteDecimals(3);
    model->setData(makeImage());
    model->setScopeEnabled(true);
    model->setHistogramAutoRange(false);
    model->setHistogramMin(3.0);
    model->setHistogramMax(4.0);
    model->setHistogramYScale(1);

    // Attached to the original after all its setters ran, to show later that changing a copy emits
    // nothing from it.
    ScaleSpies originalSpies(model.get());
    const KcScaleData copy(*model);
    EXPECT_EQ(copy.parent(), nullptr);
    // The original was set to 3 decimals, but the copy starts again at the default of 0.
    EXPECT_EQ(copy.getAbsoluteDecimals(), 0.0);
    EXPECT_EQ(copy.getRelativeDecimals(), 2.0);
    EXPECT_EQ(copy.getScaleMode(), 1);
    EXPECT_EQ(copy.getScaleScope(), ScaleScopeCube);
    EXPECT_EQ(copy.getRelativeScale(), 0.02);
    EXPECT_EQ(copy.getAbsoluteMin(), 12.5);
    EXPECT_EQ(copy.getAbsoluteMax(), 900.0);
    EXPECT_EQ(copy.getAbsoluteRangeMin(), -2147483648.0);
    EXPECT_EQ(copy.getAbsoluteRangeMax(), 2147483647.0);
    EXPECT_EQ(copy.getRelativeMinimum(), 0.0);
    EXPECT_EQ(copy.getRelativeMaximum(), 0.9999);
    // The image is shared, not cloned: both models point to the same object.
    EXPECT_EQ(copy.getData().data(), model->getData().data());
    EXPECT_TRUE(copy.isScopeEnabled());
    EXPECT_FALSE(copy.isHistogramAutoRange());
    EXPECT_EQ(copy.getHistogramMin(), 3.0);
    EXPECT_EQ(copy.getHistogramMax(), 4.0);
    EXPECT_EQ(copy.getHistogramYScale(), 1);

    // Changing the snapshot does not reach the original's listeners.
    KcScaleData snapshot(*model);
    snapshot.setAbsoluteMin(1.0);
    snapshot.setScaleMode(0);
    EXPECT_EQ(originalSpies.total(), 0);
    EXPECT_EQ(model->getAbsoluteMin(), 12.5);
    // A QObject deletes its children, so detaching leaves the unique_ptr as the only owner.
    model->setParent(nullptr);
}

} // namespace
