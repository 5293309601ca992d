#ifndef KCCAMERAACQUISITIONSTRATEGY_H
#define KCCAMERAACQUISITIONSTRATEGY_H

#include "data/KDataTypes.h"
#include "util/KError.h"

#include <QObject>
#include <QSize>
#include <QVector>

// A helper object for the plug-ins' own use (how a camera's frames are requested and
// aborted); the program never creates or calls it. The slots do nothing here: a plug-in's
// subclass gives them their meaning.
class KcCameraAcquisitionStrategy : public QObject
{
    Q_OBJECT

public:
    explicit KcCameraAcquisitionStrategy(QObject* parent = nullptr);
    ~KcCameraAcquisitionStrategy() override;

signals:
    void sigRequestImage();
    void sigRequestAbort();
    void sigInternalImage(KError errCode, QVector<KCamData> image, QSize imageSize);
    void sigNewImage(KError errCode, QVector<KCamData> image, QSize imageSize);

public slots:
    virtual void slotRequestImage();
    virtual void slotOnResquestAbort();
};

#endif // KCCAMERAACQUISITIONSTRATEGY_H
