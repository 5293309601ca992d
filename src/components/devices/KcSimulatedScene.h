#ifndef KCSIMULATEDSCENE_H
#define KCSIMULATEDSCENE_H

#include <QRect>
#include <QSize>

#include <cstdint>
#include <utility>
#include <vector>

// The scene the simulated cameras look at: a grey card holding six patches of known
// reflectance spectra and a resolution target, lit by a broadband lamp of known spectrum, or
// a line lamp of known emission lines in its place. Every number here is part of what a test
// or a user checks an acquisition against, so they are fixed and documented rather than
// tuned.
//
// Layout, in fractions u = (x + 0.5) / W, v = (y + 0.5) / H of a W x H detector:
//   patches    3 columns x 2 rows; patch 1 + c + 3 r covers u in [0.04 + 0.21 c, +0.17),
//              v in [0.08 + 0.42 r, +0.34)
//   target     u in [0.68, 0.96), four groups k = 0..3 over v in [0.08 + 0.19 k, +0.17): bars
//              of period 32 / 2^k detector pixels, vertical bars (by x) for u < 0.82,
//              horizontal bars (by y) beyond; a pixel is white when (p / (P / 2)) is even,
//              p its x or y
//   background everything else
// Reflectances (G(c, s) = exp(-(lambda - c)^2 / (2 s^2)), lambda in nm):
//   background 0.25; target white 0.90, black 0.05
//   patch 1    0.90                                     (the white reference)
//   patch 2    0.80 (1 - 0.70 G(480, 18))
//   patch 3    0.75 (1 - 0.80 G(550, 22))
//   patch 4    0.85 (1 - 0.60 G(610, 15)) (1 - 0.45 G(700, 30))
//   patch 5    0.70 (1 - 0.50 G(500, 35)) (1 - 0.70 G(660, 14))
//   patch 6    0.60 (1 - 0.35 G(440, 20)) (1 - 0.65 G(750, 25))
// Broadband lamp: 0.35 + 0.65 exp(-((lambda - 620) / 220)^2), 1 at its peak.
// Line lamp: mercury and argon lines (nm) with the relative intensities of lineLamp().
// Without a filter (broadband light on the detector) a class is seen with the mean of lamp x
// reflectance over 420..780 nm (sampled every nm).
//
// Sample field of the point-scanning systems: the card spans -100..100 micrometres on both
// axes, u = (x + 100) / 200 and v = (y + 100) / 200 for a sample point (x, y); it is taken as a
// detector of 400 x 400 cells (a target bar of period P is P / 2 micrometres); off the card
// is background.
class KcSimulatedScene
{
public:
    // Classes of the detector map.
    enum Class : std::uint8_t {
        Background = 0,
        FirstPatch = 1, // patches 1..6
        FirstTarget = 8, // group k: white 8 + 2 k, black 9 + 2 k
        ClassCount = 16,
    };
    static constexpr int patchCount = 6;
    static constexpr int targetGroups = 4;
    static constexpr double sampleHalfWidthUm = 100.0;
    // The sample card as a grid of cells for its target bars: a bar of period P cells is
    // P x 200 / 400 micrometres.
    static constexpr int sampleCells = 400;
    static constexpr double panchromaticLow = 420.0;
    static constexpr double panchromaticHigh = 780.0;

    using Line = std::pair<double, double>; // wavelength (nm), relative intensity

    // Reflectance of a class at a wavelength (nm); 0 for a class outside the table.
    static double reflectance(int cls, double nm);
    // Relative spectrum of the broadband lamp.
    static double broadbandLamp(double nm);
    // Lamp x reflectance averaged over panchromaticLow..panchromaticHigh.
    static double panchromatic(int cls);
    // The line lamp's lines, in increasing wavelength.
    static const std::vector<Line>& lineLamp();
    // Lines seen through a passband of the given FWHM (nm): the sum of the lines as Gaussians
    // of that width (0 at a wavelength that is no number).
    static double lineSpectrum(const std::vector<Line>& lines, double fwhmNm, double nm);
    // The line lamp seen so.
    static double lineLampSpectrum(double nm, double fwhmNm) { return lineSpectrum(lineLamp(), fwhmNm, nm); }

    // Class of the detector pixel (x, y) of a W x H detector.
    static int classAt(int x, int y, int width, int height);
    // Class of the sample point (x, y) in micrometres.
    static int classAtSample(double xUm, double yUm);
    // The class map of a W x H detector, row by row.
    static void classMap(int width, int height, std::vector<std::uint8_t>& map);
    // The bar period (detector pixels) of target group k, and whether a class is a target bar.
    static int targetPeriod(int group) { return 32 >> group; }
    static bool isTarget(int cls) { return cls >= FirstTarget && cls < FirstTarget + 2 * targetGroups; }
    // The pixels of patch 1..6 on a W x H detector (the cells whose centres fall in it).
    static QRect patchRect(int patch, QSize detector);
    // The frame counter: 12 squares of side s = min(W, H) / 48 along the bottom of the
    // detector, bit k at x in [s + 2 s k, s + 2 s k + s), y in [H - 2 s, H - s); none (0) when
    // the detector is under 96 pixels either way.
    static constexpr int counterBits = 12;
    static int counterSide(QSize detector);
};

#endif // KCSIMULATEDSCENE_H
