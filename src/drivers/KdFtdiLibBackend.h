#ifndef KDFTDILIBBACKEND_H
#define KDFTDILIBBACKEND_H

#include "KdFtdiBackend.h"

// FTDI devices through libftdi1 (libusb). Reads gather bytes until the count or the
// read time-out; the latency timer is set low so that short replies come back at once.
// A search by serial number reads the string descriptors without claiming the devices
// and opens only the one that matches, so other FTDI devices keep their kernel driver.
class KdFtdiLibBackend : public KdFtdiBackend
{
public:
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
};

#endif // KDFTDILIBBACKEND_H
