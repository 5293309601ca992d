#ifndef KCGALVANOMETER_H
#define KCGALVANOMETER_H

#include <QString>
#include <QVector>

class KdGalvanometer;

// A galvanometer driver with the name of its component; every result is 0 or -1.
class KcGalvanometer
{
public:
    // Takes ownership of the driver.
    KcGalvanometer(KdGalvanometer* driver, const QString& name);
    // Closes the driver and gives it back to its factory.
    ~KcGalvanometer();
    KcGalvanometer(const KcGalvanometer&) = delete;
    KcGalvanometer& operator=(const KcGalvanometer&) = delete;

    // Opens the driver and puts it in mode 0.
    int open();
    int clear();
    // One point: one value per axis, in axis order.
    int pushPositions(const QVector<double>& positions);
    int start();
    int stop();
    int getBufferSize(int* size);
    int setPosition(int axis, double position);
    int setTrigger(int trigger);
    QString name() const { return m_name; }
    // The driver, for the simulated bench to tie a simulated controller to the camera.
    KdGalvanometer* driver() const { return m_driver; }

private:
    KdGalvanometer* m_driver;
    QString m_name;
};

#endif // KCGALVANOMETER_H
