/*
 * The constructor only hands the parent to QObject, and both slots return without emitting a
 * signal.
 */
#include "KcCameraAcquisitionStrategy.h"

KcCameraAcquisitionStrategy::KcCameraAcquisitionStrategy(QObject* parent) : QObject(parent)
{
}

KcCameraAcquisitionStrategy::~KcCameraAcquisitionStrategy() = default;

void KcCameraAcquisitionStrategy::slotRequestImage()
{
}

void KcCameraAcquisitionStrategy::slotOnResquestAbort()
{
}
