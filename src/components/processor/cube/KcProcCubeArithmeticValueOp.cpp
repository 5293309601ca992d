// The image-with-value kernel imageOpValue and its 16 instances.

#include "processor/cube/KcProcCubeArithmetic.h"

#include "data/KPixelBuffer.h"
#include "data/KcImage.h"
#include "processor/cube/KArithmeticSupport.h"
#include "processor/cube/KRowBlocks.h"
#include "util/KLog.h"

#include <cmath>

namespace {

using KArithmeticSupport::toResult;

// The loops are written to be vectorised (one loop per operation, the choice made once per
// block); GCC's default cost model at -O2 vectorises none of them, hence the option.
#pragma GCC push_options
#pragma GCC optimize("vect-cost-model=dynamic")

template <typename Src, typename Dst>
void valuePixels(int operation, const Src* __restrict s, double v, Dst* __restrict o, qint64 begin, qint64 end)
{
    switch (operation) {
    case KArithmeticOp::Add:
        for (qint64 k = begin; k < end; ++k)
            o[k] = toResult<Dst>(double(s[k]) + v);
        break;
    case KArithmeticOp::Subtract:
        for (qint64 k = begin; k < end; ++k)
            o[k] = toResult<Dst>(double(s[k]) - v);
        break;
    case KArithmeticOp::Multiply:
        for (qint64 k = begin; k < end; ++k)
            o[k] = toResult<Dst>(double(s[k]) * v);
        break;
    case KArithmeticOp::Divide:
        for (qint64 k = begin; k < end; ++k)
            o[k] = toResult<Dst>(double(s[k]) / v);
        break;
    case KArithmeticOp::Power:
        for (qint64 k = begin; k < end; ++k)
            o[k] = toResult<Dst>(std::pow(double(s[k]), v));
        break;
    case KArithmeticOp::Min: {
        // Compared in Dst: the value is converted once, each pixel before the comparison.
        const Dst cv = toResult<Dst>(v);
        for (qint64 k = begin; k < end; ++k) {
            const Dst cp = toResult<Dst>(double(s[k]));
            o[k] = cp < cv ? cp : cv;
        }
        break;
    }
    case KArithmeticOp::Max: {
        const Dst cv = toResult<Dst>(v);
        for (qint64 k = begin; k < end; ++k) {
            const Dst cp = toResult<Dst>(double(s[k]));
            o[k] = cp < cv ? cv : cp;
        }
        break;
    }
    case KArithmeticOp::Average:
        for (qint64 k = begin; k < end; ++k)
            o[k] = toResult<Dst>((double(s[k]) + v) * 0.5);
        break;
    case KArithmeticOp::Distance:
        for (qint64 k = begin; k < end; ++k)
            o[k] = toResult<Dst>(std::fabs(double(s[k]) - v));
        break;
    case KArithmeticOp::Less:
        for (qint64 k = begin; k < end; ++k)
            o[k] = double(s[k]) < v ? Dst(1) : Dst(0);
        break;
    case KArithmeticOp::Greater:
        for (qint64 k = begin; k < end; ++k)
            o[k] = double(s[k]) > v ? Dst(1) : Dst(0);
        break;
    case KArithmeticOp::Equal:
        for (qint64 k = begin; k < end; ++k)
            o[k] = double(s[k]) == v ? Dst(1) : Dst(0);
        break;
    default:
        // No per-pixel operation (Concatenate): zeros.
        for (qint64 k = begin; k < end; ++k)
            o[k] = Dst(0);
        break;
    }
}

#pragma GCC pop_options

} // namespace

template <typename Src, typename Dst>
KError imageOpValue(const KcImageT<Src>* source, KcImageT<Dst>* result, int operation, double value,
                    QThreadPool* pool)
{
    if (!source || !result) {
        KLOG_FAILURE(QStringLiteral("imageOpValue : Missing source or result image"));
        return KErr::Failure;
    }
    if (!KArithmeticSupport::checkOperation(operation))
        return KErr::Failure;
    const QSize size = source->getSize();
    const QVector<Src> pixels = source->getData();
    if (!KArithmeticSupport::pixelsMatchSize(pixels.size(), size)) {
        KLOG_FAILURE(QStringLiteral("Cannot operate an image whose pixels do not match its size"));
        return KErr::Failure;
    }

    QVector<Dst> output = uninitialisedPixels<Dst>(pixels.size());
    const Src* s = pixels.constData();
    Dst* o = output.data();
    KRowBlocks::forRowBlocks(pool, size.width(), size.height(),
                             [=](qint64 first, qint64 last) { valuePixels<Src, Dst>(operation, s, value, o, first, last); });

    result->setData(output, KcImageInfo(size, source->getImageInfoMap()));
    result->setInfoMap(source->getInfoMap());
    const QString name = arithmeticOperationName(operation);
    if (!name.isEmpty())
        result->addProcessing(name, {{QStringLiteral("Value"), KArithmeticSupport::valueText(value)}});
    return KErr::Ok;
}

#define CORVANE_IMAGE_OP_VALUE(S, D) \
    template KError imageOpValue<S, D>(const KcImageT<S>*, KcImageT<D>*, int, double, QThreadPool*);
#define CORVANE_IMAGE_OP_VALUE_INTO(D)     \
    CORVANE_IMAGE_OP_VALUE(quint16, D)     \
    CORVANE_IMAGE_OP_VALUE(qint32, D)      \
    CORVANE_IMAGE_OP_VALUE(float, D)       \
    CORVANE_IMAGE_OP_VALUE(double, D)

CORVANE_IMAGE_OP_VALUE_INTO(quint16)
CORVANE_IMAGE_OP_VALUE_INTO(qint32)
CORVANE_IMAGE_OP_VALUE_INTO(float)
CORVANE_IMAGE_OP_VALUE_INTO(double)
