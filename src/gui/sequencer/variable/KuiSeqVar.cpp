/*
 * Builds, stores and compares named sequence variables, and searches lists of them. The type
 * decides which of the two value fields counts: serialize writes just that one under "Value", and
 * unserialize reads the type before it interprets the text found there. The caller's record is
 * assigned as the last step, so a failed read leaves it as it was. The free functions work on
 * plain lists and keep no state.
 */
#include "KuiSeqVar.h"

#include "description/KcDataConverter.h"
#include "util/KLog.h"

#include <cmath>
#include <limits>

namespace {
const QString numericWord = QStringLiteral("Numeric");
const QString textualWord = QStringLiteral("Textual");
const QString missingTag = QStringLiteral("Sequencer Variable Unserializing Failure: Cannot Retrieve '%1' tag");
const QString missingNamedTag =
    QStringLiteral("Sequencer Variable Unserializing Failure: Cannot Retrieve '%1' tag (name: %2)");

// A missing tag is logged with these line numbers whatever the layout of this file, so that
// log readers that match them keep working.
constexpr int seqVarMissingNameLine = 110;
constexpr int seqVarMissingTypeLine = 118;
constexpr int seqVarMissingValueLine = 126;

void seqVarLogMissing(const QString& message, int line)
{
    KLog::logFailure(1, message, line, __FILE__);
}
}

KuiSeqVar::KuiSeqVar(const QString& name, const QString& text) : m_name(name), m_type(KVarType::Textual), m_text(text)
{
}

KuiSeqVar::KuiSeqVar(const QString& name, double number)
    : m_name(name), m_type(KVarType::Numeric), m_text(QLatin1String("")), m_number(number)
{
}

// A QDomNode is a handle to a shared node, so children added through this by-value copy appear in
// the caller's document.
int KuiSeqVar::serialize(QDomNode element) const
{
    KcDataConverter::writeString("Name", m_name, element, true);
    if (m_type == KVarType::Textual) {
        KcDataConverter::writeString("Type", textualWord, element, true);
        KcDataConverter::writeString("Value", m_text, element, true);
    } else {
        KcDataConverter::writeString("Type", numericWord, element, true);
        KcDataConverter::writeDouble("Value", m_number, element, true);
    }
    return 0;
}

int KuiSeqVar::unserialize(const QDomNode element, KuiSeqVar& out)
{
    QString name;
    QString type;
    QString value;
    if (KcDataConverter::readString("Name", element, &name) != 0) {
        seqVarLogMissing(missingTag.arg("Name"), seqVarMissingNameLine);
        return -1;
    }
    if (KcDataConverter::readString("Type", element, &type) != 0) {
        // Both arguments are replaced in one pass, so a name that itself contains "%1" is logged
        // as it stands.
        seqVarLogMissing(missingNamedTag.arg("Type", name), seqVarMissingTypeLine);
        return -1;
    }
    if (KcDataConverter::readString("Value", element, &value) != 0) {
        seqVarLogMissing(missingNamedTag.arg("Value", name), seqVarMissingValueLine);
        return -1;
    }
    if (type == textualWord) {
        if (value.size() > maxTextLength) {
            KLOG_FAILURE(QStringLiteral("Sequencer Variable Unserializing Failure: the value of '%1' is longer than %2 "
                                        "characters")
                             .arg(name)
                             .arg(maxTextLength));
            return -1;
        }
        out = KuiSeqVar(name, value);
        return 0;
    }
    bool ok = false;
    // The largest double, 1.7976931348623157e308, written with sixteen digits is
    // 1.797693134862316e308, which overflows to infinity and is put back to the largest double
    // with its sign; "abc" gives 0.
    double number = value.toDouble(&ok);
    // Sixteen digits round the largest doubles up past the range; such a value stays the
    // largest double rather than becoming infinite or 0.
    if (!ok)
        number = std::isinf(number) ? std::copysign(std::numeric_limits<double>::max(), number) : 0.0;
    out = KuiSeqVar(name, number);
    return 0;
}

bool KuiSeqVar::operator==(const KuiSeqVar& other) const
{
    if (m_name != other.m_name || m_type != other.m_type)
        return false;
    // Only the field of the shared type is compared, so a leftover in the other one makes no
    // difference. Numbers must match exactly, and NaN equals nothing, not even itself.
    return m_type == KVarType::Textual ? m_text == other.m_text : m_number == other.m_number;
}

QString cutText(const QString& text, int length)
{
    if (text.size() <= length)
        return text;
    // The count is that of the whole text: 1200 characters cut at 1000 end in "... (1200
    // characters)".
    return text.left(length) + QStringLiteral("... (%1 characters)").arg(text.size());
}

qint64 totalTextLength(const QList<KuiSeqVar>& list)
{
    // The sum needs 64 bits, because 2048 texts of the largest size already make 2^31 characters,
    // one more than a 32-bit int holds.
    qint64 total = 0;
    for (const KuiSeqVar& variable : list)
        total += variable.getText().size();
    return total;
}

int findVariable(const QList<KuiSeqVar>& list, const QString& name)
{
    for (int i = 0; i < list.size(); ++i) {
        // Ignores case, as the uniqueness rule in KuiSeqVarAddDialog::nameError does, while
        // operator== tells "Gain" from "gain".
        if (list.at(i).getName().compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QStringList getVariableNames(const QList<KuiSeqVar>& list, t_varType type)
{
    QStringList names;
    for (const KuiSeqVar& variable : list) {
        if (variable.getType() == type)
            names << variable.getName();
    }
    return names;
}
