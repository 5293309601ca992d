/*
 * Turns metadata values into text that a FITS header can carry, and header keywords read back into
 * typed entries of a metadata map. Going out, fitsValueText flattens a value to one string,
 * toFitsText reduces a string to printable ASCII in a fixed buffer, and checkFitsMetaInfo reports
 * a value that has no such flat form. Coming back, importFitsKeyword looks a name up in a table of
 * fixed rules; a name without a rule is typed by parsedValue if it holds "/", and is otherwise
 * kept as user text. The functions share only constant tables and patterns, so calls do not depend
 * on each other.
 */
#include "KFitsKeywords.h"

#include "data/KcData.h"
#include "util/number/KNumericUtils.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// What happens to a header keyword read back: the vocabulary of fixed names, files of
// the first program version included.
enum class KeywordTest { Equal, BeginsWith };
// UserText keeps the value as text under "UserDefined/" and the keyword's own name; the two Pair
// kinds differ only in the separator they split at.
enum class KeywordStore { Ignore, Text, UserText, Integer, Double, PairAtX, PairAtComma };

// key is the metadata path to store under. It may be null only for Ignore and UserText, the two
// kinds that never read it.
struct KeywordRule
{
    const char* keyword;
    KeywordTest test;
    const char* key;
    KeywordStore store;
};

// Walked in this order; the first rule that applies decides.
const KeywordRule keywordRules[] = {
    {"AUTHOR", KeywordTest::Equal, "Cube/Author", KeywordStore::Text},
    {"BITDEPTH", KeywordTest::Equal, "Camera/BitDepth", KeywordStore::Integer},
    {"BITPIX", KeywordTest::Equal, nullptr, KeywordStore::Ignore},
    {"BSCALE", KeywordTest::Equal, nullptr, KeywordStore::Ignore},
    {"BZERO", KeywordTest::Equal, nullptr, KeywordStore::Ignore},
    {"CAMORIEN", KeywordTest::Equal, "Camera/Orientation", KeywordStore::Text},
    {"CAM_COOL", KeywordTest::Equal, nullptr, KeywordStore::UserText},
    {"CAM_TARG", KeywordTest::Equal, "Camera/CoolerSetPoint", KeywordStore::Text},
    {"CAM_TEMP", KeywordTest::Equal, "Camera/Temperature", KeywordStore::Text},
    {"CCD_SIZE", KeywordTest::Equal, "Camera/CaptorSize", KeywordStore::PairAtX},
    {"COMMENT", KeywordTest::BeginsWith, nullptr, KeywordStore::Ignore},
    {"CREADATE", KeywordTest::Equal, "Cube/CreationDate", KeywordStore::Text},
    {"CSV_PAIR", KeywordTest::Equal, nullptr, KeywordStore::Ignore}, // pairs the file with its companion
    {"CUBENAME", KeywordTest::Equal, "Cube/Name", KeywordStore::Text},
    {"CUBETYPE", KeywordTest::Equal, "Cube/Type", KeywordStore::Text},
    {"DESCRIPT", KeywordTest::Equal, "Cube/Description", KeywordStore::Text},
    {"DEVICE", KeywordTest::Equal, "System/SN", KeywordStore::Text},
    {"EXP_TIME", KeywordTest::Equal, "Cube/ExposureTime", KeywordStore::Double},
    {"EXTEND", KeywordTest::Equal, nullptr, KeywordStore::Ignore},
    {"ISRELVAL", KeywordTest::Equal, nullptr, KeywordStore::Ignore},
    {"LAST_MOD", KeywordTest::Equal, nullptr, KeywordStore::Ignore},
    {"LMBDAMAX", KeywordTest::Equal, "Cube/UpperWavelength", KeywordStore::Double},
    {"LMBDAMIN", KeywordTest::Equal, "Cube/LowerWavelength", KeywordStore::Double},
    {"LMBDASTP", KeywordTest::Equal, "Cube/WavelengthStep", KeywordStore::Double},
    {"NAXIS", KeywordTest::BeginsWith, nullptr, KeywordStore::Ignore},
    {"CORVANE", KeywordTest::Equal, "System/SoftwareVersion", KeywordStore::Text},
    {"ROISTART", KeywordTest::Equal, "Camera/RoiStart", KeywordStore::PairAtComma},
    {"ROI_BIN", KeywordTest::Equal, "Camera/Binning", KeywordStore::PairAtX},
    {"SIMPLE", KeywordTest::BeginsWith, nullptr, KeywordStore::Ignore},
};

bool ruleApplies(const KeywordRule& rule, const QString& upperName)
{
    // The comparison is case-sensitive and the name arrives in upper case, so a keyword in the
    // table must be spelled in upper case to match. BeginsWith lets one "NAXIS" rule cover NAXIS1,
    // NAXIS2 and so on.
    const QLatin1String keyword(rule.keyword);
    return rule.test == KeywordTest::Equal ? upperName == keyword : upperName.startsWith(keyword);
}

// "1024 x 1024" or "0, 0": exactly two parts give a list of two integers (a part that is
// no integer gives 0); any other count gives an invalid value.
QVariant integerPair(const QString& text, const QRegularExpression& separator)
{
    const QStringList parts = text.split(separator);
    if (parts.size() != 2)
        return QVariant();
    return QVariantList{parts.at(0).toInt(nullptr, 10), parts.at(1).toInt(nullptr, 10)};
}

// The value of a keyword whose name holds "/", that is one written from a metadata key.
QVariant parsedValue(const QString& text)
{
    // Splits at the same ", " that fitsValueText joins list elements with; the two must stay alike
    // for a list to come back as a list.
    const QStringList parts = text.split(QStringLiteral(", "));
    if (parts.size() == 1) {
        int integer = 0;
        if (fitsTextToInteger(text, integer))
            return integer;
        bool isDouble = false;
        const double number = text.toDouble(&isDouble);
        if (isDouble)
            return number;
        return text;
    }
    QVariantList integers;
    QVariantList doubles;
    bool allIntegers = true;
    // Doubles are gathered for every part even while all are integers so far, since a later part
    // can still decide the type: "1, 2" gives the integers 1 and 2, but "1, 2.5" gives the doubles
    // 1.0 and 2.5.
    for (const QString& part : parts) {
        bool isDouble = false;
        double number = part.toDouble(&isDouble);
        if (!isDouble)
            number = 0.0;
        doubles.append(number);
        int integer = 0;
        if (allIntegers && fitsTextToInteger(part, integer))
            integers.append(integer);
        else
            allIntegers = false;
    }
    return allIntegers ? integers : doubles;
}

} // namespace

// Text longer than fitsTextSize - 1 characters is cut, which leaves room for the terminating null.
void toFitsText(const QString& text, char (&buffer)[fitsTextSize])
{
    // The Latin-1 form first (a character beyond Latin-1 becomes '?', as Qt converts it),
    // then every byte the library would not take as printable ASCII becomes '_'.
    const int length = qMin(text.size(), fitsTextSize - 1);
    for (int i = 0; i < length; ++i) {
        // For example, a tab (0x09) or "é" (0xE9) becomes '_', while "€" (0x20AC) becomes '?'.
        const ushort code = text.at(i).unicode();
        if (code > 0xFF)
            buffer[i] = '?';
        else
            buffer[i] = (code >= 0x20 && code <= 0x7E) ? static_cast<char>(code) : '_';
    }
    buffer[length] = '\0';
}

QString fitsValueText(const QVariant& value)
{
    QString text;
    if (value.type() == QVariant::List) {
        QStringList elements;
        const QVariantList list = value.toList();
        for (const QVariant& element : list) {
            // A nested list is skipped, so a matrix, whose elements are all lists, ends up as the
            // single blank returned below.
            if (element.type() != QVariant::List && element.canConvert<QString>())
                elements.append(element.toString());
        }
        text = elements.join(QStringLiteral(", "));
    } else if (value.canConvert<QString>()) {
        text = value.toString();
    }
    return text.isEmpty() ? QStringLiteral(" ") : text;
}

// On false, value is left untouched. "12" is an integer; "12.0" and "3000000000" (beyond int) are
// not, and callers then try them as doubles.
bool fitsTextToInteger(const QString& text, int& value)
{
    bool isInteger = false;
    bool isDouble = false;
    const int integer = text.toInt(&isInteger, 10);
    const double number = text.toDouble(&isDouble);
    if (!isInteger || !isDouble || !almostEqual(static_cast<double>(integer), number))
        return false;
    value = integer;
    return true;
}

void importFitsKeyword(const QString& name, const QString& value, QMap<QString, QVariant>& map)
{
    // Upper case serves the rule lookup alone; entries filed by name keep the spelling of the
    // header.
    const QString upperName = name.toUpper();
    for (const KeywordRule& rule : keywordRules) {
        if (!ruleApplies(rule, upperName))
            continue;
        switch (rule.store) {
        case KeywordStore::Ignore:
            // Returning here, rather than leaving the loop, keeps an ignored keyword from being
            // stored as user text below.
            return;
        case KeywordStore::Text:
            map.insert(QLatin1String(rule.key), value);
            return;
        case KeywordStore::UserText:
            map.insert(QStringLiteral("UserDefined/") + name, value);
            return;
        case KeywordStore::Integer:
            map.insert(QLatin1String(rule.key), value.toInt(nullptr, 10));
            return;
        case KeywordStore::Double:
            map.insert(QLatin1String(rule.key), value.toDouble());
            return;
        case KeywordStore::PairAtX:
        case KeywordStore::PairAtComma: {
            static const QRegularExpression atX(QStringLiteral("\\sx\\s"));
            static const QRegularExpression atComma(QStringLiteral(",\\s"));
            const QVariant pair = integerPair(value, rule.store == KeywordStore::PairAtX ? atX : atComma);
            // A value that does not split in two, such as "1024x1024" without blanks, stores
            // nothing and leaves an existing entry as it was.
            if (pair.isValid())
                map.insert(QLatin1String(rule.key), pair);
            return;
        }
        }
    }
    // With no rule, "Camera/Gain" holding "3" is stored under that name as the integer 3, while
    // "GAIN" holding "3" becomes "UserDefined/GAIN" with the text "3".
    if (name.contains(QLatin1Char('/')))
        map.insert(name, parsedValue(value));
    else
        map.insert(QStringLiteral("UserDefined/") + name, value);
}

// The result is 0 in every case: a finding shows only in message, which is otherwise left
// unchanged. Formats other than 6 and 7 are not examined.
KError checkFitsMetaInfo(const KcData& data, int format, QString& message)
{
    if (format != 6 && format != 7)
        return 0;
    const QMap<QString, QVariant> info = data.getInfoMap();
    for (auto it = info.constBegin(); it != info.constEnd(); ++it) {
        if (it.value().type() != QVariant::List)
            continue;
        const QVariantList list = it.value().toList();
        // Only the first element is tested, so a list counts as a matrix when it starts with a
        // list.
        if (!list.isEmpty() && list.first().type() == QVariant::List) {
            message = QStringLiteral("FITS file cannot store matrix-type meta info (%1).\n\nThey will be ignored.")
                          .arg(it.key());
            // One message is enough: it names the first such key in the map's sorted order, even
            // if more follow.
            break;
        }
    }
    return 0;
}
