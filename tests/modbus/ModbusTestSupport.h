#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace modbustest {

// A loopback port nobody listens on (as far as can be known).
int FreeLoopbackPort();

// A Modbus TCP frame: MBAP header (transaction, protocol 0, length) and the PDU from hex.
QByteArray Frame(int transaction, int unit, const QByteArray& pduHex);

// A plain TCP client of 127.0.0.1, for frames no Modbus client would send.
class RawClient {
public:
    explicit RawClient(int port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return m_nFd >= 0; }
    bool Send(const QByteArray& bytes);
    // What arrives within the time, up to count bytes (fewer when the wait ends first).
    QByteArray Receive(int count, int timeoutMs);
    // True when the server closes the connection within the time.
    bool ClosedWithin(int timeoutMs);

private:
    int m_nFd = -1;
};

// The reply's PDU in hex ("84 02"), without the MBAP header; empty when none came.
QString ReplyPdu(RawClient& client, const QByteArray& request);

// A program run to its end: its standard output, or a failed test's text in error.
QString Run(const QString& program, const QStringList& arguments, QString* error = nullptr);

// The values mbpoll prints for one read: "-t 3 -r 1 -c 20" and so on.
QList<int> Mbpoll(int port, const QStringList& options);

// One step of tests/modbus/modbus_client.py (pymodbus): its output lines.
QStringList Pymodbus(int port, const QStringList& arguments);

}  // namespace modbustest
