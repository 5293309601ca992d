/*
 * Constructs the relay, which a given parent then owns and deletes.
 */
#include "KuiSeqAbortRelay.h"

KuiSeqAbortRelay::KuiSeqAbortRelay(QObject* parent) : QObject(parent)
{
}

KuiSeqAbortRelay::~KuiSeqAbortRelay() = default;
