#ifndef KCZSTAGE_H
#define KCZSTAGE_H

#include <QDomNode>
#include <QHash>
#include <QSharedPointer>
#include <QString>

#include <memory>

class KcLightbay;
class KcSimulatedBench;
class KcPriorZProtocol;

// The focus axis of a system. Results: 0 success, -1 failure, -2 a move that did not
// arrive within moveTimeoutMs (logged).
class KcZStage
{
public:
    // Longest wait for a Prior or simulated move to arrive.
    static constexpr int moveTimeoutMs = 60000;

    virtual ~KcZStage();
    virtual int initialize() = 0;
    virtual void release() {}
    virtual int getPosition(double* position) = 0;
    virtual int moveTo(double position) = 0;
    virtual int getResolution(double* resolution) = 0;
    virtual int getMotionStatus(bool* arrived) = 0;
    virtual bool hidesPosition() = 0;

protected:
    // Calls getMotionStatus until arrival, a failure (-1) or the time limit (-2).
    int waitForArrival(double position);
};

// One motor of a Lightbay unit; moves return at once and callers poll for arrival.
class KcZStageLightbay : public KcZStage
{
public:
    explicit KcZStageLightbay(QSharedPointer<KcLightbay> unit);
    ~KcZStageLightbay() override;
    static QString typeName() { return QStringLiteral("Lightbay"); }
    int readProperties(const QHash<QString, QString>& properties);

    int initialize() override;
    int getPosition(double* position) override;
    int moveTo(double position) override;
    int getResolution(double* resolution) override;
    int getMotionStatus(bool* arrived) override;
    bool hidesPosition() override { return false; }

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A Prior focus controller found on the serial ports by its serial number; positions
// in micrometres; moves wait for arrival.
class KcZStagePrior : public KcZStage
{
public:
    KcZStagePrior();
    ~KcZStagePrior() override;
    static QString typeName() { return QStringLiteral("Prior"); }
    int readConfiguration(const QDomNode& component);
    QString serialNumber() const;

    int initialize() override;
    int getPosition(double* position) override;
    int moveTo(double position) override;
    int getResolution(double* resolution) override;
    int getMotionStatus(bool* arrived) override;
    bool hidesPosition() override { return true; }

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A simulated stage: one step per status call, 1 ms per step. Its position is the simulated
// bench's focus position. Properties: "Resolution" (micrometres per step) and
// "ChromaticFocus", the bench's chromatic focus shift (micrometres per nm; -1 when it is no
// finite number).
class KcZStageVirtual : public KcZStage
{
public:
    KcZStageVirtual();
    ~KcZStageVirtual() override;
    static QString typeName() { return QStringLiteral("Virtual"); }
    int readProperties(const QHash<QString, QString>& properties);
    // The simulated bench this stage focuses (null: KcSimulatedBench::instance()); set before
    // readProperties, which writes the bench's focus properties.
    void setBench(std::shared_ptr<KcSimulatedBench> bench);

    int initialize() override { return 0; }
    int getPosition(double* position) override;
    int moveTo(double position) override;
    int getResolution(double* resolution) override;
    int getMotionStatus(bool* arrived) override;
    bool hidesPosition() override { return false; }

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // KCZSTAGE_H
