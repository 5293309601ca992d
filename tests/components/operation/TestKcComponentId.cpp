/*
 * Checks component ids as plain values, and the table that links type codes to names. Ids are held
 * against one bench stage with a part or two changed, to show what counts for equality and what
 * for sharing a system. The table is read in both directions, including codes and names it does
 * not hold.
 */
#include "operation/KcComponentId.h"

#include <gtest/gtest.h>

#include <QVariant>

namespace {

KcComponentId stageId(const QString& name = "Stage", const QString& kind = "Virtual")
{
    return KcComponentId("/data/Devices/bench.xml", "Bench", name, ComponentXYStage, kind);
}

TEST(KcComponentId, EqualityAndSameSystem)
{
    EXPECT_EQ(KcComponentId(), KcComponentId());
    EXPECT_EQ(KcComponentId().type(), 0);
    EXPECT_NE(KcComponentId(), KcComponentId("", "", "", ComponentNone, "Virtual"));

    EXPECT_EQ(stageId(), stageId());
    EXPECT_NE(stageId(), stageId("Stage", "MS2000"));
    // Names compare case-sensitively.
    EXPECT_NE(stageId(), stageId("stage"));
    const KcComponentId camera("/data/Devices/bench.xml", "Bench", "Camera", ComponentCamera, "Virtual");
    EXPECT_NE(stageId(), camera);
    // File path and system name decide this; the component's name and type may differ, while
    // changing either of the first two, as below, gives false.
    EXPECT_TRUE(stageId().isSameSystem(camera));
    EXPECT_FALSE(stageId().isSameSystem(KcComponentId("/data/Devices/other.xml", "Bench", "Stage",
                                                      ComponentXYStage, "Virtual")));
    EXPECT_FALSE(stageId().isSameSystem(KcComponentId("/data/Devices/bench.xml", "Bench 2", "Stage",
                                                      ComponentXYStage, "Virtual")));
}

TEST(KcComponentId, CopiesAreIndependentAndTravelInVariants)
{
    const KcComponentId original = stageId();
    KcComponentId copy(original);
    copy = KcComponentId("/x.xml", "S", "Z", ComponentZStage, "Prior");
    EXPECT_EQ(original.componentName(), "Stage");
    EXPECT_EQ(original.type(), ComponentXYStage);
    EXPECT_EQ(copy.componentName(), "Z");

    const QVariant data = QVariant::fromValue(original);
    // Holds only while the type is known to Qt's meta-type system under exactly this name.
    EXPECT_STREQ(data.typeName(), "KcComponentId");
    EXPECT_EQ(data.value<KcComponentId>(), original);
}

TEST(ComponentTypeTable, NamesAndCodes)
{
    EXPECT_EQ(componentTypeName(20), "Osa");
    EXPECT_EQ(componentTypeName(1), "System");
    EXPECT_EQ(componentTypeName(27), "XY-Galvanometer");
    EXPECT_EQ(componentTypeName(22), "Imager - Power Meter");
    // Named codes run from 1 to 27; a code outside them gives an empty name.
    EXPECT_EQ(componentTypeName(0), "");
    EXPECT_EQ(componentTypeName(28), "");
    EXPECT_EQ(componentTypeName(-1), "");

    EXPECT_EQ(componentTypeCode("XY-Stage"), 11);
    // Lookup needs the exact case; a miss gives 0, which is no named type's code.
    EXPECT_EQ(componentTypeCode("xy-stage"), 0);
    EXPECT_EQ(componentTypeCode("Hexapod"), 0);
    EXPECT_EQ(componentTypeCode(""), 0);
    // Every name of the table turns back into its own code.
    for (int code = 1; code <= 27; ++code)
        EXPECT_EQ(componentTypeCode(componentTypeName(code)), code) << code;
}

} // namespace
