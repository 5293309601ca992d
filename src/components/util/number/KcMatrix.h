#ifndef KCMATRIX_H
#define KCMATRIX_H

#include <cstdint>
#include <string>
#include <vector>

// Small dense row-major matrix of doubles: element (i, j) is entry i * cols + j of the vector.
// Used for normal equations of polynomial fits, 2x2 Newton iterations and rotations.
// A singular matrix (a row without a non-zero element, or a zero pivot during the
// LU decomposition) is signalled by a std::runtime_error; callers catch it.
class KcMatrix : public std::vector<double>
{
public:
    explicit KcMatrix(const std::string& name = std::string());
    KcMatrix(uint32_t rows, uint32_t cols, const std::string& name = std::string());
    KcMatrix(uint32_t rows, uint32_t cols, double value, const std::string& name = std::string());
    KcMatrix(const KcMatrix& other);
    virtual ~KcMatrix();

    // Copies the elements and dimensions; the name only when this matrix has none.
    KcMatrix& operator=(const KcMatrix& other);

    // Element (i, j); no bounds check beyond the vector's own.
    double& operator()(uint32_t i, uint32_t j) { return (*this)[static_cast<size_t>(i) * cols + j]; }
    double operator()(uint32_t i, uint32_t j) const { return (*this)[static_cast<size_t>(i) * cols + j]; }

    // Operations writing into a result (its name is kept). The result may be this matrix
    // or the other operand.
    void add(const KcMatrix& other, KcMatrix& result) const;
    void subtract(const KcMatrix& other, KcMatrix& result) const;
    void multiply(const KcMatrix& other, KcMatrix& result) const;
    void transpose(KcMatrix& result) const;
    void columnNorms(KcMatrix& result) const;
    void inverse(KcMatrix& result) const;

    // Operations returning a new, unnamed matrix.
    KcMatrix operator*(const KcMatrix& other) const;
    KcMatrix operator-(const KcMatrix& other) const;
    KcMatrix transpose() const;
    KcMatrix inverse() const;

    void setIdentity(uint32_t n);

    // LU decomposition helpers on a square matrix (Crout, implicit partial pivoting).
    void scaleLU(std::vector<double>& scale) const;
    void decomposeLU(std::vector<unsigned>& index, int& parity);
    void solveLU(const std::vector<unsigned>& index, KcMatrix& b) const;

    uint32_t rows = 0;
    uint32_t cols = 0;
    std::string name;

private:
    void reshape(uint32_t newRows, uint32_t newCols);
};

#endif // KCMATRIX_H
