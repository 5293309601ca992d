#include "KDataFileLocks.h"

// Constructed during static initialisation, before the application object exists,
// and never destroyed before exit.
QMutex cubeFileMutex;
QMutex hdfMutex;
