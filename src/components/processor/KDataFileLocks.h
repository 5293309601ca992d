#ifndef KDATAFILELOCKS_H
#define KDATAFILELOCKS_H

#include <QMutex>

// The two process-wide, non-recursive locks of the data files.
//
// cubeFileMutex is held for the whole of every cube export and import (FITS and HDF5 alike),
// so two cube transfers never overlap. hdfMutex is held around every call into the HDF5
// library, which is built without thread safety; this includes the closing of HDF5 objects.
// Lock order everywhere: cubeFileMutex before hdfMutex; never take cubeFileMutex while
// holding hdfMutex.
extern QMutex cubeFileMutex;
extern QMutex hdfMutex;

#endif // KDATAFILELOCKS_H
