#ifndef KVECTOR_H
#define KVECTOR_H

#include "util/number/KcMatrix.h"

// One-column matrix: a vector of size n is the n x 1 matrix.
class KVector : public KcMatrix
{
public:
    explicit KVector(uint32_t size, const std::string& name = std::string());
    // Takes the matrix's shape unchanged.
    KVector(const KcMatrix& matrix);
    KVector(const KVector& other) = default;
    KVector& operator=(const KVector& other) = default;
    ~KVector() override;

    // Sum of the absolute values of the elements; the vector must not be empty.
    double norm1() const;
};

#endif // KVECTOR_H
