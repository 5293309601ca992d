#include "data/KcDataUtils.h"

#include <gtest/gtest.h>

namespace {

using InfoMap = QMap<QString, QVariant>;

struct AxisCase {
    const char* name;
    InfoMap before;
    QString prefix;
    QString axisName;
    QString unit;
    int decimals;
    QVariantList coefs;
    InfoMap after; // the whole map: nothing else may be written
};

const QVariantList kWavelengthCoefs{400.0, 0.5};

InfoMap with(InfoMap map, const InfoMap& changes)
{
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// The four keys of one descriptor below base ("XAxis" for the current one, "XAxis/1" for an entry).
InfoMap descriptor(const QString& base, const QString& name, const QString& unit, int decimals,
                   const QVariantList& coefs)
{
    return InfoMap{{base + "/Name", name}, {base + "/Unit", unit}, {base + "/Decimals", decimals}, {base + "/Coefs", coefs}};
}

// A descriptor written both as list entry `index` and as the current one.
InfoMap listedAndCurrent(const QString& prefix, int index, const QString& name, const QString& unit, int decimals,
                         const QVariantList& coefs)
{
    return with(descriptor(prefix + "/" + QString::number(index), name, unit, decimals, coefs),
                descriptor(prefix, name, unit, decimals, coefs));
}

// The map left by adding Wavelength to an empty X axis.
InfoMap wavelengthMap()
{
    return with({{"XAxis/0/Name", "X-Position"}}, listedAndCurrent("XAxis", 1, "Wavelength", "nm", 2, kWavelengthCoefs));
}

std::vector<AxisCase> axisCases()
{
    const QVariantList wavenumberCoefs{25000.0, -1.5};
    std::vector<AxisCase> cases;

    cases.push_back({"EmptyXAxisGetsPositionEntryAndCurrent", InfoMap(), "XAxis", "Wavelength", "nm", 2,
                     kWavelengthCoefs, wavelengthMap()});

    cases.push_back({"EmptyYAxisGetsYPosition", InfoMap(), "YAxis", "Distance", "um", 1, {0.0, 2.0},
                     with({{"YAxis/0/Name", "Y-Position"}}, listedAndCurrent("YAxis", 1, "Distance", "um", 1, {0.0, 2.0}))});

    cases.push_back({"OtherPrefixCountsAsYAxis", InfoMap(), "ZAxis", "Depth", "mm", 0, {0.0},
                     with({{"ZAxis/0/Name", "Y-Position"}}, listedAndCurrent("ZAxis", 1, "Depth", "mm", 0, {0.0}))});

    const InfoMap twoEntries = with(wavelengthMap(), descriptor("XAxis/2", "Wavenumber", "1/cm", 1, wavenumberCoefs));
    cases.push_back({"NewNameIsListedButCurrentStays", wavelengthMap(), "XAxis", "Wavenumber", "1/cm", 1,
                     wavenumberCoefs, twoEntries});

    const QVariantList newCoefs{401.0, 0.49};
    cases.push_back({"ListedCurrentNameIsRewrittenInPlace", wavelengthMap(), "XAxis", "Wavelength", "nm", 3, newCoefs,
                     with(wavelengthMap(), listedAndCurrent("XAxis", 1, "Wavelength", "nm", 3, newCoefs))});

    cases.push_back({"ListedOtherNameRewrittenCurrentKept", twoEntries, "XAxis", "Wavenumber", "cm-1", 2,
                     QVariantList{1.0}, with(twoEntries, descriptor("XAxis/2", "Wavenumber", "cm-1", 2, {1.0}))});

    // "Index" stands for the position entry: no X-Position is added and entry 0 keeps its name.
    const InfoMap indexList{{"XAxis/0/Name", "Index"}};
    cases.push_back({"IndexEntryCountsAsPosition", indexList, "XAxis", "Wavelength", "nm", 2, kWavelengthCoefs,
                     with(indexList, listedAndCurrent("XAxis", 1, "Wavelength", "nm", 2, kWavelengthCoefs))});

    // An unlisted current descriptor is first kept in the list; a field that cannot be read is
    // left out of the copy (and a stale key at that index removed).
    const InfoMap unlistedCurrent{{"XAxis/Name", "Pixel"},
                                  {"XAxis/Unit", "px"},
                                  {"XAxis/Coefs", "abc"},
                                  {"XAxis/1/Decimals", 9}};
    cases.push_back({"UnlistedCurrentIsCopiedWithoutUnreadableFields", unlistedCurrent, "XAxis", "Wavelength", "nm",
                     2, kWavelengthCoefs,
                     with(InfoMap{{"XAxis/Name", "Pixel"},
                                  {"XAxis/Unit", "px"},
                                  {"XAxis/Coefs", "abc"},
                                  {"XAxis/0/Name", "X-Position"},
                                  {"XAxis/1/Name", "Pixel"},
                                  {"XAxis/1/Unit", "px"}},
                          descriptor("XAxis/2", "Wavelength", "nm", 2, kWavelengthCoefs))});

    // The list ends at the first missing name: an entry after a gap is not seen.
    const InfoMap gap{{"XAxis/0/Name", "X-Position"}, {"XAxis/2/Name", "Old"}};
    cases.push_back({"ListStopsAtFirstGap", gap, "XAxis", "Wavelength", "nm", 2, kWavelengthCoefs,
                     with(gap, listedAndCurrent("XAxis", 1, "Wavelength", "nm", 2, kWavelengthCoefs))});
    return cases;
}

class KcDataUtilsAxisTest : public ::testing::TestWithParam<AxisCase>
{
};

TEST_P(KcDataUtilsAxisTest, UpdatesListAndCurrentDescriptor)
{
    const AxisCase& c = GetParam();
    InfoMap map = c.before;
    EXPECT_EQ(KcDataUtils::updateAxisList(map, c.prefix, c.axisName, c.unit, c.decimals, c.coefs), 0);
    EXPECT_EQ(map.keys(), c.after.keys());
    for (auto it = c.after.constBegin(); it != c.after.constEnd(); ++it)
        EXPECT_EQ(map.value(it.key()), it.value()) << it.key().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, KcDataUtilsAxisTest, ::testing::ValuesIn(axisCases()),
                         [](const ::testing::TestParamInfo<AxisCase>& info) { return std::string(info.param.name); });

TEST(KcDataUtilsAxisListTest, IndicesPastNineAreWrittenInPlainDecimal)
{
    InfoMap map;
    for (int i = 0; i < 11; ++i)
        KcDataUtils::updateAxisList(map, "XAxis", QString("Axis%1").arg(i), "u", 0, {double(i)});
    // Entry 0 is the position entry, so the eleventh descriptor lands at index 11.
    EXPECT_EQ(map.value("XAxis/10/Name").toString(), QString("Axis9"));
    EXPECT_EQ(map.value("XAxis/11/Name").toString(), QString("Axis10"));
    EXPECT_FALSE(map.contains("XAxis/010/Name"));
    EXPECT_EQ(map.value("XAxis/Name").toString(), QString("Axis0")); // the first stays current
}

} // namespace
