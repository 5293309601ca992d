#ifndef KCSHUTTERCONFIG_H
#define KCSHUTTERCONFIG_H

#include <QString>

// One shutter of a shutter array, or its shaker: switched through one general-purpose
// line of a Lightbay unit.
struct KcShutterConfig {
    QString name;        // a shutter's "Info" text, by which it is addressed; empty for the shaker
    QString info;        // a shutter's "Info" text, its operation name and choice; "Shaker" for the shaker
    int gpio = 0;        // "Gpio": the unit's line
    bool shaked = false; // "Shaked": the shaker runs while this shutter is open
    bool open = false;   // the state last set through the proxy; false as read
};

#endif // KCSHUTTERCONFIG_H
