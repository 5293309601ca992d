#ifndef KCANGLERANGE_H
#define KCANGLERANGE_H

// A range of angles in degrees, both ends normalised into (-180, 180]. When the end is
// not after the start the range wraps through +-180; equal ends contain every angle.
class KcAngleRange
{
public:
    KcAngleRange(double start = 0.0, double end = 0.0);

    double getStart() const { return start; }
    double getEnd() const { return end; }

    // True when the normalised angle lies in [start, end) (or in the wrapped range).
    // A NaN angle lies in no range.
    bool contains(double angle) const;

private:
    double start;
    double end;
};

#endif // KCANGLERANGE_H
