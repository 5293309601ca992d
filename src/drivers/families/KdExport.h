#ifndef KDEXPORT_H
#define KDEXPORT_H

// The driver families' library hides its symbols; only the factories' create and
// destroy functions are visible to the programs that load it.
#define KD_EXPORT __attribute__((visibility("default")))

#endif // KDEXPORT_H
