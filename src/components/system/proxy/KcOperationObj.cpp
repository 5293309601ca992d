/*
 * Copies an operation into a QObject without a parent; the creator must give it an owner.
 */
#include "KcOperationObj.h"

KcOperationObj::KcOperationObj(const KcOperation& operation) : QObject(nullptr)
{
    m_operation = operation;
}

KcOperationObj::~KcOperationObj() = default;
