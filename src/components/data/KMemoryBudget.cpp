#include "data/KMemoryBudget.h"

#include "data/KPixelBuffer.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

struct KMemoryBudget::Admission::Entry
{
    Work work = Work::Processing;
    std::thread::id thread;
    // All under the account's lock.
    qint64 rest = 0;
    qint64 ahead = 0;
    bool live = true;
};

namespace {

// The account: every admitted work's entry, the oldest first. A plane lowers the entry of its
// thread under the lock: a few hundred nanoseconds a plane, while no work runs only an atomic
// read.
struct Account
{
    std::mutex mutex;
    std::vector<std::shared_ptr<KMemoryBudget::Admission::Entry>> entries;
    std::atomic<int> count{0};
};

Account& account()
{
    // Never destroyed: admissions that end while the process ends still leave it.
    static Account* const a = new Account;
    return *a;
}

void lower(KMemoryBudget::Admission::Entry& entry, qint64 bytes)
{
    entry.rest = bytes >= entry.rest ? 0 : entry.rest - bytes;
}

// The work a pool's thread runs a task for, while the ActingFor that set it lives and keeps the
// entry. A plain pointer: a thread_local with a destructor would have the C library register it
// at the first use in each thread, with an allocation whose failure ends the program, and a pool
// thread meets that first use when the memory has run out.
thread_local KMemoryBudget::Admission::Entry* actingFor = nullptr;

// The work the calling thread works for, under the lock: the one its task was handed out for,
// while that one runs, else the last one admitted in it; null when none.
KMemoryBudget::Admission::Entry* currentLocked(const Account& a)
{
    if (actingFor && actingFor->live)
        return actingFor;
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = a.entries.rbegin(); it != a.entries.rend(); ++it)
        if ((*it)->thread == self)
            return it->get();
    return nullptr;
}

// Pixels made for entry ahead of the plane that holds them: lowered now, and used up by that
// plane when it is added. Under the lock.
void madeAhead(KMemoryBudget::Admission::Entry& entry, qint64 bytes)
{
    if (!entry.live || bytes <= 0)
        return;
    lower(entry, bytes);
    entry.ahead = KMemoryBudget::bytesPlus(entry.ahead, bytes);
}

// How many works of each kind the account holds, under the lock.
std::array<int, 3> kindsLocked(const Account& a)
{
    std::array<int, 3> counts{0, 0, 0};
    for (const auto& entry : a.entries)
        ++counts[size_t(entry->work)];
    return counts;
}

// Under the lock.
qint64 pendingLocked(const Account& a)
{
    qint64 sum = 0;
    for (const auto& entry : a.entries)
        sum = KMemoryBudget::bytesPlus(sum, entry->rest);
    return sum;
}

} // namespace

KMemoryBudget::Admission::Admission(Admission&& other) noexcept
    : m_entry(std::move(other.m_entry))
{
}

KMemoryBudget::Admission& KMemoryBudget::Admission::operator=(Admission&& other) noexcept
{
    if (this != &other) {
        end();
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

void KMemoryBudget::Admission::admit(qint64 bytes, Work work)
{
    end();
    if (bytes <= 0)
        return;
    auto entry = std::make_shared<Entry>();
    entry->work = work;
    entry->thread = std::this_thread::get_id();
    entry->rest = bytes;
    Account& a = account();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.entries.push_back(entry);
    a.count.store(int(a.entries.size()));
    m_entry = std::move(entry);
}

void KMemoryBudget::Admission::taken(qint64 bytes)
{
    if (!m_entry || bytes <= 0)
        return;
    std::lock_guard<std::mutex> lock(account().mutex);
    lower(*m_entry, bytes);
}

void KMemoryBudget::Admission::takenAhead(qint64 bytes)
{
    if (!m_entry)
        return;
    std::lock_guard<std::mutex> lock(account().mutex);
    madeAhead(*m_entry, bytes);
}

void KMemoryBudget::Admission::refigure(qint64 bytes, qint64 heldAhead, Work work)
{
    if (!m_entry) {
        admit(bytes, work);
        takenAhead(heldAhead);
        return;
    }
    if (bytes <= 0) {
        end();
        return;
    }
    std::lock_guard<std::mutex> lock(account().mutex);
    m_entry->rest = bytes;
    m_entry->ahead = 0;
    madeAhead(*m_entry, heldAhead);
}

void KMemoryBudget::Admission::end()
{
    if (!m_entry)
        return;
    Account& a = account();
    {
        std::lock_guard<std::mutex> lock(a.mutex);
        m_entry->live = false;
        a.entries.erase(std::remove(a.entries.begin(), a.entries.end(), m_entry), a.entries.end());
        a.count.store(int(a.entries.size()));
    }
    m_entry.reset();
}

qint64 KMemoryBudget::Admission::rest() const
{
    if (!m_entry)
        return 0;
    std::lock_guard<std::mutex> lock(account().mutex);
    return m_entry->rest;
}

qint64 KMemoryBudget::pendingBytes()
{
    Account& a = account();
    if (a.count.load() == 0)
        return 0;
    std::lock_guard<std::mutex> lock(a.mutex);
    return pendingLocked(a);
}

void KMemoryBudget::planeTaken(qint64 pixelBytes)
{
    Account& a = account();
    if (pixelBytes < 0 || a.count.load() == 0)
        return;
    std::lock_guard<std::mutex> lock(a.mutex);
    Admission::Entry* entry = currentLocked(a);
    if (!entry)
        return;
    // Pixels made ahead use up what was taken for them first; the record is new.
    const qint64 prepaid = std::min(entry->ahead, pixelBytes);
    entry->ahead -= prepaid;
    lower(*entry, bytesPlus(pixelBytes - prepaid, kPlaneRecordBytes));
}

KMemoryBudget::WorkRef KMemoryBudget::currentWork()
{
    WorkRef work;
    Account& a = account();
    if (a.count.load() == 0)
        return work;
    std::lock_guard<std::mutex> lock(a.mutex);
    if (Admission::Entry* entry = currentLocked(a)) {
        // The shared pointer of the entry found: a live entry is in the account (it leaves the
        // account as it stops being live, under the same lock).
        for (const auto& held : a.entries)
            if (held.get() == entry)
                work.m_entry = held;
    }
    return work;
}

void KMemoryBudget::WorkRef::pixelsMade(qint64 pixelBytes) const
{
    if (!m_entry)
        return;
    std::lock_guard<std::mutex> lock(account().mutex);
    madeAhead(*m_entry, pixelBytes);
}

void KMemoryBudget::WorkRef::freshPixelsMade(void* pixels, qint64 bytes) const
{
    if (!m_entry || !pixels || bytes <= 0)
        return;
    // In memory first, then counted: the account never runs ahead of the pages.
    KPixelBuffer::touchPages(pixels, size_t(bytes));
    pixelsMade(bytes);
}

void KMemoryBudget::WorkRef::workingMade(qint64 bytes) const
{
    if (!m_entry || bytes <= 0)
        return;
    std::lock_guard<std::mutex> lock(account().mutex);
    if (m_entry->live)
        lower(*m_entry, bytes);
}

KMemoryBudget::ActingFor::ActingFor(const WorkRef& work)
    : m_work(work.m_entry)
    , m_before(actingFor)
{
    actingFor = m_work.get();
}

KMemoryBudget::ActingFor::~ActingFor()
{
    actingFor = m_before;
}

void KMemoryBudget::workingMade(qint64 bytes)
{
    Account& a = account();
    if (bytes <= 0 || a.count.load() == 0)
        return;
    std::lock_guard<std::mutex> lock(a.mutex);
    if (Admission::Entry* entry = currentLocked(a))
        lower(*entry, bytes);
}

QString KMemoryBudget::accountSummary()
{
    Account& a = account();
    if (a.count.load() == 0)
        return QString();
    std::array<int, 3> counts{};
    qint64 bytes = 0;
    {
        std::lock_guard<std::mutex> lock(a.mutex);
        counts = kindsLocked(a);
        bytes = pendingLocked(a);
    }
    return QStringLiteral("%1:%2:%3:%4").arg(bytes).arg(counts[0]).arg(counts[1]).arg(counts[2]);
}

void KMemoryBudget::admitAccountSummary(const QString& summary, std::vector<Admission>& held)
{
    const QStringList parts = summary.split(QLatin1Char(':'));
    if (parts.size() != 4)
        return;
    bool ok = false;
    qint64 bytes = parts.at(0).toLongLong(&ok);
    if (!ok || bytes <= 0)
        return;
    int counts[3] = {0, 0, 0};
    for (int kind = 0; kind < 3; ++kind) {
        counts[kind] = parts.at(kind + 1).toInt(&ok);
        // A few works at most run at once: a count beyond reason is not a summary.
        if (!ok || counts[kind] < 0 || counts[kind] > 64)
            return;
    }
    for (int kind = 0; kind < 3; ++kind) {
        for (int n = 0; n < counts[kind]; ++n) {
            held.emplace_back();
            // The rest on the first; an entry of one byte names each other work.
            held.back().admit(std::max<qint64>(bytes, 1), Work(kind));
            bytes = 0;
        }
    }
}

QString KMemoryBudget::pendingWorkText()
{
    std::array<int, 3> counts{};
    {
        Account& a = account();
        if (a.count.load() == 0)
            return QString();
        std::lock_guard<std::mutex> lock(a.mutex);
        counts = kindsLocked(a);
    }
    static const char* const singular[] = {"acquisition", "processing", "open"};
    static const char* const plural[] = {"acquisitions", "processings", "opens"};
    static const char* const numbers[] = {"", "", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    QStringList names;
    int works = 0;
    for (int kind = 0; kind < 3; ++kind) {
        const int n = counts[size_t(kind)];
        works += n;
        if (n == 1)
            names << QStringLiteral("the ") + QString::fromLatin1(singular[kind]);
        else if (n > 1)
            names << QStringLiteral("the ") + (n < 10 ? QString::fromLatin1(numbers[n]) : QString::number(n))
                         + QLatin1Char(' ') + QString::fromLatin1(plural[kind]);
    }
    if (names.isEmpty())
        return QString();
    const QString last = names.takeLast();
    const QString listed = names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    return listed + (works == 1 ? QStringLiteral(" that is running") : QStringLiteral(" that are running"));
}

namespace {

// "that processing has", "that open has", "that acquisition has", or "they have" for several
// works: the running work whose end a refusal waits for, named by its kind.
QString runningEndText()
{
    std::array<int, 3> counts{};
    {
        Account& a = account();
        std::lock_guard<std::mutex> lock(a.mutex);
        counts = kindsLocked(a);
    }
    static const char* const singular[] = {"that acquisition has", "that processing has", "that open has"};
    int works = 0;
    int kind = 0;
    for (int k = 0; k < 3; ++k) {
        works += counts[size_t(k)];
        if (counts[size_t(k)] > 0)
            kind = k;
    }
    return works == 1 ? QString::fromLatin1(singular[kind]) : QStringLiteral("they have");
}

} // namespace

qint64 KMemoryBudget::available(KSystemMemory::Swap swap)
{
    return available(swap, KSystemMemory::Held());
}

qint64 KMemoryBudget::available(KSystemMemory::Swap swap, const KSystemMemory::Held& held)
{
    const qint64 system = held.mapped > 0 || held.unmapped > 0 ? KSystemMemory::availableBytes(swap, held)
                                                                : KSystemMemory::availableBytes(swap);
    if (system < 0)
        return -1;
    // Kept blocks are this process's own memory: already counted as used by the system, ready
    // to serve new planes or to go back; those kept for a running acquisition's planes are its
    // own, taken already.
    const qint64 kept
        = qint64(std::min<size_t>(KPixelBuffer::keptFreeBytes(), size_t(std::numeric_limits<qint64>::max() / 2)));
    const qint64 free = system > std::numeric_limits<qint64>::max() - kept ? std::numeric_limits<qint64>::max()
                                                                           : system + kept;
    // What running work has still to take is the system's figure promised already.
    return std::max<qint64>(0, free - pendingBytes());
}

namespace {

// reading(), read again once giveBack() made room (true when it gave some memory back) where
// bytes would not fit in the first.
qint64 readAgainFor(qint64 bytes, const std::function<qint64()>& reading, const std::function<bool()>& giveBack)
{
    const qint64 first = reading();
    if (!KMemoryBudget::exceeds(bytes, first) || !giveBack())
        return first;
    return reading();
}

} // namespace

qint64 KMemoryBudget::availableFor(qint64 bytes, KSystemMemory::Swap swap, const KSystemMemory::Held& held)
{
    return readAgainFor(
        bytes, [swap, &held] { return available(swap, held); }, [] { return KSystemMemory::giveBackFreeHeapMemory(); });
}

qint64 KMemoryBudget::availableForChildren(qint64 bytes, KSystemMemory::Swap swap)
{
    return readAgainFor(
        bytes,
        [swap] {
            // What running work has still to take is promised already, to this process.
            const qint64 machine = KSystemMemory::machineAvailableBytes(swap);
            return machine < 0 ? machine : std::max<qint64>(0, machine - pendingBytes());
        },
        [] {
            // Both go back, whichever gave some; not the blocks held for a running acquisition's
            // planes, which it would only make again.
            const bool heaps = KSystemMemory::giveBackFreeHeapMemory();
            const bool kept = KPixelBuffer::giveBackFreeKeptBlocks();
            return heaps || kept;
        });
}

qint64 KMemoryBudget::bytesPlus(qint64 a, qint64 b)
{
    a = std::max<qint64>(a, 0);
    b = std::max<qint64>(b, 0);
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

qint64 KMemoryBudget::bytesTimes(qint64 count, qint64 each)
{
    if (count <= 0 || each <= 0)
        return 0;
    return count > std::numeric_limits<qint64>::max() / each ? std::numeric_limits<qint64>::max() : count * each;
}

qint64 KMemoryBudget::bytesSum(std::initializer_list<qint64> parts)
{
    qint64 sum = 0;
    for (const qint64 part : parts)
        sum = bytesPlus(sum, part);
    return sum;
}

qint64 KMemoryBudget::marginFor(qint64 bytes)
{
    return std::max(kLeastMargin, std::max<qint64>(bytes, 0) / 20);
}

qint64 KMemoryBudget::windowBytes(qint64 planePixels)
{
    if (planePixels <= 0)
        return 0;
    return planePixels > (std::numeric_limits<qint64>::max() - kWindowScreenBytes) / kWindowBytesPerPixel
               ? std::numeric_limits<qint64>::max()
               : planePixels * kWindowBytesPerPixel + kWindowScreenBytes;
}

namespace {

// bytes and its margin, saturated.
qint64 withMargin(qint64 bytes)
{
    const qint64 margin = KMemoryBudget::marginFor(bytes);
    return bytes > std::numeric_limits<qint64>::max() - margin ? std::numeric_limits<qint64>::max() : bytes + margin;
}

// The decimals (1 to 3) at which the figure compared reads apart from the work with its margin
// and from the work alone, where they differ; 0 when they do not at 3 either (sizes are then
// written in bytes).
int decimalsApart(qint64 bytes, qint64 needed, qint64 compared)
{
    const auto apart = [compared](qint64 figure, int decimals) {
        return figure == compared
            || KSystemMemory::sizeText(figure, decimals) != KSystemMemory::sizeText(compared, decimals);
    };
    for (int decimals = 1; decimals <= 3; ++decimals)
        if (apart(needed, decimals) && apart(bytes, decimals))
            return decimals;
    return 0;
}

QString sizeAt(qint64 bytes, int decimals)
{
    return decimals > 0 ? KSystemMemory::sizeText(bytes, decimals) : QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

bool KMemoryBudget::exceeds(qint64 bytes, qint64 available)
{
    // Compared without a sum, which would saturate: work beyond any memory must not come to
    // equal the most that can be read.
    return bytes > 0 && available >= 0 && (available < marginFor(bytes) || bytes > available - marginFor(bytes));
}

QString KMemoryBudget::refusal(const QString& lead, const QString& needs, qint64 bytes, qint64 available,
                               KSystemMemory::Swap swap)
{
    bytes = std::max<qint64>(bytes, 0);
    available = std::max<qint64>(available, 0);
    const qint64 margin = marginFor(bytes);
    const qint64 needed = withMargin(bytes);
    const KSystemMemory::Bound bound = KSystemMemory::bound(swap);
    if (bound.bytes >= 0 && needed > bound.bytes) {
        // Closing data cannot make room that the limit itself does not hold.
        const int decimals = decimalsApart(bytes, needed, bound.bytes);
        return QStringLiteral("%1: %2 %3 and %4 kept free beside it, more than the %5 that %6 allows. Closing "
                              "data cannot make that room: work on a part of the data (fewer planes, a smaller "
                              "region, a smaller pixel type), or give Corvane more memory.")
            .arg(lead, needs, sizeAt(bytes, decimals), sizeAt(margin, decimals), sizeAt(bound.bytes, decimals),
                 bound.what);
    }
    const int decimals = decimalsApart(bytes, needed, available);
    const qint64 pending = pendingBytes();
    const QString running = pending > 0 ? pendingWorkText() : QString();
    if (running.isEmpty())
        return QStringLiteral("%1: %2 %3 and %4 kept free beside it, %5 are available. %6")
            .arg(lead, needs, sizeAt(bytes, decimals), sizeAt(margin, decimals), sizeAt(available, decimals),
                 KSystemMemory::whatToDoText());
    // Refused for what running work has still to take. That rest does not come free when the
    // work ends: it is then the work's data (an acquired cube, a result), so that the work can be
    // started again only once data is saved and closed as well.
    const bool one = running.endsWith(QLatin1String(" is running"));
    const QString rest = QStringLiteral("%1 %2 still to take")
                             .arg(one ? QStringLiteral("which has") : QStringLiteral("which have"),
                                  KSystemMemory::sizeText(pending));
    const QString whatToDo
        = !exceeds(bytes, bytesPlus(available, pending))
              ? QStringLiteral("It can be started again when %1 ended and enough of the data you no longer "
                               "need is saved and closed.")
                    .arg(runningEndText())
              : KSystemMemory::whatToDoText();
    return QStringLiteral("%1: %2 %3 and %4 kept free beside it, %5 are available beside %6, %7. %8")
        .arg(lead, needs, sizeAt(bytes, decimals), sizeAt(margin, decimals), sizeAt(available, decimals), running,
             rest, whatToDo);
}
