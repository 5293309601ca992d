#ifndef KUICORVANEMAIN_H
#define KUICORVANEMAIN_H

// The program: application object, command line, main window, event loop, orderly shutdown.
// Returns 0 after every orderly end.
int runCorvane(int argc, char** argv);

#endif // KUICORVANEMAIN_H
