#include "KHdfReadGuard.h"

#include "processor/KHdfProbeSupport.h"
#include "processor/KcProcImgFileHandler.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "util/KLog.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

// The program's side of the file check: whether it is on, the answers it keeps, the children
// the Open command leaves for the import, and the two questions a caller asks. Starting a child
// is KHdfProbeProcess.cpp's, what it tells KHdfProbeOutput.cpp's, the child itself
// KHdfProbeChild.cpp's and the handover KHdfHandover.cpp's.

using namespace KHdfProbeSupport;

namespace {

std::atomic<bool> guardEnabled{true};

QString kindName(KHdfFileKind kind)
{
    switch (kind) {
    case KHdfFileKind::Cube: return QStringLiteral("cube");
    case KHdfFileKind::Graph: return QStringLiteral("graph");
    case KHdfFileKind::Image: return QStringLiteral("image");
    case KHdfFileKind::CubeType:
    case KHdfFileKind::ImageType: return QStringLiteral("types");
    }
    return QString();
}

// The answer to what a file holds (the pixel types of its image and of its cube), and the file
// it holds for: its name, size and time stamp when answered.
struct TypeAnswer
{
    QString fileName;
    qint64 size = -1;
    QDateTime modified;
    int imageType = 4;
    int cubeType = 4;
    QElapsedTimer age;

    TypeAnswer() = default;
    TypeAnswer(const QString& file, int image, int cube)
        : fileName(file)
        , imageType(image)
        , cubeType(cube)
    {
        const QFileInfo info(file);
        size = info.size();
        modified = info.lastModified();
        age.start();
    }
    // Whether it still holds for file, given at most maxAgeMs ago.
    bool holdsFor(const QString& file, qint64 maxAgeMs) const
    {
        if (fileName != file || !age.isValid() || age.elapsed() > maxAgeMs)
            return false;
        const QFileInfo info(file);
        return size == info.size() && modified == info.lastModified();
    }
};

// How long an answer is kept, and how long an open's child waits to be taken over: the time a
// pixel-type check and the shortest read are given (10 s and 30 s), or the wall-clock limit set
// in their stead (tests set a generous one, which a loaded machine cannot run out of).
qint64 keptFor(qint64 defaultMs)
{
    const int wallMs = hdfProbeLimits().wallMs;
    return wallMs > 0 ? wallMs : defaultMs;
}

// A caller asks for a file's image type, then its cube type: one child answers both, and the
// second answer comes from here while the file is unchanged, for a few seconds.
QMutex typeAnswerMutex;
TypeAnswer typeAnswer;

bool cachedTypes(const QString& fileName, int& imageType, int& cubeType)
{
    const qint64 typeAnswerMs = keptFor(typeCheckWallMs);
    QMutexLocker lock(&typeAnswerMutex);
    if (!typeAnswer.holdsFor(fileName, typeAnswerMs))
        return false;
    imageType = typeAnswer.imageType;
    cubeType = typeAnswer.cubeType;
    return true;
}

void cacheTypes(const QString& fileName, int imageType, int cubeType)
{
    const TypeAnswer answer(fileName, imageType, cubeType);
    QMutexLocker lock(&typeAnswerMutex);
    typeAnswer = answer;
}

// The Open command asks what a file holds, then opens it: the child that answered goes on
// reading the file as what it holds, and waits here for the import thread to take it over.
// A child nobody takes (the open went another way, or failed) is killed after a while, when
// its file is discarded, or when too many wait.
struct ParkedOpen
{
    TypeAnswer answer;
    std::unique_ptr<ProbeChild> child;
};
constexpr qint64 parkedOpenDefaultMs = 30000;
constexpr size_t maxParkedOpens = 16;
QMutex parkedMutex;
std::list<ParkedOpen> parkedOpens;

// Takes out the entries that have waited longer than parkedOpenMs, and those of fileName; the
// caller lets them go (killing their children) after the lock is given back.
void takeStaleOpens(const QString& fileName, qint64 parkedOpenMs, std::vector<std::unique_ptr<ProbeChild>>& stale)
{
    for (auto it = parkedOpens.begin(); it != parkedOpens.end();) {
        if (it->answer.fileName == fileName || it->answer.age.elapsed() > parkedOpenMs) {
            stale.push_back(std::move(it->child));
            it = parkedOpens.erase(it);
        } else {
            ++it;
        }
    }
}

void parkOpen(const QString& fileName, int imageType, int cubeType, std::unique_ptr<ProbeChild> child)
{
    ParkedOpen parked{TypeAnswer(fileName, imageType, cubeType), std::move(child)};
    std::vector<std::unique_ptr<ProbeChild>> stale;
    const qint64 parkedOpenMs = keptFor(parkedOpenDefaultMs);
    QMutexLocker lock(&parkedMutex);
    takeStaleOpens(fileName, parkedOpenMs, stale);
    while (parkedOpens.size() >= maxParkedOpens) {
        stale.push_back(std::move(parkedOpens.front().child));
        parkedOpens.pop_front();
    }
    parkedOpens.push_back(std::move(parked));
    lock.unlock();
}

// The child an open started for fileName, when it reads the file as kind in pixelType and the
// file is unchanged; null otherwise (any child waiting for that file is then let go).
std::unique_ptr<ProbeChild> takeParkedOpen(const QString& fileName, KHdfFileKind kind, int pixelType)
{
    std::unique_ptr<ProbeChild> taken;
    std::vector<std::unique_ptr<ProbeChild>> stale;
    const qint64 parkedOpenMs = keptFor(parkedOpenDefaultMs);
    QMutexLocker lock(&parkedMutex);
    for (auto it = parkedOpens.begin(); it != parkedOpens.end(); ++it) {
        const TypeAnswer& answer = it->answer;
        if (answer.fileName != fileName)
            continue;
        const bool sameKind = (kind == KHdfFileKind::Image && answer.imageType != 4 && answer.imageType == pixelType)
                              || (kind == KHdfFileKind::Cube && answer.imageType == 4 && answer.cubeType != 4
                                  && answer.cubeType == pixelType)
                              || (kind == KHdfFileKind::Graph && answer.imageType == 4 && answer.cubeType == 4);
        if (sameKind && answer.holdsFor(fileName, parkedOpenMs)) {
            taken = std::move(it->child);
            parkedOpens.erase(it);
        }
        break;
    }
    takeStaleOpens(fileName, parkedOpenMs, stale);
    lock.unlock();
    return taken;
}

} // namespace

void discardHdfOpen(const QString& fileName)
{
    std::vector<std::unique_ptr<ProbeChild>> stale;
    const qint64 parkedOpenMs = keptFor(parkedOpenDefaultMs);
    QMutexLocker lock(&parkedMutex);
    takeStaleOpens(fileName, parkedOpenMs, stale);
    lock.unlock();
}

void setHdfReadGuardEnabled(bool enabled)
{
    guardEnabled = enabled;
}

bool hdfReadGuardEnabled()
{
    return guardEnabled;
}

KError guardHdfRead(const QString& fileName, KHdfFileKind kind, int pixelType, const std::function<bool()>& aborted,
                    int* typeFound, KHdfHandover* handover, const std::function<void(double)>& progress,
                    const std::function<KError(qint64 work, qint64 planeBytes, bool raw)>& working)
{
    if (!guardEnabled)
        return 0;
    const bool typeCheck = kind == KHdfFileKind::CubeType || kind == KHdfFileKind::ImageType;
    int imageType = 4;
    int cubeType = 4;
    if (typeCheck && cachedTypes(fileName, imageType, cubeType)) {
        if (typeFound)
            *typeFound = kind == KHdfFileKind::ImageType ? imageType : cubeType;
        return 0;
    }
    // A child that did not end with its reader's result (a crash, a limit, an abort) hands
    // nothing over, whatever it wrote.
    struct CloseUnlessRead
    {
        KHdfHandover* handover;
        bool read = false;
        ~CloseUnlessRead()
        {
            if (handover && !read)
                handover->close();
        }
    } closer{handover};
    // The Open command's child reads the file already, when it reads it as asked.
    std::unique_ptr<ProbeChild> child = handover && !typeCheck ? takeParkedOpen(fileName, kind, pixelType) : nullptr;
    if (!child) {
        const KError started = startProbe(child, fileName, kindName(kind), kind, pixelType, handover != nullptr);
        if (started != 0)
            return started;
    }
    // The child writes into its own memory file; the caller reads it through a duplicate.
    if (handover) {
        handover->adopt(fcntl(child->ownHandover.descriptor(), F_DUPFD_CLOEXEC, 0));
        if (!handover->isOpen()) {
            KLOG_FAILURE(QStringLiteral("Cannot take over the memory file of a file check: %1.")
                             .arg(QString::fromLocal8Bit(strerror(errno))));
            return -1;
        }
    }

    KError workResult = 0;
    std::function<bool(qint64, qint64, bool)> looked;
    if (working)
        looked = [&working, &workResult](qint64 work, qint64 planeBytes, bool raw) {
            workResult = working(work, planeBytes, raw);
            return workResult == 0;
        };
    switch (waitForProbe(*child, aborted, progress, 0, looked)) {
    case ProbeWait::Aborted:
        return workResult != 0 ? workResult : KErr::Aborted;
    case ProbeWait::OutOfTime:
        passUpRest(*child);
        logOutOfTime(fileName, child->chosen.wallMs);
        return -1;
    case ProbeWait::Ended:
    case ProbeWait::Told:
        break;
    }
    KError result = -1;
    if (!probeEndedWell(*child, fileName, result))
        return -1;
    // A reader that failed cleanly in the child may still have damaged the library's heap
    // there (a crafted file), which in this larger process would be a crash: its failure is
    // the open's failure, explained by the reader's own lines. Only a file the child read
    // successfully is read here.
    closer.read = true;
    // A pixel-type check answers with the type (4: none); the program takes the answer as it
    // is and does not open the file itself.
    if (typeCheck) {
        // Why a file has no type (it cannot be opened at all) is the reader's own line.
        passUpRest(*child);
        if (result >= 0 && result <= 44 && result % 10 <= 4) {
            imageType = result / 10;
            cubeType = result % 10;
            cacheTypes(fileName, imageType, cubeType);
        }
        if (typeFound)
            *typeFound = kind == KHdfFileKind::ImageType ? imageType : cubeType;
        return 0;
    }
    // The child read the file and handed its data over: its lines are the read's lines.
    if (handover) {
        passUpRest(*child);
        return result <= 0 ? result : -1;
    }
    if (result != 0) {
        passUpRest(*child);
        return result < 0 ? result : -1;
    }
    return 0;
}

KError askHdfOpen(const QString& fileName, int& imageType, int& cubeType)
{
    imageType = 4;
    cubeType = 4;
    if (!guardEnabled) {
        imageType = checkImageFile(fileName);
        cubeType = imageType != 4 ? 4 : checkCubeFile(fileName, 0);
        return 0;
    }
    // Answered a moment ago: the import starts its own child.
    if (cachedTypes(fileName, imageType, cubeType))
        return 0;
    std::unique_ptr<ProbeChild> child;
    const KError started = startProbe(child, fileName, QStringLiteral("open"), KHdfFileKind::Cube, 4, true);
    if (started != 0)
        return started;
    // The question is answered within the time of a pixel-type check; the read that follows
    // has the limits of a read.
    const int typesWallMs = child->settings.wallMs > 0 ? child->settings.wallMs : typeCheckWallMs;
    const ProbeWait end = waitForProbe(*child, {}, {}, typesWallMs);
    if (end == ProbeWait::OutOfTime || end == ProbeWait::Aborted) {
        passUpRest(*child);
        logOutOfTime(fileName, typesWallMs);
        return -1;
    }
    qint64 logged = 0;
    if (childTypes(child->output, imageType, cubeType, logged)) {
        // The lines logged so far say why a file has no type; the read's own come with the read.
        passUpChildLog(child->log, 0, logged);
        child->logPassedUp = logged;
        cacheTypes(fileName, imageType, cubeType);
        parkOpen(fileName, imageType, cubeType, std::move(child));
        return 0;
    }
    // It ended before it could tell: the file has no type, and the child's lines say why.
    imageType = 4;
    cubeType = 4;
    KError result = -1;
    if (!probeEndedWell(*child, fileName, result))
        return -1;
    passUpRest(*child);
    return 0;
}
