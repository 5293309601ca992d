#ifndef KCCALIBRATIONVERDICT_H
#define KCCALIBRATIONVERDICT_H

#include <QString>

// The judgement of a computed calibration: code 0 with an empty message when it looks
// plausible, a negative code with the reason otherwise.
struct KcCalibrationVerdict
{
    int code = 0;
    QString message;
};

#endif // KCCALIBRATIONVERDICT_H
