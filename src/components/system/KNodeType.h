#ifndef KNODETYPE_H
#define KNODETYPE_H

// Kind of a sequencer node (1 to 37). A proxy's acquisition action asks the sequencer for a
// node of one of these kinds for its component.
typedef int t_NodeType;

#endif // KNODETYPE_H
