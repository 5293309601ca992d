/*
 * Builds one flat-field record from four float maps with their scores, a bad pixel map and a size,
 * then checks how it is read, copied and judged. The fixture's const vectors feed both the shared
 * record and most of the broken ones, which alter a single argument so that a failure points to
 * one rule. Selector codes that match no map must give a null pointer. The last test uses no
 * record and asks Qt's meta-type registry for the pointer type.
 */
#include "data/KcFlatFieldData.h"

#include <QMetaType>
#include <gtest/gtest.h>

namespace {

// A 3 x 2 detector whose maps are told apart by their values.
class KcFlatFieldDataTest : public ::testing::Test
{
protected:
    const QVector<float> gain{1.0f, 1.1f, 0.9f, 1.0f, 1.2f, 1.0f};
    const QVector<float> offset{10.f, 11.f, 12.f, 13.f, 14.f, 15.f};
    const QVector<float> gainScore{0.f, 0.f, 0.f, 0.f, 2.0f, 0.f};
    const QVector<float> linearityScore{0.f, 0.f, 0.f, 0.f, 1.5f, 0.f};
    const QVector<float> offsetScore{0.f, 0.f, 0.f, 0.f, 3.0f, 0.f};
    // An entry equal to its own index marks an unremapped pixel, as in the all-good record below.
    // Index 4 holds 3 instead, and it is also the only index with non-zero scores.
    const QVector<int> badPixelMap{0, 1, 2, 3, 3, 5};
    // Must stay the last member: members are initialised in declaration order, and this one reads
    // the vectors above.
    const KcFlatFieldData data{gain, offset, gainScore, linearityScore, offsetScore, badPixelMap, 3, 2};
};

TEST_F(KcFlatFieldDataTest, SizeIsWidthThenHeight)
{
    EXPECT_EQ(data.getSize().width(), 3);
    EXPECT_EQ(data.getSize().height(), 2);
}

TEST_F(KcFlatFieldDataTest, MapSelectors)
{
    using Selector = const QVector<float>* (KcFlatFieldData::*)(int) const;
    // Both selectors have the same signature, so a member pointer lets one loop test them. A null
    // expected map means that the code must select nothing.
    struct Case {
        const char* what;
        Selector select;
        int code;
        const QVector<float>* expected;
    };
    // The offset map is 2, not 1: 1 selects nothing there.
    const Case cases[] = {
        {"gain", &KcFlatFieldData::getFloatMap, 0, &gain},
        {"float 1", &KcFlatFieldData::getFloatMap, 1, nullptr},
        {"offset", &KcFlatFieldData::getFloatMap, 2, &offset},
        {"float 3", &KcFlatFieldData::getFloatMap, 3, nullptr},
        {"float -1", &KcFlatFieldData::getFloatMap, -1, nullptr},
        {"gain score", &KcFlatFieldData::getFloatMapByType, 0, &gainScore},
        {"linearity score", &KcFlatFieldData::getFloatMapByType, 1, &linearityScore},
        {"offset score", &KcFlatFieldData::getFloatMapByType, 2, &offsetScore},
        {"score 3", &KcFlatFieldData::getFloatMapByType, 3, nullptr},
        {"score -1", &KcFlatFieldData::getFloatMapByType, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QVector<float>* map = (data.*c.select)(c.code);
        if (!c.expected) {
            EXPECT_EQ(map, nullptr);
        } else {
            // The fatal form ends the test here, because the next line dereferences the pointer.
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(*map, *c.expected);
        }
    }
}

TEST_F(KcFlatFieldDataTest, BadPixelMapAndCopies)
{
    ASSERT_NE(data.getIntMap(), nullptr);
    EXPECT_EQ(*data.getIntMap(), badPixelMap);

    // Default construction followed by assignment exercises the assignment operator, not the copy
    // constructor.
    KcFlatFieldData copy;
    copy = data;
    EXPECT_EQ(copy.getSize(), data.getSize());
    EXPECT_EQ(*copy.getIntMap(), badPixelMap);
    EXPECT_EQ(*copy.getFloatMapByType(1), linearityScore);
    // The copy has its own vectors (sharing their storage), not pointers into the original.
    EXPECT_NE(copy.getFloatMap(0), data.getFloatMap(0));
}

TEST_F(KcFlatFieldDataTest, AllGoodRecordIsConsistent)
{
    const QVector<float> zeros(6, 0.0f);
    const KcFlatFieldData good(QVector<float>(6, 1.0f), QVector<float>(6, 0.0f), zeros, zeros, zeros,
                               {0, 1, 2, 3, 4, 5}, 3, 2);
    EXPECT_TRUE(good.isConsistent());
    // A remapped pixel does not break consistency: index 4 points to 3, which lies within 0 to 5.
    EXPECT_TRUE(data.isConsistent());
}

TEST_F(KcFlatFieldDataTest, InconsistentRecordsAreRecognised)
{
    struct Case {
        const char* what;
        KcFlatFieldData record;
    };
    // A 3 x 2 record needs six entries per map and bad pixel entries from 0 to 5, so five entries,
    // an entry of 6 or one of -1 must fail. In the last row -3 * 0 is 0, which matches the empty
    // maps, so the entry count alone would not reject it.
    const Case cases[] = {
        {"short gain", KcFlatFieldData(gain.mid(0, 5), offset, gainScore, linearityScore, offsetScore, badPixelMap, 3, 2)},
        {"short score", KcFlatFieldData(gain, offset, gainScore, linearityScore, offsetScore.mid(1), badPixelMap, 3, 2)},
        {"map past the end", KcFlatFieldData(gain, offset, gainScore, linearityScore, offsetScore, {0, 1, 2, 3, 6, 5}, 3, 2)},
        {"negative map entry", KcFlatFieldData(gain, offset, gainScore, linearityScore, offsetScore, {0, 1, -1, 3, 4, 5}, 3, 2)},
        {"size does not match", KcFlatFieldData(gain, offset, gainScore, linearityScore, offsetScore, badPixelMap, 2, 2)},
        {"negative size", KcFlatFieldData({}, {}, {}, {}, {}, {}, -3, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.record.isConsistent());
    }
}

TEST(KcFlatFieldDataMetaTest, PointerIsRegisteredForQueuedSignals)
{
    // Queued connections look argument types up by name, and type() gives UnknownType for a name
    // that was not registered.
    EXPECT_NE(QMetaType::type("KcFlatFieldData*"), int(QMetaType::UnknownType));
}

} // namespace
