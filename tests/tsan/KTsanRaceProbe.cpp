// Plain races that the thread sanitizer must go on reporting in this project's builds;
// scripts/test-tsan.sh runs this program and fails when a report is missing (a suppression or a
// mark that hid one would hide races of the program as well). Each race runs in a function of
// its own, whose name the script looks for in the reports.
//
// - kTsanProbeValueRace: one thread writes a value of a type of ours while another copies it
//   into a queued signal and into a QVariant.
// - kTsanProbeFrameRace: one thread fills a frame buffer while another copies it into a
//   QByteArray, as frames are copied out of a camera's buffer. The copy is QtCore's own
//   memcpy, which the sanitizer does not check (the memory calls QtCore makes are suppressed):
//   only the read that src/components/util/KThreadSanitizerQt.cpp makes before the copy
//   reports it.
//
// Nothing orders the two sides, so every run has a data race on the value's members and on the
// frame's bytes.
#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <thread>
#include <vector>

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

__attribute__((noinline)) static void kTsanProbeValueRace()
{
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
}

// The copy as a camera's frame path makes it; called from the race's function, whose name
// the copy's stack then shows (QtCore's frames add no function of ours).
__attribute__((noinline)) static QByteArray kTsanProbeCopyFrame(const std::vector<unsigned char>& frame)
{
    return QByteArray(reinterpret_cast<const char*>(frame.data()), int(frame.size()));
}

__attribute__((noinline)) static void kTsanProbeFrameRace()
{
    std::vector<unsigned char> frame(4096);
    std::atomic<bool> filling{true};
    std::thread filler([&frame, &filling] {
        for (int round = 0; round < 200 || filling.load(); ++round) {
            for (unsigned char& pixel : frame)
                pixel = static_cast<unsigned char>(round); // the race: no lock, no atomic
        }
    });
    qint64 total = 0;
    for (int i = 0; i < 200; ++i) {
        const QByteArray copied = kTsanProbeCopyFrame(frame);
        total += copied.at(i);
    }
    filling = false;
    filler.join();
    static_cast<void>(total);
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qRegisterMetaType<KTsanProbeValue>();
    kTsanProbeValueRace();
    kTsanProbeFrameRace();
    return 0;
}

#include "KTsanRaceProbe.moc"
