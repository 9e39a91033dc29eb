/*
 * Gives Modbus tests a free port, hand-built frames, a raw TCP client and wrappers around two
 * external clients. A test typically builds a request with Frame and passes it with a RawClient to
 * ReplyPdu, which reads the header first and then as many bytes as it announces. Mbpoll and
 * Pymodbus both go through Run and turn the program's output into values or lines.
 */
#include "tests/modbus/ModbusTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <chrono>
#include <stdexcept>

namespace modbustest {

// Port 0 lets the system choose. The listener closes on return so that a server can bind the port,
// which also means another process could take it first.
int FreeLoopbackPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("no free loopback port");
    }
    return server.serverPort();
}

QByteArray Frame(int transaction, int unit, const QByteArray& pduHex) {
    const QByteArray pdu = QByteArray::fromHex(pduHex);
    // The length field counts the unit byte as well as the PDU: a PDU of 5 bytes gives 6 and a
    // frame of 12 bytes.
    const int length = static_cast<int>(pdu.size()) + 1;
    QByteArray frame;
    frame.append(char(transaction >> 8)).append(char(transaction & 0xFF));
    frame.append(char(0)).append(char(0));
    frame.append(char(length >> 8)).append(char(length & 0xFF));
    frame.append(char(unit));
    return frame + pdu;
}

RawClient::RawClient(int port) {
    m_nFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect resets the descriptor to -1, the one mark of "not connected" that the other
    // methods and the destructor test.
    if (m_nFd >= 0 &&
        ::connect(m_nFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_nFd);
        m_nFd = -1;
    }
}

RawClient::~RawClient() {
    if (m_nFd >= 0) {
        ::close(m_nFd);
    }
}

// MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a SIGPIPE that
// would end the test program. A partial send also counts as failure.
bool RawClient::Send(const QByteArray& bytes) {
    return m_nFd >= 0 &&
           ::send(m_nFd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

QByteArray RawClient::Receive(int count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole call, so bytes trickling in cannot extend the wait.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QByteArray bytes;
    while (m_nFd >= 0 && bytes.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd fd{m_nFd, POLLIN, 0};
        if (left <= 0 || ::poll(&fd, 1, int(left)) <= 0) {
            break;
        }
        char buffer[512];
        // Never asks for more than is still missing, so the bytes of a following reply stay in the
        // socket for the next call.
        const ssize_t got =
            ::recv(m_nFd, buffer, std::min<size_t>(sizeof buffer, size_t(count - bytes.size())), 0);
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, got);
    }
    return bytes;
}

bool RawClient::ClosedWithin(int timeoutMs) {
    pollfd fd{m_nFd, POLLIN, 0};
    if (m_nFd < 0 || ::poll(&fd, 1, timeoutMs) <= 0) {
        return false;
    }
    // A readable socket means either data or a close. Pending data gives false and loses one byte;
    // an orderly close (0) or a reset (-1) gives true.
    char byte = 0;
    return ::recv(m_nFd, &byte, 1, MSG_DONTWAIT) <= 0;
}

QString ReplyPdu(RawClient& client, const QByteArray& request) {
    if (!client.Send(request)) {
        return QStringLiteral("(not sent)");
    }
    const QByteArray header = client.Receive(7, 3000);
    if (header.size() < 7) {
        return QString();
    }
    // The unit byte counted in the length was already read with the header, hence length - 1: for
    // the reply "84 02" the field is 3 and two bytes remain.
    const int length = (uchar(header[4]) << 8) | uchar(header[5]);
    const QByteArray pdu = client.Receive(length - 1, 3000);
    return QString::fromLatin1(pdu.toHex(' '));
}

QString Run(const QString& program, const QStringList& arguments, QString* error) {
    QProcess process;
    process.start(program, arguments);
    // A program that could not be started also ends up here, as "did not finish". A non-zero exit
    // code only fills error; the output is still returned.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        if (error) {
            *error = QStringLiteral("%1 did not finish").arg(program);
        }
        return QString();
    }
    if (error && process.exitCode() != 0) {
        *error = QStringLiteral("%1 exited with %2: %3")
                     .arg(program)
                     .arg(process.exitCode())
                     .arg(QString::fromLocal8Bit(process.readAllStandardError()));
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QList<int> Mbpoll(int port, const QStringList& options) {
    QStringList arguments{QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-a"),
                          QStringLiteral("1"),  QStringLiteral("-1"),  QStringLiteral("-p"),
                          QString::number(port)};
    arguments << options << QStringLiteral("127.0.0.1");
    const QString output = Run(QStringLiteral("mbpoll"), arguments);
    // "[12]: 	5" a value
    static const QRegularExpression value(QStringLiteral("^\\[(\\d+)\\]:\\s+(-?\\d+)"),
                                          QRegularExpression::MultilineOption);
    QList<int> values;
    for (auto it = value.globalMatch(output); it.hasNext();) {
        // Group 1 is the register number and is dropped. Lines of another form add nothing, so a
        // failed run shows as a short or empty list.
        values.append(it.next().captured(2).toInt());
    }
    return values;
}

QStringList Pymodbus(int port, const QStringList& arguments) {
    // The macro has to be defined by the build as a string literal, since QStringLiteral accepts
    // nothing else.
    const QString script = QStringLiteral(TAVOLIN_MODBUS_CLIENT_SCRIPT);
    QStringList all{script, QString::number(port), QStringLiteral("1")};
    all << arguments;
    return Run(QStringLiteral("/usr/bin/python3"), all).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace modbustest
