/*
 * Walks a serialized block in QDataStream's layout without building its values, holding each
 * length and count against the bytes left. The chained steps follow the order in which the block
 * was written. They share the position m_at and the flag m_ok: the first failure clears the flag
 * and nothing here sets it again, so later steps fail too.
 */
#include "KHdfReadGuard.h"

#include <QMetaType>
#include <QtEndian>

// The check of a metadata block of a handover before QDataStream reads it (KHdfStreamCheck).

bool KHdfStreamCheck::take(qint64 bytes)
{
    // Compared by subtraction, since m_at + bytes could overflow for a huge length.
    if (!m_ok || bytes < 0 || bytes > qint64(m_bytes.size()) - m_at)
        return m_ok = false;
    m_at += bytes;
    return true;
}

// A count of elements that take at least minElementBytes each: false when they cannot all be
// in the bytes left.
bool KHdfStreamCheck::count(qint64 minElementBytes, quint32& n)
{
    if (!m_ok || qint64(m_bytes.size()) - m_at < 4)
        return m_ok = false;
    n = qFromBigEndian<quint32>(m_bytes.constData() + m_at);
    m_at += 4;
    // A 32-bit count times at most 16 fits in qint64. With 40 bytes left, 2 elements of 16 pass
    // and 3 (48 bytes) fail. The elements themselves are not skipped here.
    if (qint64(n) * minElementBytes > qint64(m_bytes.size()) - m_at)
        return m_ok = false;
    return true;
}

bool KHdfStreamCheck::stringAt()
{
    // A byte length (0xffffffff: a null text), even for UTF-16.
    quint32 bytes = 0;
    if (!m_ok || qint64(m_bytes.size()) - m_at < 4)
        return m_ok = false;
    bytes = qFromBigEndian<quint32>(m_bytes.constData() + m_at);
    m_at += 4;
    // Tested before the parity check, which would refuse this odd marker.
    if (bytes == 0xffffffffu)
        return true;
    if (bytes % 2 != 0)
        return m_ok = false;
    return take(qint64(bytes));
}

bool KHdfStreamCheck::variantAt(int depth)
{
    constexpr int maxDepth = 16;
    // take(0) moves nothing and only tests m_ok. Values at depths 0 to 16 pass; a deeper one ends
    // the recursion.
    if (depth > maxDepth || !take(0) || qint64(m_bytes.size()) - m_at < 5)
        return m_ok = false;
    const quint32 type = qFromBigEndian<quint32>(m_bytes.constData() + m_at);
    m_at += 5; // the type, and whether the value is null
    quint32 n = 0;
    switch (type) {
    case QMetaType::UnknownType:
        return true;
    case QMetaType::Bool:
        return take(1);
    case QMetaType::Int:
    case QMetaType::UInt:
        return take(4);
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: // written as a double
        return take(8);
    case QMetaType::QString:
    case QMetaType::QByteArray: // a length then the bytes, as a text's
        if (type == QMetaType::QString)
            return stringAt();
        if (qint64(m_bytes.size()) - m_at < 4)
            return m_ok = false;
        n = qFromBigEndian<quint32>(m_bytes.constData() + m_at);
        m_at += 4;
        return n == 0xffffffffu || take(qint64(n));
    case QMetaType::QStringList:
        if (!count(4, n))
            return false;
        for (quint32 i = 0; i < n; ++i)
            if (!stringAt())
                return false;
        return true;
    case QMetaType::QVariantList:
        if (!count(5, n))
            return false;
        for (quint32 i = 0; i < n; ++i)
            if (!variantAt(depth + 1))
                return false;
        return true;
    case QMetaType::QVariantMap:
        return mapAt(depth + 1);
    default:
        // The length of an unlisted type is unknown, so nothing after it could be located.
        return m_ok = false;
    }
}

bool KHdfStreamCheck::mapAt(int depth)
{
    quint32 n = 0;
    // The smallest entry is a key's 4-byte length plus a value's 5-byte header.
    if (!count(4 + 5, n))
        return false;
    for (quint32 i = 0; i < n; ++i)
        if (!stringAt() || !variantAt(depth))
            return false;
    return true;
}

KHdfStreamCheck& KHdfStreamCheck::fixed(qint64 bytes)
{
    take(bytes);
    return *this;
}

KHdfStreamCheck& KHdfStreamCheck::string()
{
    stringAt();
    return *this;
}

KHdfStreamCheck& KHdfStreamCheck::variantMap()
{
    mapAt(0);
    return *this;
}

KHdfStreamCheck& KHdfStreamCheck::mapList()
{
    quint32 n = 0;
    if (count(4, n)) {
        // mapAt's result is dropped, so m_ok stops the loop.
        for (quint32 i = 0; i < n && m_ok; ++i)
            mapAt(0);
    }
    return *this;
}

KHdfStreamCheck& KHdfStreamCheck::points()
{
    quint32 n = 0;
    if (count(16, n))
        take(qint64(n) * 16);
    return *this;
}
