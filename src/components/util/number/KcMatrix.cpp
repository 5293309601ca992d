/*
 * Dense matrix arithmetic on a row-major vector of doubles that carries its own shape and name.
 * The operators build a fresh result and hand it to the member of the same purpose, which writes
 * into a caller's matrix. Inversion runs in a fixed order: scaleLU weighs the rows, decomposeLU
 * factors a working copy and records its row swaps, and solveLU uses both for one unit column
 * after another. Mismatched shapes and singular matrices end in a std::runtime_error.
 */
#include "util/number/KcMatrix.h"

#include <cmath>
#include <stdexcept>

namespace {

const char* const singularMessage = "<KcMatrix::scaleLU> KcMatrix is singular!";

void requireShape(bool ok, const char* what)
{
    // No caller is expected to mismatch shapes; refuse rather than read out of bounds.
    if (!ok)
        throw std::runtime_error(std::string("<KcMatrix::") + what + "> dimension mismatch");
}

} // namespace

KcMatrix::KcMatrix(const std::string& name)
    : name(name)
{
}

// The cast widens the product before it is formed: 70000 x 70000 would overflow 32 bits.
KcMatrix::KcMatrix(uint32_t rows, uint32_t cols, const std::string& name)
    : std::vector<double>(static_cast<size_t>(rows) * cols, 0.0), rows(rows), cols(cols), name(name)
{
}

KcMatrix::KcMatrix(uint32_t rows, uint32_t cols, double value, const std::string& name)
    : std::vector<double>(static_cast<size_t>(rows) * cols, value), rows(rows), cols(cols), name(name)
{
}

KcMatrix::KcMatrix(const KcMatrix& other) = default;

KcMatrix::~KcMatrix() = default;

// Values and shape are replaced, but a name already set survives; an unnamed target takes the
// other's name. The copy constructor, in contrast, copies the name.
KcMatrix& KcMatrix::operator=(const KcMatrix& other)
{
    if (this == &other)
        return *this;
    std::vector<double>::operator=(other);
    rows = other.rows;
    cols = other.cols;
    if (name.empty())
        name = other.name;
    return *this;
}

// Elements keep their flat position, not their row and column, so changing the column count
// scrambles old contents. Callers here overwrite every element afterwards.
void KcMatrix::reshape(uint32_t newRows, uint32_t newCols)
{
    rows = newRows;
    cols = newCols;
    resize(static_cast<size_t>(newRows) * newCols, 0.0);
}

void KcMatrix::add(const KcMatrix& other, KcMatrix& result) const
{
    // Compares element counts, not shapes: a 2 x 3 and a 3 x 2 matrix pass, and the result takes
    // this matrix's shape. The result may be either operand, as element k is read before it is
    // written.
    requireShape(other.size() == size(), "add");
    const size_t n = size();
    const uint32_t r = rows, c = cols;
    if (&result != this)
        result.reshape(r, c);
    for (size_t k = 0; k < n; ++k)
        result[k] = other[k] + (*this)[k];
}

void KcMatrix::subtract(const KcMatrix& other, KcMatrix& result) const
{
    requireShape(other.size() == size(), "subtract");
    const size_t n = size();
    const uint32_t r = rows, c = cols;
    if (&result != this)
        result.reshape(r, c);
    for (size_t k = 0; k < n; ++k)
        result[k] = (*this)[k] - other[k];
}

void KcMatrix::multiply(const KcMatrix& other, KcMatrix& result) const
{
    // The sizes are checked too, because the vector base can be resized without rows and cols
    // following.
    requireShape(other.rows == cols && size() == static_cast<size_t>(rows) * cols
                     && other.size() == static_cast<size_t>(other.rows) * other.cols,
                 "multiply");
    // Work from copies when the result is one of the operands.
    const KcMatrix a = (&result == this) ? KcMatrix(*this) : KcMatrix();
    const KcMatrix b = (&result == &other) ? KcMatrix(other) : KcMatrix();
    const KcMatrix& lhs = (&result == this) ? a : *this;
    const KcMatrix& rhs = (&result == &other) ? b : other;

    // Must come after the copies above: reshaping an aliased operand would destroy its shape and
    // values.
    result.reshape(lhs.rows, rhs.cols);
    for (uint32_t i = 0; i < lhs.rows; ++i) {
        for (uint32_t j = 0; j < rhs.cols; ++j) {
            double s = 0.0;
            for (uint32_t k = 0; k < lhs.cols; ++k)
                s += lhs(i, k) * rhs(k, j);
            result(i, j) = s;
        }
    }
}

void KcMatrix::transpose(KcMatrix& result) const
{
    requireShape(size() == static_cast<size_t>(rows) * cols, "transpose");
    const KcMatrix copy = (&result == this) ? KcMatrix(*this) : KcMatrix();
    const KcMatrix& src = (&result == this) ? copy : *this;
    result.reshape(src.cols, src.rows);
    for (uint32_t i = 0; i < src.rows; ++i)
        for (uint32_t j = 0; j < src.cols; ++j)
            result(j, i) = src(i, j);
}

void KcMatrix::columnNorms(KcMatrix& result) const
{
    requireShape(size() == static_cast<size_t>(rows) * cols, "columnNorms");
    // Summed into a fresh matrix, then assigned, so a named result keeps its name.
    KcMatrix norms(1, cols);
    for (uint32_t i = 0; i < rows; ++i)
        for (uint32_t j = 0; j < cols; ++j)
            norms[j] += std::fabs((*this)(i, j));
    result = norms;
}

void KcMatrix::setIdentity(uint32_t n)
{
    rows = n;
    cols = n;
    // assign overwrites all old values, where a resize would keep them off the diagonal.
    assign(static_cast<size_t>(n) * n, 0.0);
    for (uint32_t i = 0; i < n; ++i)
        (*this)(i, i) = 1.0;
}

// Gives each row the reciprocal of its largest absolute value: the row (2, -8) gets 0.125. A row
// holding no value above zero is reported as singular.
void KcMatrix::scaleLU(std::vector<double>& scale) const
{
    requireShape(rows == cols && size() == static_cast<size_t>(rows) * cols, "scaleLU");
    scale.resize(cols, 0.0);
    for (uint32_t i = 0; i < rows; ++i) {
        double big = 0.0;
        for (uint32_t j = 0; j < cols; ++j) {
            const double v = std::fabs((*this)(i, j));
            if (v > big) // a NaN never compares greater
                big = v;
        }
        if (big == 0.0)
            throw std::runtime_error(singularMessage);
        scale[i] = 1.0 / big;
    }
}

// Factors the matrix in place, column by column. The upper triangle with the diagonal holds U;
// below it stand the multipliers of L, whose diagonal of ones is implied. For rows (1, 2) and (3,
// 4) the weights 0.5 and 0.75 choose row 1 as pivot, leaving (3, 4) and (1/3, 2/3), index (1, 1)
// and parity -1. A zero pivot throws with the matrix already partly overwritten.
void KcMatrix::decomposeLU(std::vector<unsigned>& index, int& parity)
{
    parity = 1;
    std::vector<double> scale;
    scaleLU(scale); // throws on a zero row before the matrix is touched
    const uint32_t n = rows;
    index.assign(n, 0u);
    KcMatrix& a = *this;

    for (uint32_t j = 0; j < n; ++j) {
        for (uint32_t i = 0; i < j; ++i) {
            double s = a(i, j);
            for (uint32_t k = 0; k < i; ++k)
                s -= a(i, k) * a(k, j);
            a(i, j) = s;
        }
        double big = 0.0;
        uint32_t pivot = j;
        for (uint32_t i = j; i < n; ++i) {
            double s = a(i, j);
            for (uint32_t k = 0; k < j; ++k)
                s -= a(i, k) * a(k, j);
            a(i, j) = s;
            // Weighting by the row scale keeps a row from winning merely because all its values
            // are large.
            const double t = scale[i] * std::fabs(s);
            if (t >= big) { // on equal weights the later row wins
                big = t;
                pivot = i;
            }
        }
        if (pivot != j) {
            for (uint32_t k = 0; k < n; ++k)
                std::swap(a(pivot, k), a(j, k));
            parity = -parity;
            // The displaced row takes its scale along; scale[j] is not read again, so no full swap
            // is needed.
            scale[pivot] = scale[j];
        }
        // Records the swap made at this step, not a final permutation; solveLU must replay the
        // entries in ascending order.
        index[j] = pivot;
        // A zero pivot means the matrix is singular: report it instead of dividing by a
        // tiny stand-in and handing back huge numbers as if they were a solution.
        if (a(j, j) == 0.0)
            throw std::runtime_error(singularMessage);
        if (j + 1 < n) {
            const double inv = 1.0 / a(j, j);
            for (uint32_t i = j + 1; i < n; ++i)
                a(i, j) *= inv;
        }
    }
}

// Expects this matrix and index as decomposeLU left them, and replaces the first column of b with
// the solution. Further columns of b stay untouched.
void KcMatrix::solveLU(const std::vector<unsigned>& index, KcMatrix& b) const
{
    const uint32_t n = rows;
    requireShape(rows == cols && index.size() == n && b.rows == n && b.cols >= 1, "solveLU");
    const KcMatrix& a = *this;
    const uint32_t bc = b.cols;
    auto B = [&b, bc](uint32_t i) -> double& { return b[static_cast<size_t>(i) * bc]; };

    bool haveFirst = false;
    uint32_t first = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned p = index[i];
        requireShape(p < n, "solveLU");
        double s = B(p);
        // Replays the recorded swap while substituting forward: the displaced value moves to p,
        // and the solved one lands in row i below.
        B(p) = B(i);
        if (haveFirst) {
            for (uint32_t k = first; k < i; ++k)
                s -= a(i, k) * B(k);
        } else if (s != 0.0) {
            // Leading zeros contribute nothing, so the sums start at the first nonzero entry. For
            // unit column j this skips the work above the one.
            haveFirst = true;
            first = i;
        }
        B(i) = s;
    }
    // Back substitution from the last row up; testing before the decrement lets the unsigned
    // counter stop at 0 without wrapping.
    for (uint32_t ii = n; ii-- > 0;) {
        double s = B(ii);
        for (uint32_t k = ii + 1; k < n; ++k)
            s -= a(ii, k) * B(k);
        B(ii) = s / a(ii, ii);
    }
}

void KcMatrix::inverse(KcMatrix& result) const
{
    // Factoring a copy leaves this matrix intact and lets the result be this matrix itself.
    KcMatrix work(*this);
    const uint32_t n = rows;
    std::vector<unsigned> index(n, 0u);
    int parity = 1;
    work.decomposeLU(index, parity); // throws before the result is touched

    result.setIdentity(n);
    KcMatrix column(n, 1);
    for (uint32_t j = 0; j < n; ++j) {
        // Column j of the result is still the unit column here; it is overwritten with the
        // solution only after solveLU is done.
        for (uint32_t i = 0; i < n; ++i)
            column[i] = result(i, j);
        work.solveLU(index, column);
        for (uint32_t i = 0; i < n; ++i)
            result(i, j) = column[i];
    }
}

KcMatrix KcMatrix::operator*(const KcMatrix& other) const
{
    KcMatrix result;
    multiply(other, result);
    return result;
}

KcMatrix KcMatrix::operator-(const KcMatrix& other) const
{
    KcMatrix result;
    subtract(other, result);
    return result;
}

KcMatrix KcMatrix::transpose() const
{
    KcMatrix result;
    transpose(result);
    return result;
}

// Throws on a singular or non-square matrix, so a returned value is a completed inverse.
KcMatrix KcMatrix::inverse() const
{
    KcMatrix result;
    inverse(result);
    return result;
}
