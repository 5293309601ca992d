/*
 * Checks matrix construction, arithmetic, inversion and LU decomposition against results worked
 * out by hand. Matrices are written as flat lists in row order: make() builds one from such a list
 * and expectNear() compares shape and elements with another. The parameterized tests run each
 * operation into a separate result and again with an operand as the result, since an operation
 * that overwrites its input too early fails only in the second form. Failing operations are
 * checked for the exception and, in several cases, for leaving the data as it was.
 */
#include <gtest/gtest.h>

#include "util/number/KVector.h"
#include "util/number/KcMatrix.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Element k of the list goes to m[k], row by row, so {1, 2, 3, 4} as 2 x 2 has the rows (1 2) and
// (3 4). The list must not be longer than rows * cols, as the loop runs over the list; a shorter
// one leaves the remaining elements as constructed.
KcMatrix make(uint32_t rows, uint32_t cols, std::vector<double> values, const std::string& name = {})
{
    KcMatrix m(rows, cols, name);
    for (size_t k = 0; k < values.size(); ++k)
        m[k] = values[k];
    return m;
}

// The shape is asserted before the elements, so that the loop indexes within the matrix. A failed
// ASSERT returns from this helper only; the calling test goes on.
void expectNear(const KcMatrix& m, uint32_t rows, uint32_t cols, const std::vector<double>& values,
                double tolerance = 1e-12)
{
    ASSERT_EQ(m.rows, rows);
    ASSERT_EQ(m.cols, cols);
    ASSERT_EQ(m.size(), values.size());
    for (size_t k = 0; k < values.size(); ++k)
        EXPECT_NEAR(m[k], values[k], tolerance) << "element " << k;
}

const char* const singular = "<KcMatrix::scaleLU> KcMatrix is singular!";

} // namespace

TEST(KcMatrixTest, ConstructionAndNames)
{
    KcMatrix empty("E");
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.rows, 0u);
    EXPECT_EQ(empty.name, "E");

    KcMatrix zeros(2, 3, "Z");
    expectNear(zeros, 2, 3, {0, 0, 0, 0, 0, 0});
    KcMatrix filled(2, 2, 7.5, "F");
    expectNear(filled, 2, 2, {7.5, 7.5, 7.5, 7.5});

    // Assignment takes over the shape as well: the 1 x 1 target becomes 2 x 2.
    KcMatrix a(1, 1, "A");
    const KcMatrix b = make(2, 2, {1, 2, 3, 4}, "B");
    a = b;
    EXPECT_EQ(a.name, "A"); // a named matrix keeps its name
    expectNear(a, 2, 2, {1, 2, 3, 4});
    KcMatrix unnamed;
    unnamed = b;
    EXPECT_EQ(unnamed.name, "B");
    KcMatrix copy(b);
    EXPECT_EQ(copy.name, "B");

    EXPECT_TRUE((b * b).name.empty());
    EXPECT_TRUE((b - b).name.empty());
    EXPECT_TRUE(b.transpose().name.empty());
    EXPECT_TRUE(b.inverse().name.empty());

    // Self-assignment must keep the elements; an assignment that cleared its storage before
    // copying would lose them.
    KcMatrix& self = a;
    a = self;
    expectNear(a, 2, 2, {1, 2, 3, 4});
}

TEST(KcMatrixTest, ElementWiseAndShapes)
{
    const KcMatrix a = make(2, 2, {1, -2, -3, 4});
    const KcMatrix b = make(2, 2, {10, 20, 30, 40});
    // The result starts as 5 x 5 to show that add() gives it the shape of the operands.
    KcMatrix r(5, 5, "R");
    a.add(b, r);
    expectNear(r, 2, 2, {11, 18, 27, 44});
    EXPECT_EQ(r.name, "R");
    a.subtract(b, r);
    expectNear(r, 2, 2, {-9, -22, -33, -36});

    KcMatrix inPlace = a;
    inPlace.add(b, inPlace);
    expectNear(inPlace, 2, 2, {11, 18, 27, 44});

    // Sums of magnitudes per column, as one row: |1| + |-3| = 4 and |-2| + |4| = 6.
    KcMatrix norms(0, 0, "N");
    a.columnNorms(norms);
    expectNear(norms, 1, 2, {4, 6});
    EXPECT_EQ(norms.name, "N");

    KVector v(2, "v");
    v[0] = 3;
    v[1] = -4;
    EXPECT_DOUBLE_EQ(v.norm1(), 7.0);
    EXPECT_EQ(v.cols, 1u);

    const KcMatrix t = make(2, 3, {1, 2, 3, 4, 5, 6}).transpose();
    expectNear(t, 3, 2, {1, 4, 2, 5, 3, 6});
    // In a matrix that is not square nearly every element moves: the 2 goes from position 1 to
    // position 2, where the 3 was, so the source must survive until it has been read.
    KcMatrix tIn = make(2, 3, {1, 2, 3, 4, 5, 6});
    tIn.transpose(tIn);
    expectNear(tIn, 3, 2, {1, 4, 2, 5, 3, 6});

    // The old shape and values must both go: ten elements become nine.
    KcMatrix id = make(2, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    id.setIdentity(3);
    expectNear(id, 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});

    // Shapes that do not fit are refused instead of reading past the storage.
    EXPECT_THROW(make(2, 3, {1, 2, 3, 4, 5, 6}) * make(2, 2, {1, 2, 3, 4}), std::runtime_error);
    EXPECT_THROW(a.add(KcMatrix(3, 1), r), std::runtime_error);
    EXPECT_THROW(make(2, 3, {1, 2, 3, 4, 5, 6}).inverse(), std::runtime_error);
}

// The operands are ar x ac and br x bc, with ac equal to br; expected is ar x bc, all in row
// order.
struct ProductCase
{
    const char* label;
    uint32_t ar, ac;
    std::vector<double> a;
    uint32_t br, bc;
    std::vector<double> b;
    std::vector<double> expected;
};

class KcMatrixProductTest : public ::testing::TestWithParam<ProductCase>
{
};

// In the square case the first element is 1 * 5 + 2 * 7 = 19. The in-place forms also change
// shape: in the rectangular case the left operand shrinks from 2 x 3 to 2 x 1, in the outer case
// from 2 x 1 it grows to 2 x 2.
TEST_P(KcMatrixProductTest, ProductIntoFreshAndInPlace)
{
    const ProductCase& c = GetParam();
    const KcMatrix a = make(c.ar, c.ac, c.a);
    const KcMatrix b = make(c.br, c.bc, c.b);
    expectNear(a * b, c.ar, c.bc, c.expected);

    KcMatrix left = a; // result is this matrix
    left.multiply(b, left);
    expectNear(left, c.ar, c.bc, c.expected);

    KcMatrix right = b; // result is the other operand
    a.multiply(right, right);
    expectNear(right, c.ar, c.bc, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, KcMatrixProductTest,
    ::testing::Values(
        ProductCase {"square", 2, 2, {1, 2, 3, 4}, 2, 2, {5, 6, 7, 8}, {19, 22, 43, 50}},
        ProductCase {"rectangular", 2, 3, {1, 2, 3, 4, 5, 6}, 3, 1, {1, 0, -1}, {-2, -2}},
        ProductCase {"outer", 2, 1, {2, 3}, 1, 2, {4, 5}, {8, 10, 12, 15}},
        ProductCase {"rotation", 2, 2, {0, -1, 1, 0}, 2, 1, {1, 0}, {0, 1}}));

struct InverseCase
{
    uint32_t n;
    std::vector<double> a;
    std::vector<double> inverse;
};

class KcMatrixInverseTest : public ::testing::TestWithParam<InverseCase>
{
};

TEST_P(KcMatrixInverseTest, InverseAndProductGiveIdentity)
{
    const InverseCase& c = GetParam();
    const KcMatrix a = make(c.n, c.n, c.a);
    KcMatrix inv(1, 1, "Inv");
    a.inverse(inv);
    EXPECT_EQ(inv.name, "Inv");
    expectNear(inv, c.n, c.n, c.inverse, 1e-12);

    // The identity matrix itself serves as the list of expected values below.
    KcMatrix id;
    id.setIdentity(c.n);
    expectNear(a * inv, c.n, c.n, id, 1e-12);

    KcMatrix self = a; // result is this matrix
    self.inverse(self);
    expectNear(self, c.n, c.n, c.inverse, 1e-12);
}

// For (4 7; 2 6) the determinant is 10, which gives 6/10, -7/10, -2/10 and 4/10. The case (0 1; 1
// 0) has a zero in the first pivot position and can only be inverted by exchanging rows.
INSTANTIATE_TEST_SUITE_P(Cases, KcMatrixInverseTest,
    ::testing::Values(
        InverseCase {2, {1, 0, 0, 1}, {1, 0, 0, 1}},
        InverseCase {2, {4, 7, 2, 6}, {0.6, -0.7, -0.2, 0.4}},
        InverseCase {2, {0, 1, 1, 0}, {0, 1, 1, 0}},
        InverseCase {3, {2, 0, 0, 0, 4, 0, 0, 0, 0.5}, {0.5, 0, 0, 0, 0.25, 0, 0, 0, 2}},
        InverseCase {3, {1, 2, 3, 0, 1, 4, 5, 6, 0}, {-24, 18, 5, 20, -15, -4, -5, 4, 1}}));

struct SingularCase
{
    const char* label;
    uint32_t n;
    std::vector<double> a;
};

class KcMatrixSingularTest : public ::testing::TestWithParam<SingularCase>
{
};

// The result is filled beforehand with another shape and values, so that a partial write before
// the exception would show.
TEST_P(KcMatrixSingularTest, InverseThrowsAndLeavesResult)
{
    const SingularCase& c = GetParam();
    const KcMatrix a = make(c.n, c.n, c.a);
    KcMatrix result = make(1, 2, {42, 43}, "Kept");
    try {
        a.inverse(result);
        FAIL() << "no exception for " << c.label;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), singular);
    }
    expectNear(result, 1, 2, {42, 43});
    EXPECT_THROW(a.inverse(), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Cases, KcMatrixSingularTest,
    ::testing::Values(
        SingularCase {"zero row", 2, {1, 2, 0, 0}},
        SingularCase {"dependent rows", 2, {1, 2, 2, 4}},  // zero pivot, not a zero row
        SingularCase {"dependent 3x3", 3, {1, 2, 3, 2, 4, 6, 1, 0, 1}},
        SingularCase {"zero matrix", 2, {0, 0, 0, 0}}));

TEST(KcMatrixTest, DecomposeLUPivotsAndSolves)
{
    // Equal weighted magnitudes in column 0: the later row becomes the pivot.
    KcMatrix a = make(2, 2, {1, 0, 1, 1});
    // Both rows have 1 as their largest magnitude, so their candidates in column 0 tie. Taking row
    // 1 is one exchange, which turns the parity to -1.
    std::vector<unsigned> index;
    int parity = 0;
    a.decomposeLU(index, parity);
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[0], 1u);
    EXPECT_EQ(parity, -1);

    // Solve A x = b for A = (2 1; 1 3), b = (3, 5): x = (0.8, 1.4).
    KcMatrix lu = make(2, 2, {2, 1, 1, 3});
    // The order matters: decomposeLU() replaces the matrix by its factors and fills index with the
    // row exchanges, and solveLU() needs both. The solution then replaces b. Check: 2 * 0.8 + 1.4
    // = 3 and 0.8 + 3 * 1.4 = 5.
    lu.decomposeLU(index, parity);
    KcMatrix b = make(2, 1, {3, 5});
    lu.solveLU(index, b);
    expectNear(b, 2, 1, {0.8, 1.4}, 1e-14);

    // Each factor is the reciprocal of the row's largest magnitude: 1 / |-4| = 0.25 and 1 / 0.5 =
    // 2.
    std::vector<double> scale;
    make(2, 2, {1, -4, 0.5, 0.25}).scaleLU(scale);
    ASSERT_EQ(scale.size(), 2u);
    EXPECT_DOUBLE_EQ(scale[0], 0.25);
    EXPECT_DOUBLE_EQ(scale[1], 2.0);

    // A zero row is refused before the matrix is touched.
    KcMatrix zeroRow = make(2, 2, {3, 4, 0, 0});
    EXPECT_THROW(zeroRow.decomposeLU(index, parity), std::runtime_error);
    expectNear(zeroRow, 2, 2, {3, 4, 0, 0});
}
