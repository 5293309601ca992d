#ifndef SPECTRATESTSUPPORT_H
#define SPECTRATESTSUPPORT_H

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "util/KLog.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <functional>

namespace spectratest {

// Sends the logger (every level) to a private file for the life of the object, so that a
// test sees which lines an operation wrote, as "LVL message".
class LogCapture
{
public:
    LogCapture()
    {
        KLog::destroyInstance();
        path = dir.filePath("spectra-test.log");
        qApp->setProperty("logfile", path);
        qApp->setProperty("loglevel", "DBG");
        KLog::instance()->configure("spectra tests");
    }
    ~LogCapture()
    {
        KLog::destroyInstance();
        qApp->setProperty("logfile", QVariant());
        qApp->setProperty("loglevel", QVariant());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines written since the last call, as "WRN message" (source location dropped).
    QStringList take()
    {
        const QStringList all = QString::fromUtf8(testsupport::readFile(path)).split('\n', Qt::SkipEmptyParts);
        static const QRegularExpression line(R"(^\[[^\]]*\] (\w+) - (.*?)(\|\d+\|.+)?$)");
        QStringList messages;
        for (int i = seen; i < all.size(); ++i) {
            const QRegularExpressionMatch m = line.match(all.at(i));
            messages.append(m.hasMatch() ? m.captured(1) + " " + m.captured(2) : "unexpected line: " + all.at(i));
        }
        seen = all.size();
        return messages;
    }

private:
    QTemporaryDir dir;
    QString path;
    int seen = 1; // the banner
};

// A cube of planes of width x height, pixel (x, y) of plane p given by value(p, x, y),
// plane p's per-image map by info(p) (may be empty).
template <typename T>
QSharedPointer<KcCubeT<T>> makeCube(int width, int height, int planes, const std::function<double(int, int, int)>& value,
                                    const std::function<QMap<QString, QVariant>(int)>& info = nullptr)
{
    QSharedPointer<KcCubeT<T>> cube(new KcCubeT<T>());
    for (int p = 0; p < planes; ++p) {
        QVector<T> pixels(width * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[x + y * width] = T(value(p, x, y));
        const QMap<QString, QVariant> map = info ? info(p) : QMap<QString, QVariant>();
        cube->appendImage(KcImageT<T>(pixels, KcImageInfo(QSize(width, height), map)));
    }
    return cube;
}

template <typename T>
KcImageT<T> makeImage(int width, int height, const QVector<T>& pixels)
{
    return KcImageT<T>(pixels, KcImageInfo(QSize(width, height), QMap<QString, QVariant>()));
}

inline QVariantList variantList(std::initializer_list<double> values)
{
    QVariantList list;
    for (double v : values)
        list.append(v);
    return list;
}

inline QVariantList intList(std::initializer_list<int> values)
{
    QVariantList list;
    for (int v : values)
        list.append(v);
    return list;
}

} // namespace spectratest

#endif // SPECTRATESTSUPPORT_H
