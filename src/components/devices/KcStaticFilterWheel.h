#ifndef KCSTATICFILTERWHEEL_H
#define KCSTATICFILTERWHEEL_H

#include "description/KcAbstractFilter.h"
#include "description/KcStaticFilterWheelConfig.h"

#include <QList>
#include <QSharedPointer>
#include <QStringList>

#include <string>

class KcSerialPort;
class KcStaticFilter;

// A wheel of fixed filters behind a controller on a serial port. Requests
// "$00<command>#<checksum>" CR, replies framed the same way. Results: 0, -1 port not
// open, write or read error, a reply without its markers or with a wrong checksum,
// -2 nothing written or no complete reply, -3 to -8 the controller's status (NAK00 -3,
// NAK01 -4, ACK01 and STATUS01 -5, ACK02 and STATUS02 -7, ACK03 -8), -6 a filter name
// the wheel does not know.
class KcStaticFilterWheel
{
public:
    KcStaticFilterWheel();
    ~KcStaticFilterWheel();
    KcStaticFilterWheel(const KcStaticFilterWheel&) = delete;
    KcStaticFilterWheel& operator=(const KcStaticFilterWheel&) = delete;

    // Searches the serial ports (COM1 to COM254) for the controller; 0 with its port open.
    // A search that finds nothing logs why (the port folder, the ports tried and why each
    // failed) before its result.
    int open();
    // A simulated wheel with no controller behind it: commands are answered here, the
    // position is kept in memory. 0.
    int openSimulated();
    int openPort(int n);
    int sendCommand(const std::string& command, std::string* answer = nullptr);
    int queryStatus();
    int queryHex(const std::string& command, int& value);
    int commandByte(const std::string& command, int value);

    // Replaces the filters, kept sorted by rising centre wavelength.
    void setFilters(const QList<QSharedPointer<KcStaticFilter>>& filters);
    // The filter objects of a wheel's description, in its order: a band-pass filter or the
    // broadband position for each entry.
    static QList<QSharedPointer<KcStaticFilter>> createFilters(const KcStaticFilterWheelConfig& config);
    QStringList filterNames() const;
    int setFilter(const QString& name);
    int getCurrentFilter(QString& name);
    int isBroadband(const QString& name, bool& broadband);
    int getFwhm(const QString& name, double& fwhm);
    int getWavelength(const QString& name, double& wavelength);
    int getRegistration(const QString& name, KcFilterRegistration& registration);

    // The request frame of a command, CR included.
    static std::string frame(const std::string& command);
    // The two upper-case hexadecimal digits of the sum of the bytes, modulo 256.
    static std::string checksum(const std::string& text);
    // The result of a status text (0 for any text not in the table).
    static int statusResult(const std::string& text);

private:
    QSharedPointer<KcStaticFilter> filter(const QString& name) const;
    // The controller's line settings on the open port, then a status query; its result.
    int configurePortAndQuery();

    QList<QSharedPointer<KcStaticFilter>> m_filters;
    QStringList m_names;
    KcSerialPort* m_port;
    bool m_simulated = false;
    int m_simulatedSlot = 0;
};

#endif // KCSTATICFILTERWHEEL_H
