#ifndef STATICWHEELRIG_H
#define STATICWHEELRIG_H

// The filter of an imager that takes one plane per static filter: the rig's tunable filter
// combined with a simulated static filter wheel.

#include "../FilterProxyRig.h"
#include "description/KcStaticFilterWheelConfig.h"
#include "devices/KcStaticFilterWheel.h"
#include "system/filter/IKcProxyFilter.h"
#include "system/filter/KcProxyFilterCombo.h"

#include <gtest/gtest.h>

#include <QSharedPointer>

#include <utility>

namespace imageracqrig {

// A simulated wheel of Blue (450 nm), Green (550 nm), Red (650 nm), NIR (750 nm) and Deep
// (850 nm), 40 nm wide, in slots 1 to 5, and an open broadband slot 0.
inline QSharedPointer<KcStaticFilterWheel> staticFilterWheel()
{
    auto wheel = QSharedPointer<KcStaticFilterWheel>::create();
    EXPECT_EQ(wheel->openSimulated(), 0);
    KcStaticFilterWheelConfig config;
    int slot = 1;
    for (const auto& [name, nm] : {std::pair<const char*, double>{"Blue", 450.0},
                                   {"Green", 550.0},
                                   {"Red", 650.0},
                                   {"NIR", 750.0},
                                   {"Deep", 850.0}}) {
        KcStaticFilterConfig f;
        f.name = name;
        f.slot = slot++;
        f.fwhm = 40.0;
        f.wavelength = nm;
        config.filters << f;
    }
    KcStaticFilterConfig open;
    open.name = "Open";
    open.slot = 0;
    open.fwhm = -1.0;
    open.wavelength = -1.0;
    open.broadband = true;
    config.filters << open;
    wheel->setFilters(KcStaticFilterWheel::createFilters(config));
    return wheel;
}

// The combination "Combo" of the rig's unit with the wheel, its wheel stage at 20 degrees,
// initialised. A combination names the automatic mode "Tunable Automatic" for every filter of
// the process: the test puts "Automatic" back (setAutomaticModeName) before it ends.
inline QSharedPointer<KcProxyFilterCombo> filterCombo(filterrig::Rig& rig, QSharedPointer<KcStaticFilterWheel> wheel)
{
    auto combo = QSharedPointer<KcProxyFilterCombo>::create(filterrig::filterId("Combo"), rig.unit,
                                                            filterrig::config(true), std::move(wheel));
    combo->setContextInfo({{"WheelStageAngle", 20.0}});
    EXPECT_EQ(combo->init(), 0);
    return combo;
}

} // namespace imageracqrig

#endif // STATICWHEELRIG_H
