// A processing whose result a window shows counts that window in its start check: the window's
// pictures (KMemoryBudget::windowBytes) of the result's largest plane, beside what the same run
// counts when nothing shows its result. The window comes as soon as the run ends, with no check
// of its own.

#include "processor/cube/KcProcCubeArithmetic.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "processor/cube/KcProcCubePseudoNormFilter.h"
#include "processor/cube/KcProcCubeRegistration.h"
#include "processor/cube/KcProcCubeRotate.h"
#include "processor/cube/KcProcCubeSynthesisImage.h"
#include "processor/cube/KcProcCubeUnary.h"
#include "processor/cube/KcProcReduce.h"

#include "data/KMemoryBudget.h"
#include "data/KcCube.h"
#include "data/KcImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>

// Named, not anonymous: the test sources are compiled together, several files to a unit.
namespace shownresultmemory {

// A 16-bit cube with planes of the given sizes.
KcCubePtr planesOf(std::initializer_list<QSize> sizes)
{
    auto cube = QSharedPointer<KcCubeT<quint16>>::create();
    int p = 0;
    for (const QSize& size : sizes) {
        const QMap<QString, QVariant> keys {{"Wavelength", 500.0 + 10 * p++}};
        cube->appendImage(KcImageT<quint16>(QVector<quint16>(size.width() * size.height(), 7), KcImageInfo(size, keys)));
    }
    return cube;
}

TEST(ShownResultMemory, AShownResultCountsTheWindowOfItsLargestPlane)
{
    // Planes of several sizes: the largest has 14 pixels, and is not the first.
    const KcCubePtr mixed = planesOf({QSize(4, 3), QSize(7, 2), QSize(5, 2)});
    const KcCubePtr wide = planesOf({QSize(6, 5), QSize(6, 5)});
    const struct {
        const char* name;
        std::function<std::unique_ptr<KcProcessor>()> make;
        qint64 planePixels;
    } cases[] = {
        {"rotation", [&] { return std::make_unique<KcProcCubeRotate>(mixed, 90, false); }, 14},
        {"unary", [&] { return std::make_unique<KcProcCubeUnary>(mixed, KDataType::Float64, 0); }, 14},
        {"Gaussian filter",
         [&] { return std::make_unique<KcProcCubeGaussianFilter>(mixed, KDataType::Float32, QList<int> {0}, 3, 0.5); },
         14},
        {"pseudo-normalisation",
         [&] {
             return std::make_unique<KcProcCubePseudoNormFilter>(mixed, KDataType::Float32, QList<int> {}, 3, 0.5);
         },
         14},
        {"registration", [&] { return std::make_unique<KcProcCubeRegistration>(wide, KDataType::Float32, true); }, 30},
        // Binned 2 x 2 from 6 x 4: planes of 3 x 2.
        {"crop and binning",
         [&] { return std::make_unique<KcProcReduce>(wide, KDataType::Float32, 2, 2, 0, 0, 6, 4); }, 6},
        // The extracted plane, the mean of planes shaped as the first.
        {"extraction",
         [&] {
             return std::make_unique<KcProcCubeSynthesisImage>(mixed, KDataType::UInt16,
                                                               KcProcCubeSynthesisImage::OpExtract, 1);
         },
         14},
        {"mean",
         [&] {
             return std::make_unique<KcProcCubeSynthesisImage>(mixed, KDataType::Float32,
                                                               KcProcCubeSynthesisImage::OpMean, 0);
         },
         12},
        {"arithmetic with a value",
         [&] { return std::make_unique<KcProcCubeArithmetic>(wide, KDataType::Float32, KArithmeticOp::Add, 2.0); },
         30},
        // A join shows the planes of both cubes.
        {"concatenation",
         [&] {
             return std::make_unique<KcProcCubeArithmetic>(mixed, KDataType::UInt16, KArithmeticOp::Concatenate, wide,
                                                           QString());
         },
         30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<KcProcessor> kept = c.make();
        const std::unique_ptr<KcProcessor> shown = c.make();
        EXPECT_FALSE(kept->isResultShown());
        shown->setResultShown(true);
        ASSERT_GT(kept->estimatedBytes(), 0);
        EXPECT_EQ(shown->estimatedBytes() - kept->estimatedBytes(), KMemoryBudget::windowBytes(c.planePixels));
    }
}

} // namespace shownresultmemory
