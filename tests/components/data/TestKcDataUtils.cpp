/*
 * Checks the KcDataUtils functions that read and write typed values in a QMap of QVariants. Most
 * tests run a table of stored values through a getter and compare three things: the result code,
 * the output variable, which starts from a recognisable value, and the failure lines taken from
 * the log. In these tables 0 is success, -2 a missing key and -6 a value that cannot be converted.
 * The quiet argument changes only the messages, never the code or the output. The last test covers
 * the setters by looking at the types they leave in the map.
 */
#include "data/KcDataUtils.h"

#include "DataTestLog.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QSize>
#include <QStringList>

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Map = QMap<QString, QVariant>;

// Gives each test a freshly filled map, so a test may overwrite entries without affecting the
// others, and a log for the failure lines its reads produce.
class KcDataUtilsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Several entries lie just at or beyond the range of a 32-bit int: "maxText" is the
        // largest value that fits, "lowText" is one below the smallest, and 4000000000 fits only
        // unsigned. They are stored as text, bytes, double, unsigned, 64-bit and JSON values
        // because each type takes its own conversion path in QVariant.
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

    // takeFailures() hands over the lines gathered since the previous call, so a test that checks
    // messages step by step has to call it after each step.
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
        // Held as double for both kinds of read; every int expected here, up to 2147483647, is
        // exact in a double, so the cast back to int loses nothing.
        double out; // expected output afterwards (start value 99)
        QStringList messages;
    };
    // Two failures share code -6 but differ in the output. A QSize has no conversion to a number
    // at all, so 99 stays and a line is logged. Text such as "abc" is of a convertible type but
    // holds no number, so the output becomes 0 without a message. A missing key also leaves 99.
    // "bigText" fails as int yet reads as 3.0e9 as double.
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
        // The two getters need outputs of different types, so each branch has its own variable
        // starting at 99; the log check after them is shared.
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
    // Unlike a failed number read, which may leave 0, a failed string read keeps the old text.
    EXPECT_EQ(KcDataUtils::getInfoString(map, "size", text), -6);
    EXPECT_EQ(text, "old");
    EXPECT_EQ(log.takeFailures(), QStringList{"Cannot convert size to string"});
    EXPECT_EQ(KcDataUtils::getInfoString(map, "size", text, true), -6);
    EXPECT_EQ(log.takeFailures(), QStringList());

    QVariant value;
    // Any stored type must come back unchanged, including those the typed getters refuse, such as
    // the QSize.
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
    // A single number, or text holding one, reads as a vector of one element. For "nestedList" and
    // "size" two lines are expected, a general one about the conversion and then one naming the
    // key; "badList" and "text" give only the second. Quiet suppresses both.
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
        // The value -1 appears in no stored list, so finding it afterwards proves that a failed
        // read did not touch the output.
        QVector<double> out{-1};
        EXPECT_EQ(KcDataUtils::getInfoDoubleVector(map, c.key, out, c.quiet), c.code);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(log.takeFailures(), c.messages);
    }

    QVector<int> ints{-1};
    EXPECT_EQ(KcDataUtils::getInfoIntVector(map, "list", ints), 0);
    EXPECT_EQ(ints, (QVector<int>{1, 3, 3})); // 2.5 rounds as Qt rounds
    ints = {-1};
    // The range check applies to list elements as well. The first element, 1, converts, but it
    // must not reach the output once the second is refused.
    map.insert("wrappingList", QVariantList{1, "3000000000"});
    EXPECT_EQ(KcDataUtils::getInfoIntVector(map, "wrappingList", ints, true), -6);
    EXPECT_EQ(ints, QVector<int>{-1});
    EXPECT_EQ(KcDataUtils::getInfoIntVector(map, "nestedList", ints), -6);
    EXPECT_EQ(ints, QVector<int>{-1});
    // Nothing was taken from the log since the table loop, so the quiet read of "wrappingList" is
    // also shown to have logged nothing.
    EXPECT_EQ(log.takeFailures(),
              (QStringList{"Cannot convert info to int vector", "Cannot convert nestedList to int vector"}));
}

// Every form a vector can be stored in, by the setters, by setInfoValue or by the file readers,
// reads as its numbers; a stored form that is no vector of numbers is -6 with the output
// unchanged, never an empty vector with success.
TEST_F(KcDataUtilsTest, VectorsReadFromEveryStoredForm)
{
    QMap<QString, QVariant> stored;
    // Uses the real setter, so the first case checks that whatever it stores can be read back.
    KcDataUtils::setInfoDoubleVector(stored, "setter", {1.5, 2, -3});
    struct Case {
        const char* what;
        QVariant value;
        KError code; // of both reads, or of the double read when intCode is given
        QVector<double> doubles; // start value {-1}
        QVector<int> ints;       // start value {-1}
        // No read in the table returns 1, so it can mean "same as code". Only the text "2.5" needs
        // its own value: it is a valid double but no int, while the number 2.5 would be rounded to
        // 3.
        KError intCode = 1;      // 1: as code
    };
    // As ints, halves round away from zero here: 1.5 gives 2, 0.5 gives 1 and 4.5 gives 5, while
    // 0.25 gives 0. An empty vector is a valid value, so it succeeds and replaces the -1 with
    // nothing; a map or a vector of sizes fails and keeps it.
    const Case cases[] = {
        {"setter list", stored.value("setter"), 0, {1.5, 2, -3}, {2, 2, -3}},
        {"QVector<double>", QVariant::fromValue(QVector<double>{1.5, 2, -3}), 0, {1.5, 2, -3}, {2, 2, -3}},
        {"QVector<int>", QVariant::fromValue(QVector<int>{4, 5}), 0, {4, 5}, {4, 5}},
        {"QList<double>", QVariant::fromValue(QList<double>{0.25}), 0, {0.25}, {0}},
        {"QVector<float>", QVariant::fromValue(QVector<float>{0.5f, 8}), 0, {0.5, 8}, {1, 8}},
        {"std::vector<double>", QVariant::fromValue(std::vector<double>{7, 9}), 0, {7, 9}, {7, 9}},
        {"QStringList", QStringList{"1", "2"}, 0, {1, 2}, {1, 2}},
        {"QStringList, 2.5 is no int", QStringList{"1", "2.5"}, 0, {1, 2.5}, {-1}, -6},
        {"JSON array", QJsonArray{3, 4.5}, 0, {3, 4.5}, {3, 5}},
        {"JSON value array", QJsonValue(QJsonArray{6}), 0, {6}, {6}},
        {"empty QVector<double>", QVariant::fromValue(QVector<double>{}), 0, {}, {}},
        {"one number", 2.0, 0, {2}, {2}},
        {"QVector<QString> of words", QVariant::fromValue(QVector<QString>{"a"}), -6, {-1}, {-1}},
        {"QVector<QSize>", QVariant::fromValue(QVector<QSize>{QSize(1, 2)}), -6, {-1}, {-1}},
        {"map", QVariantMap{{"a", 1}}, -6, {-1}, {-1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Map one{{"k", c.value}};
        QVector<double> doubles{-1};
        // Read quietly, because only codes and outputs vary with the stored form; the check after
        // the loop confirms that the log stayed empty.
        EXPECT_EQ(KcDataUtils::getInfoDoubleVector(one, "k", doubles, true), c.code);
        EXPECT_EQ(doubles, c.doubles);
        QVector<int> ints{-1};
        EXPECT_EQ(KcDataUtils::getInfoIntVector(one, "k", ints, true), c.intCode == 1 ? c.code : c.intCode);
        EXPECT_EQ(ints, c.ints);
    }
    EXPECT_EQ(log.takeFailures(), QStringList());
}

TEST_F(KcDataUtilsTest, MatricesReadFromEveryStoredForm)
{
    QMap<QString, QVariant> stored;
    KcDataUtils::setInfoDoubleMatrix(stored, "setter", {{1, 2}, {3}});
    // The rows may have different lengths and may be empty, as in {{4}, {}}. An element that is a
    // plain number counts as a row of one, so {1, 2} reads as {{1}, {2}} and a trailing 3.0 as
    // {3}. One unreadable row fails the whole matrix.
    const struct {
        const char* what;
        QVariant value;
        KError code;
        QVector<QVector<double>> out; // start value {{-1}}
    } cases[] = {
        {"setter lists", stored.value("setter"), 0, {{1, 2}, {3}}},
        {"QVector<QVector<double>>", QVariant::fromValue(QVector<QVector<double>>{{1, 2}, {3}}), 0, {{1, 2}, {3}}},
        {"list of QVector<double>", QVariantList{QVariant::fromValue(QVector<double>{1, 2}), 3.0}, 0, {{1, 2}, {3}}},
        {"QList<QVector<int>>", QVariant::fromValue(QList<QVector<int>>{{4}, {}}), 0, {{4}, {}}},
        {"JSON rows", QJsonArray{QJsonArray{5, 6}}, 0, {{5, 6}}},
        {"QVector<double>: rows of one", QVariant::fromValue(QVector<double>{1, 2}), 0, {{1}, {2}}},
        {"a row of words", QVariant::fromValue(QVector<QStringList>{{"x"}}), -6, {{-1}}},
        {"map", QVariantMap{{"a", 1}}, -6, {{-1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QVector<QVector<double>> out{{-1}};
        EXPECT_EQ(KcDataUtils::getInfoDoubleMatrix(Map{{"k", c.value}}, "k", out, true), c.code);
        EXPECT_EQ(out, c.out);
    }
}

TEST_F(KcDataUtilsTest, MatrixReads)
{
    // The same variable serves all reads below, so each success must replace the earlier content
    // completely instead of appending to it.
    QVector<QVector<double>> out{{-1}};
    EXPECT_EQ(KcDataUtils::getInfoDoubleMatrix(map, "matrix", out), 0);
    EXPECT_EQ(out, (QVector<QVector<double>>{{1, 2}, {3}}));
    // A lone number becomes a matrix of one row and one column.
    EXPECT_EQ(KcDataUtils::getInfoDoubleMatrix(map, "double", out), 0);
    EXPECT_EQ(out, (QVector<QVector<double>>{{2.5}}));
    // A list of plain numbers: each number is a row of one.
    EXPECT_EQ(KcDataUtils::getInfoDoubleMatrix(map, "list", out), 0);
    EXPECT_EQ(out, (QVector<QVector<double>>{{1}, {2.5}, {3}}));
    // The first row, {1.0}, is readable and the second is not; the output still holds the three
    // rows of the previous read, so no partial result is handed out.
    EXPECT_EQ(KcDataUtils::getInfoDoubleMatrix(map, "badMatrix", out), -6);
    EXPECT_EQ(out, (QVector<QVector<double>>{{1}, {2.5}, {3}}));
    EXPECT_EQ(log.takeFailures(), QStringList{"Cannot convert badMatrix to double matrix"});
    EXPECT_EQ(KcDataUtils::getInfoDoubleMatrix(map, "size", out, true), -6);
    EXPECT_EQ(log.takeFailures(), QStringList());
}

TEST_F(KcDataUtilsTest, WritesStoreListsAndReplaceWhateverWasThere)
{
    // The key held text before; the setter replaces value and type alike.
    KcDataUtils::setInfoIntVector(map, "text", {4, 5});
    EXPECT_EQ(map.value("text"), QVariant(QVariantList{4, 5}));
    // QVariant treats 4 and 4.0 as equal, so the comparison above cannot tell ints from doubles;
    // the element type has to be checked separately.
    EXPECT_EQ(map.value("text").toList().at(0).userType(), QMetaType::Int);
    KcDataUtils::setInfoDoubleVector(map, "v", {0.5});
    EXPECT_EQ(map.value("v").toList().at(0).userType(), QMetaType::Double);
    KcDataUtils::setInfoDoubleMatrix(map, "m", {{1.0, 2.0}, {}});
    const QVariantList rows = map.value("m").toList();
    // Stops the test here if the count is wrong, since at() below needs both rows to exist.
    ASSERT_EQ(rows.size(), 2);
    // Rows are stored as nested QVariantLists, not as QVector<double>, and an empty row is kept as
    // an empty list so that the row count survives.
    EXPECT_EQ(rows.at(0).userType(), QMetaType::QVariantList);
    EXPECT_EQ(rows.at(0).toList(), (QVariantList{1.0, 2.0}));
    EXPECT_TRUE(rows.at(1).toList().isEmpty());
    // Here an int entry turns into text, the reverse of the change made to "text" above.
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
