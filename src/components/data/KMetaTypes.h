#ifndef KMETATYPES_H
#define KMETATYPES_H

// Registers the shared types that travel in queued signals between threads
// with Qt's meta-type system. Called once at start-up (and by the tests).
void registerCorvaneMetaTypes();

#endif // KMETATYPES_H
