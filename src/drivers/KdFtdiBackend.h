#ifndef KDFTDIBACKEND_H
#define KDFTDIBACKEND_H

#include <cstdint>
#include <string>

// Handle of one open FTDI device, owned by the backend that opened it.
typedef void* KdFtdiHandle;
// Status of an FTDI call, numbered as the vendor's USB interface numbers them.
typedef unsigned long KdFtStatus;

namespace KdFt {
enum : KdFtStatus {
    Ok = 0,
    InvalidHandle = 1,
    DeviceNotFound = 2,
    DeviceNotOpened = 3,
    IoError = 4,
    InsufficientResources = 5,
    InvalidParameter = 6,
    InvalidBaudRate = 7,
    DeviceNotOpenedForErase = 8,
    DeviceNotOpenedForWrite = 9,
    FailedToWriteDevice = 10,
    EepromReadFailed = 11,
    EepromWriteFailed = 12,
    EepromEraseFailed = 13,
    EepromNotPresent = 14,
    EepromNotProgrammed = 15,
    InvalidArgs = 16,
    NotSupported = 17,
    OtherError = 18,
    DeviceListNotReady = 19
};
constexpr unsigned long OpenBySerialNumber = 1;
constexpr unsigned long PurgeRx = 1;
constexpr unsigned long PurgeTx = 2;
constexpr unsigned short FlowNone = 0x0000;
constexpr unsigned short FlowRtsCts = 0x0100;
constexpr unsigned short FlowDtrDsr = 0x0200;
constexpr unsigned short FlowXonXoff = 0x0400;
}

// The EEPROM program-data record: header fields and four caller-side string buffers.
struct KdFtdiProgramData
{
    static constexpr unsigned ManufacturerSize = 64;
    static constexpr unsigned ManufacturerIdSize = 16;
    static constexpr unsigned DescriptionSize = 64;
    static constexpr unsigned SerialNumberSize = 16;

    std::uint32_t signature1 = 0;
    std::uint32_t signature2 = 0;
    std::uint32_t version = 0;
    char* manufacturer = nullptr;
    char* manufacturerId = nullptr;
    char* description = nullptr;
    char* serialNumber = nullptr;
};

// The operations of the FTDI USB interface that the transport uses. The program
// runs on the libftdi backend; tests install a scripted fake.
class KdFtdiBackend
{
public:
    virtual ~KdFtdiBackend();

    virtual KdFtStatus open(int index, KdFtdiHandle* handle) = 0;
    virtual KdFtStatus openEx(const std::string& serial, unsigned long flags, KdFtdiHandle* handle) = 0;
    virtual KdFtStatus close(KdFtdiHandle handle) = 0;
    virtual KdFtStatus setBaudRate(KdFtdiHandle handle, unsigned long baud) = 0;
    virtual KdFtStatus setDataCharacteristics(KdFtdiHandle handle, unsigned char wordLength,
                                              unsigned char stopBits, unsigned char parity) = 0;
    virtual KdFtStatus setFlowControl(KdFtdiHandle handle, unsigned short mode, unsigned char xon,
                                      unsigned char xoff) = 0;
    virtual KdFtStatus setChars(KdFtdiHandle handle, unsigned char eventChar, unsigned char eventEnabled,
                                unsigned char errorChar, unsigned char errorEnabled) = 0;
    virtual KdFtStatus setTimeouts(KdFtdiHandle handle, unsigned long readMs, unsigned long writeMs) = 0;
    virtual KdFtStatus purge(KdFtdiHandle handle, unsigned long mask) = 0;
    // Writes up to length bytes; *written receives the count sent before the write time-out.
    virtual KdFtStatus write(KdFtdiHandle handle, const void* data, unsigned long length,
                             unsigned long* written) = 0;
    // Reads until length bytes arrived or the read time-out expired; *received the count.
    virtual KdFtStatus read(KdFtdiHandle handle, void* buffer, unsigned long length,
                            unsigned long* received) = 0;
    // Fills the string buffers of the record (each zero-terminated within its size).
    virtual KdFtStatus eeRead(KdFtdiHandle handle, KdFtdiProgramData* data) = 0;

    // The backend in use: libftdi unless one was installed.
    static KdFtdiBackend& instance();
    // Installs a backend (not owned); null goes back to libftdi.
    static void setInstance(KdFtdiBackend* backend);

protected:
    // Copies text into a record buffer of the given size, cut to fit, zero-terminated.
    static void copyString(char* buffer, unsigned size, const std::string& text);
};

#endif // KDFTDIBACKEND_H
