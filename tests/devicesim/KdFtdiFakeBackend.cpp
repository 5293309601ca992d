/*
 * Plays the FTDI library in memory, for code that talks to instruments through it. A backend call
 * takes the mutex, is logged, may use up an injected status and only then acts on the device entry
 * its handle names. Written bytes go to the simulated device, whose reply is appended to the
 * entry's input, and read() takes bytes from the front of that input. The mutex is released while
 * a device answers and while a short read waits, so neither blocks other threads.
 */
#include "KdFtdiFakeBackend.h"

#include "drivers/KdClock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::string kdPrintable(const std::string& bytes)
{
    std::string out;
    // Taken as unsigned char, a byte such as 0xFF prints as \xFF; a negative char would be widened
    // to more hex digits.
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

KdFtdiFakeBackend::KdFtdiFakeBackend() = default;
KdFtdiFakeBackend::~KdFtdiFakeBackend() = default;

void KdFtdiFakeBackend::addDevice(const std::string& serial, const std::string& description,
                                  std::shared_ptr<KdFtdiSimDevice> device, const std::string& manufacturer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entries are held by pointer because an entry's address is the handle given out by open() and
    // openEx(); it must stay the same when m_entries grows.
    auto e = std::make_unique<Entry>();
    e->serial = serial;
    e->description = description;
    e->manufacturer = manufacturer;
    e->device = std::move(device);
    m_entries.push_back(std::move(e));
}

// Statuses queue up behind those already injected for the operation and are used in that order. An
// injected Ok uses up one call and lets it proceed, so Ok followed by an error makes the second
// call fail.
void KdFtdiFakeBackend::injectStatus(const std::string& operation, KdFtStatus status, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < times; ++i)
        m_injected[operation].push_back(status);
}

void KdFtdiFakeBackend::limitNextWrite(unsigned long count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writeLimit = count;
}

// The device need not be open: bytes queued earlier are still there after opening, while close()
// discards them. For an unknown serial nothing is queued.
void KdFtdiFakeBackend::queueInput(const std::string& serial, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Entry* e = entryBySerial(serial))
        e->input += bytes;
}

std::vector<std::string> KdFtdiFakeBackend::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

// Clears the log only; pending injected statuses and the bytes recorded per device remain.
void KdFtdiFakeBackend::clearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

std::string KdFtdiFakeBackend::written(const std::string& serial) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Entry* e = entryBySerial(serial);
    return e ? e->written : std::string();
}

int KdFtdiFakeBackend::openCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(),
                                          [](const std::unique_ptr<Entry>& e) { return e->open; }));
}

// An unknown serial gives the default settings, which look the same as those of a device never
// configured.
KdFtdiSimLine KdFtdiFakeBackend::line(const std::string& serial) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Entry* e = entryBySerial(serial);
    return e ? e->line : KdFtdiSimLine();
}

KdFtdiProgramData KdFtdiFakeBackend::lastProgramData() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastProgramData;
}

// The handle is only compared with known addresses, never dereferenced, so null, foreign and
// closed handles all give nullptr. The caller must hold m_mutex; locking it here again would
// deadlock.
KdFtdiFakeBackend::Entry* KdFtdiFakeBackend::entry(KdFtdiHandle handle)
{
    for (auto& e : m_entries)
        if (e.get() == handle && e->open)
            return e.get();
    return nullptr;
}

// With duplicate serials the device added first is found. The caller holds m_mutex.
KdFtdiFakeBackend::Entry* KdFtdiFakeBackend::entryBySerial(const std::string& serial)
{
    for (auto& e : m_entries)
        if (e->serial == serial)
            return e.get();
    return nullptr;
}

const KdFtdiFakeBackend::Entry* KdFtdiFakeBackend::entryBySerial(const std::string& serial) const
{
    for (const auto& e : m_entries)
        if (e->serial == serial)
            return e.get();
    return nullptr;
}

// The caller must hold m_mutex. Logging comes first, so a call that is made to fail still appears
// in the log. With log off the call is not recorded but still uses up an injected status.
KdFtStatus KdFtdiFakeBackend::enter(const std::string& operation, const std::string& arguments, bool log)
{
    // Arguments follow after a space, as in "setBaudRate 230400"; a call without any, such as
    // "close", gets no trailing space.
    if (log)
        m_calls.push_back(arguments.empty() ? operation : operation + " " + arguments);
    auto it = m_injected.find(operation);
    if (it == m_injected.end() || it->second.empty())
        return KdFt::Ok;
    const KdFtStatus status = it->second.front();
    it->second.erase(it->second.begin());
    return status;
}

KdFtStatus KdFtdiFakeBackend::open(int index, KdFtdiHandle* handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const KdFtStatus injected = enter("open", std::to_string(index));
    if (injected != KdFt::Ok)
        return injected;
    // A device that is already open is reported as not found, like an index out of range. On
    // failure *handle is left unchanged.
    if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size() || m_entries[index]->open)
        return KdFt::DeviceNotFound;
    m_entries[index]->open = true;
    *handle = m_entries[index].get();
    return KdFt::Ok;
}

KdFtStatus KdFtdiFakeBackend::openEx(const std::string& serial, unsigned long flags, KdFtdiHandle* handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flags are logged after the serial, even when the call is then refused.
    const KdFtStatus injected = enter("openEx", serial + " " + std::to_string(flags));
    if (injected != KdFt::Ok)
        return injected;
    Entry* e = entryBySerial(serial);
    if (!e || e->open || flags != KdFt::OpenBySerialNumber)
        return KdFt::DeviceNotFound;
    e->open = true;
    *handle = e;
    return KdFt::Ok;
}

// An injected failure returns before the entry is touched, so the device stays open and
// openCount() still counts it.
KdFtStatus KdFtdiFakeBackend::close(KdFtdiHandle handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const KdFtStatus injected = enter("close", "");
    if (injected != KdFt::Ok)
        return injected;
    Entry* e = entry(handle);
    if (!e)
        return KdFt::InvalidHandle;
    // Only unread input is dropped; the line settings and the record of written bytes outlast the
    // close.
    e->open = false;
    e->input.clear();
    return KdFt::Ok;
}

KdFtStatus KdFtdiFakeBackend::setBaudRate(KdFtdiHandle handle, unsigned long baud)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const KdFtStatus injected = enter("setBaudRate", std::to_string(baud));
    Entry* e = entry(handle);
    // An injected status takes precedence over an invalid handle, and the stored rate then keeps
    // its old value.
    if (injected != KdFt::Ok)
        return injected;
    if (!e)
        return KdFt::InvalidHandle;
    e->line.baud = baud;
    return KdFt::Ok;
}

KdFtStatus KdFtdiFakeBackend::setDataCharacteristics(KdFtdiHandle handle, unsigned char wordLength,
                                                     unsigned char stopBits, unsigned char parity)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // std::to_string widens the unsigned chars to int, so they are logged as numbers: 8, 0 and 0
    // give "setDataCharacteristics 8 0 0".
    const KdFtStatus injected = enter("setDataCharacteristics", std::to_string(wordLength) + " "
                                          + std::to_string(stopBits) + " " + std::to_string(parity));
    Entry* e = entry(handle);
    if (injected != KdFt::Ok)
        return injected;
    if (!e)
        return KdFt::InvalidHandle;
    e->line.wordLength = wordLength;
    e->line.stopBits = stopBits;
    e->line.parity = parity;
    return KdFt::Ok;
}

KdFtStatus KdFtdiFakeBackend::setFlowControl(KdFtdiHandle handle, unsigned short mode, unsigned char xon,
                                             unsigned char xoff)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const KdFtStatus injected = enter("setFlowControl", std::to_string(mode) + " " + std::to_string(xon) + " "
                                          + std::to_string(xoff));
    if (injected != KdFt::Ok)
        return injected;
    // The settings are not stored in the entry; they can be checked only through the log.
    return entry(handle) ? KdFt::Ok : KdFt::InvalidHandle;
}

KdFtStatus KdFtdiFakeBackend::setChars(KdFtdiHandle handle, unsigned char eventChar, unsigned char eventEnabled,
                                       unsigned char errorChar, unsigned char errorEnabled)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const KdFtStatus injected = enter("setChars", std::to_string(eventChar) + " " + std::to_string(eventEnabled)
                                          + " " + std::to_string(errorChar) + " " + std::to_string(errorEnabled));
    if (injected != KdFt::Ok)
        return injected;
    return entry(handle) ? KdFt::Ok : KdFt::InvalidHandle;
}

KdFtStatus KdFtdiFakeBackend::setTimeouts(KdFtdiHandle handle, unsigned long readMs, unsigned long writeMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const KdFtStatus injected = enter("setTimeouts", std::to_string(readMs) + " " + std::to_string(writeMs));
    Entry* e = entry(handle);
    if (injected != KdFt::Ok)
        return injected;
    if (!e)
        return KdFt::InvalidHandle;
    // The read time-out decides how long read() waits when it finds too few bytes; the write
    // time-out is just kept for line() and the device.
    e->line.readTimeoutMs = readMs;
    e->line.writeTimeoutMs = writeMs;
    return KdFt::Ok;
}

KdFtStatus KdFtdiFakeBackend::purge(KdFtdiHandle handle, unsigned long mask)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const KdFtStatus injected = enter("purge", std::to_string(mask));
    Entry* e = entry(handle);
    if (injected != KdFt::Ok)
        return injected;
    if (!e)
        return KdFt::InvalidHandle;
    // Only the receive bit has an effect. Written bytes are handed over within write() itself, so
    // there is no pending output to discard.
    if (mask & KdFt::PurgeRx)
        e->input.clear();
    return KdFt::Ok;
}

KdFtStatus KdFtdiFakeBackend::write(KdFtdiHandle handle, const void* data, unsigned long length,
                                    unsigned long* written)
{
    // Copies taken under the lock for use after its release; the shared pointer keeps the device
    // alive meanwhile.
    std::shared_ptr<KdFtdiSimDevice> device;
    std::string bytes;
    KdFtdiSimLine line;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *written = 0;
        bytes.assign(static_cast<const char*>(data), length);
        // The log shows all bytes asked for, even if the limit below cuts them.
        const KdFtStatus injected = enter("write", kdPrintable(bytes));
        if (injected != KdFt::Ok)
            return injected;
        Entry* e = entry(handle);
        if (!e)
            return KdFt::InvalidHandle;
        // The limit serves one write: with a limit of 4, a write of 10 bytes reports 4, only those
        // 4 reach the device, and the next write is unlimited again. A write that failed above
        // leaves the limit in place.
        const unsigned long count = std::min(length, m_writeLimit);
        m_writeLimit = static_cast<unsigned long>(-1);
        bytes.resize(count);
        e->written += bytes;
        *written = count;
        device = e->device;
        line = e->line;
    }
    // onWrite() runs without the lock, so a device may call back into this backend, for example
    // queueInput(), without deadlock.
    if (device && !bytes.empty()) {
        const std::string reply = device->onWrite(bytes, line);
        std::lock_guard<std::mutex> lock(m_mutex);
        // The handle is looked up again because it may have been closed while the device answered;
        // the reply is then dropped.
        if (Entry* e = entry(handle))
            e->input += reply;
    }
    return KdFt::Ok;
}

KdFtStatus KdFtdiFakeBackend::read(KdFtdiHandle handle, void* buffer, unsigned long length,
                                   unsigned long* received)
{
    unsigned long timeoutMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        *received = 0;
        const KdFtStatus injected = enter("read", std::to_string(length), m_logReads);
        if (injected != KdFt::Ok)
            return injected;
        Entry* e = entry(handle);
        if (!e)
            return KdFt::InvalidHandle;
        // Hands over what is there: with 4 bytes queued and 10 asked, 4 are copied and removed,
        // and the wait follows.
        const unsigned long n = std::min<unsigned long>(length, e->input.size());
        std::memcpy(buffer, e->input.data(), n);
        e->input.erase(0, n);
        *received = n;
        // A full read returns at once, as does one of length 0.
        if (n == length)
            return KdFt::Ok;
        timeoutMs = e->line.readTimeoutMs;
    }
    // Sleeps without the lock, so other threads can go on. The cap keeps a very large time-out
    // within the range of int. Input is not looked at again afterwards: the call still returns Ok
    // with the short count, and bytes that arrived meanwhile are left for the next read.
    kdSleepMs(static_cast<int>(std::min<unsigned long>(timeoutMs, 1000000)));
    return KdFt::Ok;
}

KdFtStatus KdFtdiFakeBackend::eeRead(KdFtdiHandle handle, KdFtdiProgramData* data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const KdFtStatus injected = enter("eeRead", "");
    // Keeps the record as the caller passed it, before the fields are filled in below, and does so
    // even if an injected status then ends the call.
    if (data) {
        m_lastProgramData = *data;
    }
    if (injected != KdFt::Ok)
        return injected;
    Entry* e = entry(handle);
    if (!e)
        return KdFt::InvalidHandle;
    copyString(data->manufacturer, KdFtdiProgramData::ManufacturerSize, e->manufacturer);
    copyString(data->manufacturerId, KdFtdiProgramData::ManufacturerIdSize, "QV");
    copyString(data->description, KdFtdiProgramData::DescriptionSize, e->description);
    copyString(data->serialNumber, KdFtdiProgramData::SerialNumberSize, e->serial);
    return KdFt::Ok;
}
