/*
 * A one-column matrix whose norm reuses the column sums of KcMatrix.
 */
#include "util/number/KVector.h"

#include <stdexcept>

KVector::KVector(uint32_t size, const std::string& name)
    : KcMatrix(size, 1, name)
{
}

KVector::KVector(const KcMatrix& matrix)
    : KcMatrix(matrix)
{
}

KVector::~KVector() = default;

double KVector::norm1() const
{
    if (empty())
        throw std::runtime_error("<KVector::norm1> empty vector");
    KcMatrix norms;
    columnNorms(norms);
    // Entry 0 is the first column's sum: (3, -4) gives 7.
    return norms[0];
}
