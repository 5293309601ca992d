#include "data/KcDataUtils.h"

#include "DataTestLog.h"

#include <QJsonValue>
#include <QSize>
#include <QStringList>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using Map = QMap<QString, QVariant>;

class KcDataUtilsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        map = Map{{"text", "abc"},
                  {"number", "2.5"},
                  {"int", 7},
                  {"double", 2.5},
                  {"big", 3.0e9},
                  {"nan", std::nan("")},
                  {"bigText", "3000000000"},
                  {"lowText", "-2147483649"},
                  {"maxText", "2147483647"},
                  {"bigBytes", QByteArray("3000000000")},
                  {"bigUnsigned", 4000000000u},
                  {"bigLong", qlonglong(-3000000000LL)},
                  {"bigJson", QJsonValue(3.0e30)},
                  {"list", QVariantList{1, 2.5, "3"}},
                  {"badList", QVariantList{1, "x"}},
                  {"nestedList", QVariantList{1, QVariantList{2}}},
                  {"matrix", QVariantList{QVariantList{1.0, 2.0}, QVariantList{3.0}}},
                  {"badMatrix", QVariantList{QVariantList{1.0}, QVariantList{"y"}}},
                  {"size", QSize(2, 3)}};
    }

    DataTestLog log;
    Map map;
};

// Scalar reads: result code, output afterwards (from a start value), failure lines.
TEST_F(KcDataUtilsTest, NumberReadsGiveCodesOutputsAndMessages)
{
    struct Case {
        const char* key;
        bool quiet;
        bool asInt;
        KError code;
        double out; // expected output afterwards (start value 99)
        QStringList messages;
    };
    const Case cases[] = {
        {"double", false, false, 0, 2.5, {}},
        {"number", false, false, 0, 2.5, {}},
        {"int", false, false, 0, 7, {}},
        {"text", false, false, -6, 0.0, {}}, // converts as a type, fails as a number: silent, output 0
        {"absent", false, false, -2, 99, {"Info key: absent not found"}},
        {"absent", true, false, -2, 99, {}},
        {"size", false, false, -6, 99, {"Cannot convert size to double"}},
        {"size", true, false, -6, 99, {}},
        {"int", false, true, 0, 7, {}},
        {"double", false, true, 0, 3, {}}, // Qt rounds to nearest
        {"text", true, true, -6, 0, {}},
        {"big", false, true, -6, 0, {}}, // would wrap: refused
        {"nan", false, true, -6, 0, {}},
        // Qt would cut these to 32 bits and report success: refused, silently, output 0.
        {"bigText", false, true, -6, 0, {}},
        {"lowText", false, true, -6, 0, {}},
        {"bigBytes", false, true, -6, 0, {}},
        {"bigUnsigned", false, true, -6, 0, {}},
        {"bigLong", false, true, -6, 0, {}},
        {"bigJson", false, true, -6, 0, {}},
        {"maxText", false, true, 0, 2147483647, {}},
        {"bigText", false, false, 0, 3.0e9, {}},
        {"size", false, true, -6, 99, {"Cannot convert size to int"}},
        {"absent", true, true, -2, 99, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.asInt ? " as int" : " as double") + (c.quiet ? " quiet" : ""));
        if (c.asInt) {
            int out = 99;
            EXPECT_EQ(KcDataUtils::getInfoInt(map, c.key, out, c.quiet), c.code);
            EXPECT_EQ(out, int(c.out));
        } else {
            double out = 99;
            EXPECT_EQ(KcDataUtils::getInfoDouble(map, c.key, out, c.quiet), c.code);
            EXPECT_EQ(out, c.out);
        }
        EXPECT_EQ(log.takeFailures(), c.messages);
    }
}

TEST_F(KcDataUtilsTest, StringAndValueReads)
{
    QString text = "old";
    EXPECT_EQ(KcDataUtils::getInfoString(map, "int", text), 0);
    EXPECT_EQ(text, "7");
    text = "old";
    EXPECT_EQ(KcDataUtils::getInfoString(map, "size", text), -6);
    EXPECT_EQ(text, "old");
    EXPECT_EQ(log.takeFailures(), QStringList{"Cannot convert size to string"});
    EXPECT_EQ(KcDataUtils::getInfoString(map, "size", text, true), -6);
    EXPECT_EQ(log.takeFailures(), QStringList());

    QVariant value;
    for (const QString& key : map.keys()) {
        EXPECT_EQ(KcDataUtils::getInfoValue(map, key, value), 0);
        if (key == "nan") // NaN never equals itself
            EXPECT_TRUE(std::isnan(value.toDouble()));
        else
            EXPECT_EQ(value, map.value(key)) << key.toStdString();
    }
    EXPECT_EQ(KcDataUtils::getInfoValue(map, "absent", value, true), -2);
    EXPECT_EQ(log.takeFailures(), QStringList());
}

TEST_F(KcDataUtilsTest, VectorReadsKeepTheOutputOnFailure)
{
    struct Case {
        const char* key;
        bool quiet;
        KError code;
        QVector<double> out; // start value {-1}
        QStringList messages;
    };
    const Case cases[] = {
        {"list", false, 0, {1, 2.5, 3}, {}},
        {"double", false, 0, {2.5}, {}},
        {"number", false, 0, {2.5}, {}},
        {"badList", false, -6, {-1}, {"Cannot convert badList to double vector"}},
        {"badList", true, -6, {-1}, {}},
        {"nestedList", false, -6, {-1}, {"Cannot convert info to double vector", "Cannot convert nestedList to double vector"}},
        {"nestedList", true, -6, {-1}, {}},
        {"size", false, -6, {-1}, {"Cannot convert info to QVariant list", "Cannot convert size to double vector"}},
        {"text", false, -6, {-1}, {"Cannot convert text to double vector"}},
        {"absent", false, -2, {-1}, {"Info key: absent not found"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.quiet ? " quiet" : ""));
        QVector<double> out{-1};
        EXPECT_EQ(KcDataUtils::getInfoDoubleVector(map, c.key, out, c.quiet), c.code);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(log.takeFailures(), c.messages);
    }

    QVector<int> ints{-1};
    EXPECT_EQ(KcDataUtils::getInfoIntVector(map, "list", ints), 0);
    EXPECT_EQ(ints, (QVector<int>{1, 3, 3})); // 2.5 rounds as Qt rounds
    ints = {-1};
    map.insert("wrappingList", QVariantList{1, "3000000000"});
    EXPECT_EQ(KcDataUtils::getInfoIntVector(map, "wrappingList", ints, true), -6);
    EXPECT_EQ(ints, QVector<int>{-1});
    EXPECT_EQ(KcDataUtils::getInfoIntVector(map, "nestedList", ints), -6);
    EXPECT_EQ(ints, QVector<int>{-1});
    EXPECT_EQ(log.takeFailures(),
              (QStringList{"Cannot convert info to int vector", "Cannot convert nestedList to int vector"}));
}

TEST_F(KcDataUtilsTest, MatrixReads)
{
    QVector<QVector<double>> out{{-1}};
    EXPECT_EQ(KcDataUtils::getInfoDoubleMatrix(map, "matrix", out), 0);
    EXPECT_EQ(out, (QVector<QVector<double>>{{1, 2}, {3}}));
    EXPECT_EQ(KcDataUtils::getInfoDoubleMatrix(map, "double", out), 0);
    EXPECT_EQ(out, (QVector<QVector<double>>{{2.5}}));
    // A list of plain numbers: each number is a row of one.
    EXPECT_EQ(KcDataUtils::getInfoDoubleMatrix(map, "list", out), 0);
    EXPECT_EQ(out, (QVector<QVector<double>>{{1}, {2.5}, {3}}));
    EXPECT_EQ(KcDataUtils::getInfoDoubleMatrix(map, "badMatrix", out), -6);
    EXPECT_EQ(out, (QVector<QVector<double>>{{1}, {2.5}, {3}}));
    EXPECT_EQ(log.takeFailures(), QStringList{"Cannot convert badMatrix to double matrix"});
    EXPECT_EQ(KcDataUtils::getInfoDoubleMatrix(map, "size", out, true), -6);
    EXPECT_EQ(log.takeFailures(), QStringList());
}

TEST_F(KcDataUtilsTest, WritesStoreListsAndReplaceWhateverWasThere)
{
    KcDataUtils::setInfoIntVector(map, "text", {4, 5});
    EXPECT_EQ(map.value("text"), QVariant(QVariantList{4, 5}));
    EXPECT_EQ(map.value("text").toList().at(0).userType(), QMetaType::Int);
    KcDataUtils::setInfoDoubleVector(map, "v", {0.5});
    EXPECT_EQ(map.value("v").toList().at(0).userType(), QMetaType::Double);
    KcDataUtils::setInfoDoubleMatrix(map, "m", {{1.0, 2.0}, {}});
    const QVariantList rows = map.value("m").toList();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).userType(), QMetaType::QVariantList);
    EXPECT_EQ(rows.at(0).toList(), (QVariantList{1.0, 2.0}));
    EXPECT_TRUE(rows.at(1).toList().isEmpty());
    KcDataUtils::setInfoString(map, "int", "now text");
    KcDataUtils::setInfoInt(map, "n", 3);
    KcDataUtils::setInfoDouble(map, "d", 0.25);
    KcDataUtils::setInfoValue(map, "q", QVariant(true));
    EXPECT_EQ(map.value("int"), QVariant("now text"));
    EXPECT_EQ(map.value("n").userType(), QMetaType::Int);
    EXPECT_EQ(map.value("d"), QVariant(0.25));
    EXPECT_EQ(map.value("q"), QVariant(true));
}

} // namespace
