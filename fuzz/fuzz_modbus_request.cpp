// The Modbus TCP server's request decoder, through the server itself on a loopback port: the
// input's bytes are sent as a client's, and every answer is checked against what the frames
// ask for. A header that does not parse, or a read of the wrong length, closes the
// connection with no reply; a frame for another unit gets exception 0B, a function other than
// 02, 03 and 04 exception 01 (its function byte with 0x80 set, whatever it was), a quantity
// out of range 03, a read outside the map 02; a good read its values.
//
// The first byte chooses how the frames go: bit 0 set, all on one connection (the server's
// buffering of frames that came together); clear, each frame on a connection of its own
// (no wait between answers). At most kMaxFrames frames of an input are sent.
#include "fuzz/FuzzSupport.h"
#include "modbus/ModbusServer.h"
#include "modbus/RegisterMap.h"
#include "modbus/StationSnapshot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kMaxFrames = 4;
// Only a hung server takes this long: an answer comes within milliseconds.
constexpr int kHangMs = 30000;

int ServerPort() {
    static std::unique_ptr<modbus::StationSnapshot> snapshot;
    static std::unique_ptr<modbus::CModbusServer> server;
    if (!server) {
        fuzz::Quiet();
        snapshot = std::make_unique<modbus::StationSnapshot>();
        modbus::ServerConfig config;
        config.strListen = QStringLiteral("127.0.0.1");
        config.nPort = 0;
        config.strAllow = QStringLiteral("127.0.0.1");
        config.allow = modbus::ParseAllowList(config.strAllow).networks;
        server = std::make_unique<modbus::CModbusServer>(config, *snapshot);
        if (std::optional<QString> problem = server->Start()) {
            fuzz::Fail("server->Start()", *problem);
        }
    }
    return server->Port();
}

int Connect() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(ServerPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fuzz::Fail("connect", QString::fromLocal8Bit(std::strerror(errno)));
    }
    return fd;
}

void Send(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the server closed: the reads below tell whether it was due
        }
        sent += n;
    }
}

// Reads exactly want bytes; fewer when the connection closed first.
QByteArray Receive(int fd, qsizetype want) {
    QByteArray got;
    while (got.size() < want) {
        pollfd polled{fd, POLLIN, 0};
        const int ready = ::poll(&polled, 1, kHangMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            fuzz::Fail("the server answers or closes", QStringLiteral("nothing came"));
        }
        char buffer[512];
        const ssize_t n =
            ::recv(fd, buffer, static_cast<size_t>(std::min<qsizetype>(want - got.size(), 512)), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // closed or reset
        }
        got.append(buffer, n);
    }
    return got;
}

enum class Expect { Close, Exception, Values };

struct Frame {
    QByteArray bytes;
    Expect expect = Expect::Close;
    std::uint8_t exception = 0;
    int nDataBytes = 0;
};

// What the server owes a frame, by the rules above.
Frame Judge(const QByteArray& bytes) {
    Frame frame{bytes};
    const auto at = [&bytes](int i) { return static_cast<std::uint8_t>(bytes[i]); };
    const int unit = at(6);
    const int function = at(7);
    if (unit != 1) {
        frame.expect = Expect::Exception;
        frame.exception = 0x0B;
    } else if (function != 2 && function != 3 && function != 4) {
        frame.expect = Expect::Exception;
        frame.exception = 0x01;
    } else if (bytes.size() != 12) {
        frame.expect = Expect::Close;
    } else {
        const int address = at(8) << 8 | at(9);
        const int quantity = at(10) << 8 | at(11);
        const int limit = function == 2 ? 2000 : 125;
        if (quantity < 1 || quantity > limit) {
            frame.expect = Expect::Exception;
            frame.exception = 0x03;
        } else if (address + quantity > modbus::MapSize()) {
            frame.expect = Expect::Exception;
            frame.exception = 0x02;
        } else {
            frame.expect = Expect::Values;
            frame.nDataBytes = function == 2 ? (quantity + 7) / 8 : quantity * 2;
        }
    }
    return frame;
}

QString Hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' '));
}

// Reads the answer to one frame and checks it; false when the connection was due to close.
bool CheckAnswer(int fd, const Frame& frame) {
    if (frame.expect == Expect::Close) {
        const QByteArray extra = Receive(fd, 1);
        FUZZ_CHECK(extra.isEmpty(),
                   QStringLiteral("request %1, answer %2").arg(Hex(frame.bytes), Hex(extra)));
        return false;
    }
    const QByteArray header = Receive(fd, 6);
    FUZZ_CHECK(header.size() == 6,
               QStringLiteral("request %1 closed with %2").arg(Hex(frame.bytes), Hex(header)));
    const int length =
        static_cast<std::uint8_t>(header[4]) << 8 | static_cast<std::uint8_t>(header[5]);
    const QByteArray rest = Receive(fd, length);
    const QByteArray reply = header + rest;
    const QString detail =
        QStringLiteral("request %1, answer %2").arg(Hex(frame.bytes), Hex(reply));
    FUZZ_CHECK(rest.size() == length && length >= 3, detail);
    // The transaction is echoed, the protocol is 0, the unit is the request's.
    FUZZ_CHECK(reply.left(2) == frame.bytes.left(2) && reply[2] == 0 && reply[3] == 0, detail);
    FUZZ_CHECK(reply[6] == frame.bytes[6], detail);
    const auto function = static_cast<std::uint8_t>(frame.bytes[7]);
    const auto answered = static_cast<std::uint8_t>(reply[7]);
    if (frame.expect == Expect::Exception) {
        FUZZ_CHECK(length == 3 && answered == (function | 0x80) &&
                       static_cast<std::uint8_t>(reply[8]) == frame.exception,
                   detail);
    } else {
        FUZZ_CHECK(answered == function &&
                       static_cast<std::uint8_t>(reply[8]) == frame.nDataBytes &&
                       length == 3 + frame.nDataBytes,
                   detail);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool oneConnection = data[0] & 1;
    const QByteArray stream = fuzz::Bytes(data + 1, size - 1);
    // The frames as the server cuts them; the last one may be a header that does not parse
    // (judged Close) or a partial frame (sent, nothing owed).
    std::vector<Frame> frames;
    QByteArray partial;
    qsizetype at = 0;
    while (at < stream.size() && int(frames.size()) < kMaxFrames) {
        const QByteArray rest = stream.mid(at);
        if (rest.size() < 7) {
            partial = rest;
            break;
        }
        const auto byte = [&rest](int i) { return static_cast<std::uint8_t>(rest[i]); };
        const int protocol = byte(2) << 8 | byte(3);
        const int length = byte(4) << 8 | byte(5);
        if (protocol != 0 || length < 2 || length > 254) {
            frames.push_back(Frame{rest.left(300), Expect::Close});
            break;
        }
        if (rest.size() < 6 + length) {
            partial = rest;
            break;
        }
        frames.push_back(Judge(rest.left(6 + length)));
        if (frames.back().expect == Expect::Close) {
            break;
        }
        at += 6 + length;
    }

    if (oneConnection) {
        const int fd = Connect();
        QByteArray all;
        for (const Frame& frame : frames) {
            all += frame.bytes;
        }
        Send(fd, all + partial);
        for (const Frame& frame : frames) {
            if (!CheckAnswer(fd, frame)) {
                break;
            }
        }
        ::close(fd);
        return 0;
    }
    for (const Frame& frame : frames) {
        const int fd = Connect();
        Send(fd, frame.bytes);
        CheckAnswer(fd, frame);
        ::close(fd);
    }
    if (!partial.isEmpty()) {
        const int fd = Connect();
        Send(fd, partial);
        ::close(fd);
    }
    return 0;
}
