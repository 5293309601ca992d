/*
 * Passes control to runCorvane, whose result is the exit code.
 */
#include "KuiCorvaneMain.h"

int main(int argc, char** argv)
{
    return runCorvane(argc, argv);
}
