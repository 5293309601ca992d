#ifndef KDATAHELD_H
#define KDATAHELD_H

// Whether the program holds data the user could save and close (an image, a cube's plane, a
// spectrum), for the advice of a refusal for want of memory (KSystemMemory::whatToDoText): with
// none held, closing data cannot help and the memory must be freed outside the program. The data
// layer knows it and registers the question here, as util sees no data.
namespace KDataHeld {

using Query = bool (*)();
void setQuery(Query query);
// The registered query's answer; true (held) while none is registered.
bool held();

} // namespace KDataHeld

#endif // KDATAHELD_H
