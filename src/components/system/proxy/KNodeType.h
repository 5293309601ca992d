/*
 * Gives names to the numbers by which a proxy's signal tells the sequencer what kind of node to
 * add. The type is a plain int, so the compiler accepts any integer where a kind is expected.
 */
#ifndef KNODETYPE_H
#define KNODETYPE_H

// Kind of a sequencer node (1 to 37). A proxy's acquisition action asks the sequencer for a
// node of one of these kinds for its component.
typedef int t_NodeType;

namespace KNodeType {
// KcProxyImager.cpp holds the values 1, 2, 5, 6 and 7 as constants of its own, so renumbering
// these kinds has to be done in both places.
constexpr t_NodeType ImagerAcqStep = 1;
constexpr t_NodeType ImagerAcqNoStep = 2;
constexpr t_NodeType MhrcAcqStep = 3;
constexpr t_NodeType MhrcAcqNoStep = 4;
constexpr t_NodeType ImagerAcqStepRaman = 5;
constexpr t_NodeType ImagerAcqStaticWheel = 6;
constexpr t_NodeType ImagerFocusAcq = 7;
constexpr t_NodeType VideoAcq = 8;
constexpr t_NodeType VideoVarAcq = 9;
constexpr t_NodeType SpectrometerAcq = 10;
constexpr t_NodeType SpectrometerXYAcq = 11;
constexpr t_NodeType SpectrometerXYMultipointAAcq = 12;
constexpr t_NodeType SpectrometerXYMultipointBAcq = 13;
// The value 14 has no name here, so code that walks from 1 to 37 must cope with a gap.
constexpr t_NodeType ImportData = 15;
constexpr t_NodeType ExportCube = 16;
constexpr t_NodeType ExportImage = 17;
constexpr t_NodeType ExportGraph = 18;
constexpr t_NodeType CreateNewGraph = 19;
constexpr t_NodeType UnloadData = 20;
constexpr t_NodeType Delay = 21;
constexpr t_NodeType OpInstr = 22;
constexpr t_NodeType VarEdit = 23;
constexpr t_NodeType For = 24;
constexpr t_NodeType ForEnd = 25;
constexpr t_NodeType Rectify = 26;
constexpr t_NodeType Register = 27;
constexpr t_NodeType RemoveDark = 28;
constexpr t_NodeType Arithmetic = 29;
constexpr t_NodeType SystemSetup = 30;
constexpr t_NodeType OpticSpectrumAnalyzerAcq = 31;
constexpr t_NodeType FilterPowerMeterAcq = 32;
constexpr t_NodeType FilterScan = 33;
constexpr t_NodeType WaitSignalGalvanometer = 34;
constexpr t_NodeType SendSignalGalvanometer = 35;
constexpr t_NodeType PowerMeterTemporalAcq = 36;
constexpr t_NodeType CameraPropertyAcq = 37;
}

#endif // KNODETYPE_H
