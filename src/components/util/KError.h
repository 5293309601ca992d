#ifndef KERROR_H
#define KERROR_H

// Result code used throughout the program: 0 success, a negative value a failure.
// Each operation documents its own codes; the common ones are listed here.
typedef int KError;

namespace KErr {
constexpr KError Ok = 0;
constexpr KError Failure = -1;
constexpr KError UnsupportedPixelType = -3;
constexpr KError ImageNotFound = -4;
constexpr KError OutOfRange = -5;
constexpr KError NotSupportedByProxy = -101;
constexpr KError Aborted = -1000;
// The memory could not hold what the operation needed (a camera's frame, a cube's plane).
constexpr KError OutOfMemory = -1001;
}

#endif // KERROR_H
