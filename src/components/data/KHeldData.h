#ifndef KHELDDATA_H
#define KHELDDATA_H

// The data the program holds that the user could save and close: every image (a cube's planes
// among them) and every spectrum counts itself while it lives. An empty cube holds none: a work's
// cube before its first plane is no data the user has. The data layer answers util's question
// (KDataHeld) from this count and from the work still running, whose rest becomes data.
namespace KHeldData {

void add();
void remove();
// How many live.
int count();

} // namespace KHeldData

#endif // KHELDDATA_H
