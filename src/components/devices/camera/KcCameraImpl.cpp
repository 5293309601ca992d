/*
 * Defines only construction and destruction; the pure virtual commands keep the class abstract.
 */
#include "KcCameraImpl.h"

KcCameraImpl::KcCameraImpl() = default;

KcCameraImpl::~KcCameraImpl() = default;
