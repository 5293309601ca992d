#ifndef KDFTDIFAKEBACKEND_H
#define KDFTDIFAKEBACKEND_H

#include "drivers/KdFtdiBackend.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Line settings of a simulated FTDI device, as the transport last set them.
struct KdFtdiSimLine
{
    unsigned long baud = 9600;
    unsigned char wordLength = 8;
    unsigned char stopBits = 0;
    unsigned char parity = 0;
    unsigned long readTimeoutMs = 0;
    unsigned long writeTimeoutMs = 0;
};

// One simulated instrument behind an FTDI chip: it receives the bytes written to it
// and returns the bytes it answers, at once.
class KdFtdiSimDevice
{
public:
    virtual ~KdFtdiSimDevice() = default;
    virtual std::string onWrite(const std::string& bytes, const KdFtdiSimLine& line) = 0;
};

// A scripted FTDI library: devices with serial numbers and descriptions, a log of
// every call in order, and statuses injected per operation. A read that finds fewer
// bytes than asked waits out its read time-out on the installed clock.
class KdFtdiFakeBackend : public KdFtdiBackend
{
public:
    KdFtdiFakeBackend();
    ~KdFtdiFakeBackend() override;

    // Adds a device at the next index; the device may be null (nothing answers).
    void addDevice(const std::string& serial, const std::string& description,
                   std::shared_ptr<KdFtdiSimDevice> device, const std::string& manufacturer = "Quarvo");
    // The next `times` calls of the operation (its name as in the log) return status.
    void injectStatus(const std::string& operation, KdFtStatus status, int times = 1);
    // The next write reports at most this many bytes written.
    void limitNextWrite(unsigned long count);
    // Queues bytes to be read as if the device had sent them.
    void queueInput(const std::string& serial, const std::string& bytes);

    // Calls in order, e.g. "openEx LB01", "setBaudRate 230400", "write :rmnum\r".
    // Reads are logged as "read N" only when logReads is on.
    std::vector<std::string> calls() const;
    // Calls other than reads.
    void clearCalls();
    void setLogReads(bool on) { m_logReads = on; }
    // Bytes written to a device since it was added.
    std::string written(const std::string& serial) const;
    int openCount() const;
    KdFtdiSimLine line(const std::string& serial) const;

    KdFtStatus open(int index, KdFtdiHandle* handle) override;
    KdFtStatus openEx(const std::string& serial, unsigned long flags, KdFtdiHandle* handle) override;
    KdFtStatus close(KdFtdiHandle handle) override;
    KdFtStatus setBaudRate(KdFtdiHandle handle, unsigned long baud) override;
    KdFtStatus setDataCharacteristics(KdFtdiHandle handle, unsigned char wordLength, unsigned char stopBits,
                                      unsigned char parity) override;
    KdFtStatus setFlowControl(KdFtdiHandle handle, unsigned short mode, unsigned char xon,
                              unsigned char xoff) override;
    KdFtStatus setChars(KdFtdiHandle handle, unsigned char eventChar, unsigned char eventEnabled,
                        unsigned char errorChar, unsigned char errorEnabled) override;
    KdFtStatus setTimeouts(KdFtdiHandle handle, unsigned long readMs, unsigned long writeMs) override;
    KdFtStatus purge(KdFtdiHandle handle, unsigned long mask) override;
    KdFtStatus write(KdFtdiHandle handle, const void* data, unsigned long length,
                     unsigned long* written) override;
    KdFtStatus read(KdFtdiHandle handle, void* buffer, unsigned long length,
                    unsigned long* received) override;
    KdFtStatus eeRead(KdFtdiHandle handle, KdFtdiProgramData* data) override;

    // Header fields of the last EEPROM record received.
    KdFtdiProgramData lastProgramData() const;

private:
    struct Entry
    {
        std::string serial;
        std::string description;
        std::string manufacturer;
        std::shared_ptr<KdFtdiSimDevice> device;
        KdFtdiSimLine line;
        std::string input;
        std::string written;
        bool open = false;
    };

    Entry* entry(KdFtdiHandle handle);
    Entry* entryBySerial(const std::string& serial);
    const Entry* entryBySerial(const std::string& serial) const;
    // Logs the call and returns an injected status for it, or Ok.
    KdFtStatus enter(const std::string& operation, const std::string& arguments, bool log = true);

    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Entry>> m_entries;
    std::map<std::string, std::vector<KdFtStatus>> m_injected;
    std::vector<std::string> m_calls;
    unsigned long m_writeLimit = static_cast<unsigned long>(-1);
    bool m_logReads = false;
    KdFtdiProgramData m_lastProgramData;
};

// Installs a fake backend for the life of a scope.
class KdFtdiBackendScope
{
public:
    explicit KdFtdiBackendScope(KdFtdiBackend* backend) { KdFtdiBackend::setInstance(backend); }
    ~KdFtdiBackendScope() { KdFtdiBackend::setInstance(nullptr); }
    KdFtdiBackendScope(const KdFtdiBackendScope&) = delete;
    KdFtdiBackendScope& operator=(const KdFtdiBackendScope&) = delete;
};

// Shows control characters of a byte string readably: CR as \r, LF as \n, others \xHH.
std::string kdPrintable(const std::string& bytes);

#endif // KDFTDIFAKEBACKEND_H
