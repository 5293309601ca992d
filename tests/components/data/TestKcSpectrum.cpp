/*
 * Checks a curve made of points, file metadata and its origin: plane index, position and source
 * pixels. Much of the code is about which of these survive a copy. Copy construction and clone
 * keep the plane index but reset position and source pixels, whereas copyFrom takes only points
 * and metadata and leaves the target's own path and origin alone. A shared source with no field at
 * its default makes each dropped field visible.
 */
#include "data/KcSpectrum.h"

#include <QMetaType>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The x values run 400, 410, 405, so sorting anywhere on the way would be noticed.
const QVector<QPointF> kPoints{{400.0, 1.5}, {410.0, -2.0}, {405.0, 3.25}};

// A spectrum with every field away from its default.
std::unique_ptr<KcSpectrum> makeSourceSpectrum()
{
    auto spectrum = std::make_unique<KcSpectrum>(kPoints);
    spectrum->setFilePath("/data/run/curve.01.h5");
    spectrum->setInfoString("Spectro/Grating", "G1");
    spectrum->setInfoDouble("Camera/ExposureTime", 0.25);
    spectrum->setImageIndex(5);
    spectrum->setPosition(10, 20);
    spectrum->setSourcePixels({QPoint(1, 2), QPoint(3, 4)});
    return spectrum;
}

TEST(KcSpectrumTest, DefaultSpectrum)
{
    const KcSpectrum spectrum;
    EXPECT_TRUE(spectrum.isEmpty());
    // Plane 0 is a valid index, so -1 stands for a curve that belongs to no plane.
    EXPECT_EQ(spectrum.getImageIndex(), -1);
    EXPECT_EQ(spectrum.getPosition(), QPoint(0, 0));
    EXPECT_TRUE(spectrum.getSourcePixels().isEmpty());
    EXPECT_EQ(spectrum.getDataType(), 3);
    EXPECT_TRUE(spectrum.getInfoMap().isEmpty());
    EXPECT_TRUE(spectrum.getName().isEmpty());
}

TEST(KcSpectrumTest, PointsKeepTheirOrderAndEmptyingWorks)
{
    KcSpectrum spectrum(kPoints);
    EXPECT_FALSE(spectrum.isEmpty());
    EXPECT_EQ(spectrum.getPoints(), kPoints); // not sorted by x
    EXPECT_EQ(spectrum.getImageIndex(), -1);
    EXPECT_EQ(spectrum.getDataType(), 3);

    spectrum.setPoints({});
    EXPECT_TRUE(spectrum.isEmpty());
}

// Both ways of copying (copy constructor and clone) keep the file, metadata, points and plane
// index, and drop where in the plane the curve came from.
TEST(KcSpectrumTest, CopiesKeepPlaneButNotSourcePixels)
{
    const auto source = makeSourceSpectrum();
    // Both ways return a raw pointer, so one loop can check them alike and the unique_ptr below
    // takes over the deletion.
    const std::function<KcSpectrum*(const KcSpectrum&)> copiers[] = {
        [](const KcSpectrum& s) { return new KcSpectrum(s); },
        [](const KcSpectrum& s) { return s.clone(); },
    };
    for (const auto& copier : copiers) {
        std::unique_ptr<KcSpectrum> copy(copier(*source));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->getPoints(), kPoints);
        EXPECT_EQ(copy->getInfoMap(), source->getInfoMap());
        EXPECT_EQ(copy->getFullPath(), QString("/data/run/curve.01.h5"));
        EXPECT_EQ(copy->getImageIndex(), 5);
        // The source sits at (10, 20), so (0, 0) here is the default and not a copied value.
        EXPECT_EQ(copy->getPosition(), QPoint(0, 0));
        EXPECT_TRUE(copy->getSourcePixels().isEmpty());
        EXPECT_EQ(copy->getDataType(), 3);

        // The copy is independent: editing it leaves the source as it was.
        copy->setPoints({QPointF(1.0, 1.0)});
        copy->setInfoString("Spectro/Grating", "G2");
        EXPECT_EQ(source->getPoints(), kPoints);
        QString grating;
        EXPECT_EQ(source->getInfoString("Spectro/Grating", grating), 0);
        EXPECT_EQ(grating, QString("G1"));
    }
}

TEST(KcSpectrumTest, CloneThroughBaseIsASpectrum)
{
    const auto source = makeSourceSpectrum();
    const KcData& base = *source;
    // The call goes through a base reference and the result is held as a base pointer, so the cast
    // succeeds only if clone keeps the derived type.
    std::unique_ptr<KcData> copy(base.clone());
    EXPECT_NE(dynamic_cast<KcSpectrum*>(copy.get()), nullptr);
}

TEST(KcSpectrumTest, CopyFromTakesPointsAndMetadataOnly)
{
    const auto source = makeSourceSpectrum();

    // Every field gets a value that differs from the source, so what is replaced and what stays
    // can be told apart.
    KcSpectrum target({QPointF(0.0, 0.0)});
    target.setFilePath("/other/target.csv");
    target.setInfoString("Only/InTarget", "x");
    target.setImageIndex(2);
    target.setPosition(7, 8);
    target.setSourcePixels({QPoint(9, 9)});

    target.copyFrom(*source);

    EXPECT_EQ(target.getPoints(), kPoints);
    EXPECT_EQ(target.getInfoMap(), source->getInfoMap()); // replaced, not merged
    EXPECT_EQ(target.getFullPath(), QString("/other/target.csv"));
    // Here copyFrom differs from the copy constructor, which would have brought the source's index
    // 5.
    EXPECT_EQ(target.getImageIndex(), 2);
    EXPECT_EQ(target.getPosition(), QPoint(7, 8));
    EXPECT_EQ(target.getSourcePixels(), QVector<QPoint>({QPoint(9, 9)}));
}

TEST(KcSpectrumTest, PointersAreRegisteredForQueuedSignals)
{
    // The lookup is by text, so the alias names must be registered exactly as signals spell them.
    EXPECT_NE(QMetaType::type("KcSpectrumCPtr"), int(QMetaType::UnknownType));
    EXPECT_NE(QMetaType::type("KcSpectrumPtr"), int(QMetaType::UnknownType));

    // A spectrum stored in a QVariant comes back as the same object.
    const KcSpectrumCPtr spectrum(new KcSpectrum(kPoints));
    // The variant stores the shared pointer and not the spectrum, hence the equal addresses after
    // the round trip.
    const QVariant value = QVariant::fromValue(spectrum);
    EXPECT_EQ(value.value<KcSpectrumCPtr>().data(), spectrum.data());
}

} // namespace
