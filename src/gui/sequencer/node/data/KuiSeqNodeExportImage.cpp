/*
 * Export step for images: reference type 1 with five formats. The base class compares whole
 * extensions, so "tiff" and "jpg" pass while "tif" and "jpeg" are refused.
 */
#include "KuiSeqNodeExportImage.h"

KuiSeqNodeExportImage::KuiSeqNodeExportImage(IKuiSequencer* sequencer)
    : KuiSeqNodeExportData(sequencer, KNodeType::ExportImage, 1,
                           {QStringLiteral("h5"), QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("tiff"),
                            QStringLiteral("bmp")})
{
}

KuiSeqNodeExportImage::KuiSeqNodeExportImage(const KuiSeqNodeExportImage& other) : KuiSeqNodeExportData(other)
{
    readyAfterCopy();
}

KuiSeqNodeExportImage::~KuiSeqNodeExportImage() = default;

KuiSeqNode* KuiSeqNodeExportImage::clone() const
{
    return new KuiSeqNodeExportImage(*this);
}
