/*
 * Talks to FTDI chips through libftdi. Opening a device allocates a Device that owns one libftdi
 * context, and the handle given out is a pointer to it. open and openEx differ only in the test
 * they pass to openMatching; the other calls turn the handle back into a Device first and answer
 * InvalidHandle when it is null. Time-outs are only stored when set, and read and write apply them
 * on each call. The handle must not be used after a successful close, which frees both the context
 * and the Device.
 */
#include "KdFtdiLibBackend.h"

#include <libftdi1/ftdi.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace {

// State of one open device: the libftdi context and the time-outs it was given.
struct Device
{
    // Owned by the Device from a successful open until close frees it.
    ftdi_context* ctx = nullptr;
    // Limit for a whole read call; 0 makes read try once and return what it got.
    unsigned long readTimeoutMs = 0;
    // Applied only from 1 to INT_MAX - 1; write uses 5000 ms for other values.
    unsigned long writeTimeoutMs = 0;
};

// In milliseconds; the chip accepts 1 to 255 and sends a partly filled packet when this time is
// up.
constexpr unsigned char latencyMs = 1;

// The cast cannot check its argument, so the handle must be one that openMatching gave out and
// close has not freed.
Device* device(KdFtdiHandle handle)
{
    Device* d = static_cast<Device*>(handle);
    return (d && d->ctx) ? d : nullptr;
}

// Opens the device the predicate picks among the attached FTDI devices.
template <typename Pick>
KdFtStatus openMatching(KdFtdiHandle* handle, Pick pick)
{
    if (!handle)
        return KdFt::InvalidParameter;
    *handle = nullptr;
    // Until a Device takes the context over, the failing returns below have to free it.
    ftdi_context* ctx = ftdi_new();
    if (!ctx)
        return KdFt::InsufficientResources;
    ftdi_device_list* list = nullptr;
    // Vendor and product 0 make libftdi look for its own list of default FTDI ids; a negative
    // count is an error, while 0 falls through to DeviceNotFound.
    const int count = ftdi_usb_find_all(ctx, &list, 0, 0);
    if (count < 0) {
        ftdi_free(ctx);
        return KdFt::DeviceListNotReady;
    }
    KdFtStatus status = KdFt::DeviceNotFound;
    // Counts every listed device, picked or not, so it is the position that open compares with its
    // index.
    int index = 0;
    for (ftdi_device_list* item = list; item; item = item->next, ++index) {
        if (!pick(ctx, item->dev, index))
            continue;
        // A picked device that does not open ends the search; no later one is tried in its place.
        if (ftdi_usb_open_dev(ctx, item->dev) != 0) {
            status = KdFt::DeviceNotOpened;
            break;
        }
        ftdi_set_latency_timer(ctx, latencyMs);
        Device* d = new Device;
        d->ctx = ctx;
        *handle = d;
        status = KdFt::Ok;
        break;
    }
    // The list goes before the context because its entries hold references to devices of the
    // context's libusb session. An opened device keeps its own reference, so this is right after
    // success too.
    ftdi_list_free(&list);
    if (status != KdFt::Ok)
        ftdi_free(ctx);
    return status;
}

// libftdi reports errors as negative numbers; zero and above count as success.
KdFtStatus ioStatus(int libResult)
{
    return libResult < 0 ? KdFt::IoError : KdFt::Ok;
}

} // namespace

KdFtStatus KdFtdiLibBackend::open(int index, KdFtdiHandle* handle)
{
    // An index that is negative or past the end matches nothing and ends as DeviceNotFound.
    return openMatching(handle, [index](ftdi_context*, libusb_device*, int i) { return i == index; });
}

KdFtStatus KdFtdiLibBackend::openEx(const std::string& serial, unsigned long flags, KdFtdiHandle* handle)
{
    if (flags != KdFt::OpenBySerialNumber)
        return KdFt::NotSupported;
    // A device whose serial number cannot be read counts as no match, so the search goes on to the
    // next one.
    return openMatching(handle, [&serial](ftdi_context* ctx, libusb_device* dev, int) {
        char text[KdFtdiProgramData::ManufacturerSize] = {};
        // Reading the descriptors opens the device briefly without detaching its driver.
        if (ftdi_usb_get_strings(ctx, dev, nullptr, 0, nullptr, 0, text, sizeof text) != 0)
            return false;
        return serial == text;
    });
}

KdFtStatus KdFtdiLibBackend::close(KdFtdiHandle handle)
{
    Device* d = device(handle);
    if (!d)
        return KdFt::InvalidHandle;
    // The order matters: the context is needed to close the USB device, and the Device holds the
    // only pointer to the context.
    ftdi_usb_close(d->ctx);
    ftdi_free(d->ctx);
    d->ctx = nullptr;
    delete d;
    return KdFt::Ok;
}

KdFtStatus KdFtdiLibBackend::setBaudRate(KdFtdiHandle handle, unsigned long baud)
{
    Device* d = device(handle);
    if (!d)
        return KdFt::InvalidHandle;
    // The upper bound keeps the cast to libftdi's int in range.
    if (baud == 0 || baud > INT_MAX)
        return KdFt::InvalidBaudRate;
    return ftdi_set_baudrate(d->ctx, static_cast<int>(baud)) == 0 ? KdFt::Ok : KdFt::InvalidBaudRate;
}

KdFtStatus KdFtdiLibBackend::setDataCharacteristics(KdFtdiHandle handle, unsigned char wordLength,
                                                    unsigned char stopBits, unsigned char parity)
{
    Device* d = device(handle);
    if (!d)
        return KdFt::InvalidHandle;
    // Stop bits are codes, not counts: 0 means one and 2 means two. Parity must stay within 0 to 4
    // because it indexes the table below; 8, 0, 0 selects BITS_8, STOP_BIT_1 and NONE.
    if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4)
        return KdFt::InvalidParameter;
    const ftdi_bits_type bits = wordLength == 8 ? BITS_8 : BITS_7;
    const ftdi_stopbits_type stop = stopBits == 2 ? STOP_BIT_2 : STOP_BIT_1;
    static const ftdi_parity_type parities[] = {NONE, ODD, EVEN, MARK, SPACE};
    return ioStatus(ftdi_set_line_property(d->ctx, bits, stop, parities[parity]));
}

KdFtStatus KdFtdiLibBackend::setFlowControl(KdFtdiHandle handle, unsigned short mode, unsigned char xon,
                                            unsigned char xoff)
{
    Device* d = device(handle);
    if (!d)
        return KdFt::InvalidHandle;
    // Only the XON/XOFF mode uses the two characters; the others ignore them.
    switch (mode) {
    case KdFt::FlowNone:
        return ioStatus(ftdi_setflowctrl(d->ctx, SIO_DISABLE_FLOW_CTRL));
    case KdFt::FlowRtsCts:
        return ioStatus(ftdi_setflowctrl(d->ctx, SIO_RTS_CTS_HS));
    case KdFt::FlowDtrDsr:
        return ioStatus(ftdi_setflowctrl(d->ctx, SIO_DTR_DSR_HS));
    case KdFt::FlowXonXoff:
        return ioStatus(ftdi_setflowctrl_xonxoff(d->ctx, xon, xoff));
    default:
        return KdFt::InvalidParameter;
    }
}

KdFtStatus KdFtdiLibBackend::setChars(KdFtdiHandle handle, unsigned char eventChar, unsigned char eventEnabled,
                                      unsigned char errorChar, unsigned char errorEnabled)
{
    Device* d = device(handle);
    if (!d)
        return KdFt::InvalidHandle;
    // The event character goes first, so if it fails the error character is left as it was.
    if (ftdi_set_event_char(d->ctx, eventChar, eventEnabled) < 0)
        return KdFt::IoError;
    return ioStatus(ftdi_set_error_char(d->ctx, errorChar, errorEnabled));
}

KdFtStatus KdFtdiLibBackend::setTimeouts(KdFtdiHandle handle, unsigned long readMs, unsigned long writeMs)
{
    Device* d = device(handle);
    if (!d)
        return KdFt::InvalidHandle;
    // Nothing is sent to the device; the values count from the next read or write.
    d->readTimeoutMs = readMs;
    d->writeTimeoutMs = writeMs;
    return KdFt::Ok;
}

KdFtStatus KdFtdiLibBackend::purge(KdFtdiHandle handle, unsigned long mask)
{
    Device* d = device(handle);
    if (!d)
        return KdFt::InvalidHandle;
    // A mask with neither flag touches nothing and returns Ok. In libftdi's names tci is the
    // receive side and tco the transmit side.
    int result = 0;
    if ((mask & KdFt::PurgeRx) && (mask & KdFt::PurgeTx))
        result = ftdi_tcioflush(d->ctx);
    else if (mask & KdFt::PurgeRx)
        result = ftdi_tciflush(d->ctx);
    else if (mask & KdFt::PurgeTx)
        result = ftdi_tcoflush(d->ctx);
    return ioStatus(result);
}

KdFtStatus KdFtdiLibBackend::write(KdFtdiHandle handle, const void* data, unsigned long length,
                                   unsigned long* written)
{
    Device* d = device(handle);
    if (!d)
        return KdFt::InvalidHandle;
    if (!written || (!data && length > 0) || length > INT_MAX)
        return KdFt::InvalidParameter;
    *written = 0;
    if (length == 0)
        return KdFt::Ok;
    // libusb takes a time-out of 0 as no limit, so 0 becomes 5000 ms to keep the write from
    // waiting for ever.
    d->ctx->usb_write_timeout = d->writeTimeoutMs > 0 && d->writeTimeoutMs < INT_MAX
        ? static_cast<int>(d->writeTimeoutMs) : 5000;
    const int n = ftdi_write_data(d->ctx, static_cast<const unsigned char*>(data), static_cast<int>(length));
    if (n < 0)
        return KdFt::IoError;
    *written = static_cast<unsigned long>(n);
    return KdFt::Ok;
}

// Running out of time is not an error: the status is Ok and *received is smaller than length, so
// callers must compare the two. With length 4 and a time-out of 1000, three bytes arriving give Ok
// and 3 after about a second.
KdFtStatus KdFtdiLibBackend::read(KdFtdiHandle handle, void* buffer, unsigned long length,
                                  unsigned long* received)
{
    Device* d = device(handle);
    if (!d)
        return KdFt::InvalidHandle;
    if (!received || (!buffer && length > 0) || length > INT_MAX)
        return KdFt::InvalidParameter;
    *received = 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    using Clock = std::chrono::steady_clock;
    // Set once for the whole call, so bytes that trickle in do not extend it; the steady clock
    // ignores changes of the system time.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(d->readTimeoutMs);
    // Each bulk read returns within the latency timer, with or without data.
    d->ctx->usb_read_timeout = 100;
    while (*received < length) {
        const int n = ftdi_read_data(d->ctx, out + *received, static_cast<int>(length - *received));
        if (n < 0)
            return KdFt::IoError;
        *received += static_cast<unsigned long>(n);
        // Tested after the read, so a non-zero length gets at least one attempt even with a
        // time-out of 0.
        if (*received >= length || Clock::now() >= deadline)
            break;
        // Pauses only when nothing came, which avoids a busy loop without slowing a running
        // stream.
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return KdFt::Ok;
}

KdFtStatus KdFtdiLibBackend::eeRead(KdFtdiHandle handle, KdFtdiProgramData* data)
{
    Device* d = device(handle);
    if (!d)
        return KdFt::InvalidHandle;
    if (!data)
        return KdFt::InvalidParameter;
    // The order is fixed: the first call loads the EEPROM image into the context, the second
    // decodes it, and the strings below come from the decoded copy. data is not touched until all
    // three have succeeded.
    if (ftdi_read_eeprom(d->ctx) < 0 || ftdi_eeprom_decode(d->ctx, 0) < 0)
        return KdFt::EepromReadFailed;
    char manufacturer[KdFtdiProgramData::ManufacturerSize] = {};
    char description[KdFtdiProgramData::DescriptionSize] = {};
    char serial[KdFtdiProgramData::SerialNumberSize] = {};
    if (ftdi_eeprom_get_strings(d->ctx, manufacturer, sizeof manufacturer, description, sizeof description,
                                serial, sizeof serial) < 0)
        return KdFt::EepromReadFailed;
    // Forces an end on each string, even one that fills its buffer.
    manufacturer[sizeof manufacturer - 1] = '\0';
    description[sizeof description - 1] = '\0';
    serial[sizeof serial - 1] = '\0';
    copyString(data->manufacturer, KdFtdiProgramData::ManufacturerSize, manufacturer);
    copyString(data->manufacturerId, KdFtdiProgramData::ManufacturerIdSize, "");
    copyString(data->description, KdFtdiProgramData::DescriptionSize, description);
    copyString(data->serialNumber, KdFtdiProgramData::SerialNumberSize, serial);
    return KdFt::Ok;
}
