/*
 * Uses the protected base constructor to pass its own type code.
 */
#include "KcStaticFilterBb.h"

KcStaticFilterBb::KcStaticFilterBb(const QString& name, int slot, const KcFilterRegistration& registration)
    : KcStaticFilter(name, slot, -1.0, -1.0, registration, FilterStaticBroadband)
{
}

KcStaticFilterBb::~KcStaticFilterBb() = default;
