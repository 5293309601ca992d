/*
 * Provides the virtual destructor that lets entries be deleted through a base pointer.
 */
#include "KcOpEntry.h"

KcOpEntry::~KcOpEntry() = default;
