// A plain race that the thread sanitizer must go on reporting in this project's builds: one
// thread writes a value of a type of ours while another copies it into a queued signal and
// into a QVariant. Nothing orders the two, so every run has a data race on the value's
// members; scripts/test-tsan.sh runs this program and fails when the report is missing (a
// suppression or a mark that hid it would hide races of the program as well).
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <thread>

struct KTsanProbeValue
{
    int count = 0;
    double sum = 0.0;
};
Q_DECLARE_METATYPE(KTsanProbeValue)

class KTsanProbeSender : public QObject
{
    Q_OBJECT
signals:
    void sigValue(KTsanProbeValue value);
};

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qRegisterMetaType<KTsanProbeValue>();
    QThread receiverThread;
    QObject receiver;
    receiver.moveToThread(&receiverThread);
    receiverThread.start();
    KTsanProbeSender sender;
    std::atomic<long> received{0};
    QObject::connect(&sender, &KTsanProbeSender::sigValue, &receiver,
                     [&received](KTsanProbeValue value) { received += value.count >= 0 ? 1 : 0; },
                     Qt::QueuedConnection);

    KTsanProbeValue shared;
    std::thread writer([&shared] {
        for (int i = 0; i < 20000; ++i) {
            shared.count = i; // the race: no lock, no atomic
            shared.sum += 1.0;
        }
    });
    long sent = 0;
    for (int i = 0; i < 2000; ++i, ++sent) {
        emit sender.sigValue(shared);
        const QVariant copied = QVariant::fromValue(shared);
        static_cast<void>(copied);
    }
    writer.join();
    for (int waited = 0; received.load() < sent && waited < 60000; ++waited)
        QThread::msleep(1);
    receiverThread.quit();
    receiverThread.wait();
    return 0;
}

#include "KTsanRaceProbe.moc"
