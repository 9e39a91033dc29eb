#include "modbus/ModbusServer.h"

#include "platform/OperatorMessages.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDateTime>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace modbus {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHeaderLength = 7;
// Unit identifier and PDU: at most 1 + 253 bytes.
constexpr int kMaxLengthField = 254;
constexpr int kMaxFrame = 6 + kMaxLengthField;
// A read request: unit, function, address, quantity.
constexpr int kReadLengthField = 6;
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxReadBits = 2000;
constexpr auto kLogPeriod = std::chrono::seconds(10);
constexpr int kAcceptsPerRound = 64;
// One answer per connection in this time at most: ample for any SCADA's polling, and a client
// asking without pause then costs the machine a few per cent instead of the cores the poll
// threads and the simulator of a line need.
constexpr int kAnswerIntervalMs = 20;
constexpr int kServerNice = 10;

QString ErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString PeerText(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
    } else if (peer.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text,
                  sizeof text);
    }
    return QString::fromLatin1(text);
}

qint64 ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// One line in the diagnostic log per kind of trouble and period, with how many of the kind
// came since the last line: a flood of connections must not flood the log.
class LimitedLog {
public:
    void Say(const QString& text) {
        const auto now = Clock::now();
        if (m_bSaid && now - m_last < kLogPeriod) {
            ++m_nHeld;
            return;
        }
        platform::LogDiagnostic(
            m_nHeld > 0 ? QStringLiteral("%1 (и еще %2 таких случаев)").arg(text).arg(m_nHeld)
                        : text);
        m_bSaid = true;
        m_last = now;
        m_nHeld = 0;
    }

private:
    bool m_bSaid = false;
    Clock::time_point m_last;
    int m_nHeld = 0;
};

struct Client {
    int fd = -1;
    QString strPeer;
    std::array<std::uint8_t, kMaxFrame> buffer{};
    int nBuffered = 0;
    // The last request answered, or the connection's start before any.
    Clock::time_point lastRequest;
    bool bAsked = false;
    Clock::time_point partialSince;
    // The client's next frame is answered no sooner.
    Clock::time_point nextAnswer;
};

}  // namespace

class CModbusServer::Loop {
public:
    Loop(const ServerConfig& config, const StationSnapshot& snapshot, int listenFd, int wakeFd)
        : m_config(config), m_snapshot(snapshot), m_nListenFd(listenFd), m_nWakeFd(wakeFd) {
        const int size = MapSize();
        m_registers.resize(static_cast<size_t>(size));
        m_pValues = std::make_unique<StationValues>();
        // Only the reply side of the context is used; the socket is each client's in turn.
        m_pContext = modbus_new_tcp("127.0.0.1", config.nPort);
        // Replies to a quantity out of range would otherwise wait the response timeout and
        // flush the client's next requests.
        modbus_set_response_timeout(m_pContext, 0, 1);
        m_pMapping = modbus_mapping_new_start_address(0, 0, 0, static_cast<unsigned>(size), 0,
                                                      static_cast<unsigned>(size), 0,
                                                      static_cast<unsigned>(size));
        m_started = Clock::now();
    }

    ~Loop() {
        for (Client& client : m_clients) {
            ::close(client.fd);
        }
        if (m_pMapping) {
            modbus_mapping_free(m_pMapping);
        }
        if (m_pContext) {
            modbus_set_socket(m_pContext, -1);
            modbus_free(m_pContext);
        }
    }

    bool Ready() const { return m_pContext && m_pMapping; }

    void Run() {
        // Polling comes first: the server takes what CPU the poll threads leave.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kServerNice);
        std::vector<pollfd> fds;
        std::vector<size_t> polled;
        for (;;) {
            AnswerWaitingFrames();
            const auto now = Clock::now();
            fds.clear();
            polled.clear();
            fds.push_back({m_nWakeFd, POLLIN, 0});
            fds.push_back({m_nListenFd, POLLIN, 0});
            for (size_t i = 0; i < m_clients.size(); ++i) {
                // A client answered a moment ago waits its turn with its bytes in the kernel.
                if (m_clients[i].nextAnswer <= now) {
                    fds.push_back({m_clients[i].fd, POLLIN, 0});
                    polled.push_back(i);
                }
            }
            const int ready = ::poll(fds.data(), fds.size(), NextTimeoutMs(now));
            if (ready < 0 && errno != EINTR) {
                platform::LogDiagnostic(
                    QStringLiteral("Сервер Modbus: ошибка poll: %1").arg(ErrorText(errno)));
                return;
            }
            if (fds[0].revents != 0) {
                return;
            }
            // Clients first: those accepted now are not in fds yet.
            std::vector<int> gone;
            for (size_t k = 0; k < polled.size(); ++k) {
                if (fds[k + 2].revents != 0 && !Serve(m_clients[polled[k]])) {
                    gone.push_back(fds[k + 2].fd);
                }
            }
            CloseAll(gone);
            if (fds[1].revents & POLLIN) {
                Accept();
            }
            Expire();
            m_nCpuNs.store(ThreadCpuNs());
        }
    }

    ServerCounters Counters() const {
        ServerCounters counters;
        counters.nReads = m_nReads.load();
        counters.nExceptions = m_nExceptions.load();
        counters.nRefused = m_nRefused.load();
        counters.nDropped = m_nDropped.load();
        counters.nEvicted = m_nEvicted.load();
        counters.nOpen = m_nOpen.load();
        counters.nCpuNs = m_nCpuNs.load();
        return counters;
    }

private:
    int NextTimeoutMs(Clock::time_point now) const {
        if (m_clients.empty()) {
            return -1;
        }
        auto next = now + std::chrono::milliseconds(kIdleTimeoutMs);
        for (const Client& client : m_clients) {
            next = std::min(next, client.nextAnswer > now ? client.nextAnswer : Deadline(client));
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
        return static_cast<int>(std::clamp<qint64>(wait.count() + 1, 0, kIdleTimeoutMs));
    }

    static Clock::time_point Deadline(const Client& client) {
        return client.nBuffered > 0
                   ? client.partialSince + std::chrono::milliseconds(kFrameTimeoutMs)
                   : client.lastRequest + std::chrono::milliseconds(kIdleTimeoutMs);
    }

    // Frames that came with an earlier one and waited for their turn.
    void AnswerWaitingFrames() {
        const auto now = Clock::now();
        std::vector<int> gone;
        for (Client& client : m_clients) {
            if (client.nBuffered >= kHeaderLength && client.nextAnswer <= now &&
                !AnswerFrames(client)) {
                gone.push_back(client.fd);
            }
        }
        CloseAll(gone);
    }

    void Accept() {
        for (int i = 0; i < kAcceptsPerRound; ++i) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(m_nListenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                    errno != ECONNABORTED) {
                    m_acceptLog.Say(QStringLiteral("Сервер Modbus: подключение не принято: %1")
                                        .arg(ErrorText(errno)));
                }
                return;
            }
            const bool allowed =
                std::any_of(m_config.allow.begin(), m_config.allow.end(),
                            [&peer](const ClientNetwork& network) {
                                return network.Contains(reinterpret_cast<const sockaddr*>(&peer));
                            });
            if (!allowed) {
                ::close(fd);
                m_refusedLog.Say(QStringLiteral("Сервер Modbus: подключение с адреса %1 отклонено "
                                                "(адреса нет в allow)")
                                     .arg(PeerText(peer)));
                ++m_nRefused;
                continue;
            }
            const auto now = Clock::now();
            if (static_cast<int>(m_clients.size()) >= m_config.nMaxConnections) {
                MakeRoom(PeerText(peer), now);
            }
            Client client;
            client.fd = fd;
            client.strPeer = PeerText(peer);
            client.lastRequest = now;
            m_clients.push_back(client);
            m_nOpen.store(static_cast<int>(m_clients.size()));
        }
    }

    // All places are taken: the connection idle longest goes, one that never asked anything
    // before any that did. Refusing the newcomer instead let a few forgotten or idle
    // connections lock every real client out until they timed out, again and again.
    void MakeRoom(const QString& newcomer, Clock::time_point now) {
        const auto idleSince = [](const Client& client) {
            return client.nBuffered > 0 ? std::max(client.lastRequest, client.partialSince)
                                        : client.lastRequest;
        };
        const auto longestIdle = std::min_element(m_clients.begin(), m_clients.end(),
                                                  [&idleSince](const Client& a, const Client& b) {
                                                      if (a.bAsked != b.bAsked) {
                                                          return !a.bAsked;
                                                      }
                                                      return idleSince(a) < idleSince(b);
                                                  });
        const qint64 idleMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - idleSince(*longestIdle))
                .count();
        m_fullLog.Say(QStringLiteral("Сервер Modbus: открыто наибольшее число подключений (%1): "
                                     "подключение с адреса %2 (%3, простой %4 с) закрыто, чтобы "
                                     "принять подключение с адреса %5")
                          .arg(m_config.nMaxConnections)
                          .arg(longestIdle->strPeer, longestIdle->bAsked
                                                         ? QStringLiteral("запросов давно не было")
                                                         : QStringLiteral("без запросов"))
                          .arg(double(idleMs) / 1000.0, 0, 'f', 1)
                          .arg(newcomer));
        ++m_nEvicted;
        CloseAll({longestIdle->fd});
    }

    // Reads what the client sent and answers its first whole frame; false when the connection
    // ends (closed by the client, or by the server for a frame that does not parse).
    bool Serve(Client& client) {
        while (client.nBuffered < kMaxFrame) {
            const ssize_t received =
                ::recv(client.fd, client.buffer.data() + client.nBuffered,
                       client.buffer.size() - static_cast<size_t>(client.nBuffered), 0);
            if (received == 0) {
                return false;
            }
            if (received < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    return false;
                }
                break;
            }
            if (client.nBuffered == 0) {
                client.partialSince = Clock::now();
            }
            client.nBuffered += static_cast<int>(received);
        }
        return AnswerFrames(client);
    }

    // Answers the first whole frame when the client's turn has come.
    bool AnswerFrames(Client& client) {
        std::uint8_t* data = client.buffer.data();
        while (client.nBuffered >= kHeaderLength) {
            const int protocol = data[2] << 8 | data[3];
            const int length = data[4] << 8 | data[5];
            if (protocol != 0 || length < 2 || length > kMaxLengthField) {
                return Unparsed(client, QStringLiteral("заголовок MBAP не разобран (протокол %1, "
                                                       "длина %2)")
                                            .arg(protocol)
                                            .arg(length));
            }
            const int size = 6 + length;
            const auto now = Clock::now();
            if (client.nBuffered < size || now < client.nextAnswer) {
                return true;
            }
            if (!Answer(client, data, size)) {
                return false;
            }
            client.nBuffered -= size;
            std::memmove(data, data + size, static_cast<size_t>(client.nBuffered));
            client.lastRequest = now;
            client.bAsked = true;
            client.partialSince = now;
            client.nextAnswer = now + std::chrono::milliseconds(kAnswerIntervalMs);
        }
        return true;
    }

    bool Unparsed(const Client& client, const QString& why) {
        ++m_nDropped;
        m_frameLog.Say(QStringLiteral("Сервер Modbus: подключение с адреса %1 закрыто: %2")
                           .arg(client.strPeer, why));
        return false;
    }

    bool Answer(const Client& client, const std::uint8_t* frame, int size) {
        modbus_set_socket(m_pContext, client.fd);
        const int unit = frame[6];
        const int function = frame[7];
        if (unit != m_config.nUnitId) {
            return Exception(client, frame, MODBUS_EXCEPTION_GATEWAY_TARGET);
        }
        if (function != MODBUS_FC_READ_DISCRETE_INPUTS &&
            function != MODBUS_FC_READ_HOLDING_REGISTERS &&
            function != MODBUS_FC_READ_INPUT_REGISTERS) {
            return Exception(client, frame, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
        }
        if (size != 6 + kReadLengthField) {
            return Unparsed(client, QStringLiteral("запрос чтения длиной %1 байт").arg(size));
        }
        const int quantity = frame[10] << 8 | frame[11];
        const int limit =
            function == MODBUS_FC_READ_DISCRETE_INPUTS ? kMaxReadBits : kMaxReadRegisters;
        if (quantity < 1 || quantity > limit) {
            return Exception(client, frame, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        }
        const int address = frame[8] << 8 | frame[9];
        const bool inside = address + quantity <= MapSize();
        Refresh();
        if (modbus_reply(m_pContext, frame, size, m_pMapping) < 0) {
            ++m_nDropped;
            return false;
        }
        ++(inside ? m_nReads : m_nExceptions);
        return true;
    }

    // Built here rather than by modbus_reply_exception, which adds 0x80 to the function in a
    // byte: a request with function 0x83 got "03 01", a normal reply's function. Codes 128 -
    // 255 are no request's, kept as they came, so the reply still reads as an exception.
    bool Exception(const Client& client, const std::uint8_t* frame, std::uint8_t code) {
        const std::array<std::uint8_t, 9> reply{
            frame[0], frame[1], 0, 0, 0, 3, frame[6], std::uint8_t(frame[7] | 0x80), code};
        if (::send(client.fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(reply.size())) {
            ++m_nDropped;
            return false;
        }
        ++m_nExceptions;
        return true;
    }

    // The mapping from the snapshot, when it changed or the heartbeat's second passed.
    void Refresh() {
        const auto heartbeat = static_cast<quint32>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_started).count());
        const bool changed = m_snapshot.CopyIfChanged(m_nVersion, *m_pValues);
        if (!changed && m_bFilled && heartbeat == m_nHeartbeat) {
            return;
        }
        m_nHeartbeat = heartbeat;
        m_bFilled = true;
        Fill(Reading{*m_pValues, QDateTime::currentMSecsSinceEpoch(), heartbeat}, m_registers);
        const size_t bytes = m_registers.size() * sizeof(quint16);
        std::memcpy(m_pMapping->tab_input_registers, m_registers.data(), bytes);
        std::memcpy(m_pMapping->tab_registers, m_registers.data(), bytes);
        for (size_t i = 0; i < m_registers.size(); ++i) {
            m_pMapping->tab_input_bits[i] = m_registers[i] != 0 ? 1 : 0;
        }
    }

    void Expire() {
        const auto now = Clock::now();
        std::vector<int> gone;
        for (const Client& client : m_clients) {
            if (now >= Deadline(client)) {
                gone.push_back(client.fd);
            }
        }
        m_nDropped += static_cast<qint64>(gone.size());
        CloseAll(gone);
    }

    void CloseAll(const std::vector<int>& fds) {
        if (fds.empty()) {
            return;
        }
        std::erase_if(m_clients, [&fds](const Client& client) {
            return std::find(fds.begin(), fds.end(), client.fd) != fds.end();
        });
        m_nOpen.store(static_cast<int>(m_clients.size()));
        for (int fd : fds) {
            ::close(fd);
        }
    }

    const ServerConfig& m_config;
    const StationSnapshot& m_snapshot;
    int m_nListenFd;
    int m_nWakeFd;
    modbus_t* m_pContext = nullptr;
    modbus_mapping_t* m_pMapping = nullptr;
    std::vector<Client> m_clients;
    std::vector<quint16> m_registers;
    std::unique_ptr<StationValues> m_pValues;
    quint64 m_nVersion = 0;
    quint32 m_nHeartbeat = 0;
    bool m_bFilled = false;
    Clock::time_point m_started;
    LimitedLog m_refusedLog;
    LimitedLog m_fullLog;
    LimitedLog m_frameLog;
    LimitedLog m_acceptLog;
    std::atomic<qint64> m_nReads{0};
    std::atomic<qint64> m_nExceptions{0};
    std::atomic<qint64> m_nRefused{0};
    std::atomic<qint64> m_nDropped{0};
    std::atomic<qint64> m_nEvicted{0};
    std::atomic<int> m_nOpen{0};
    std::atomic<qint64> m_nCpuNs{0};
};

CModbusServer::CModbusServer(ServerConfig config, const StationSnapshot& snapshot)
    : m_config(std::move(config)), m_snapshot(snapshot) {}

CModbusServer::~CModbusServer() {
    Stop();
}

std::optional<QString> CModbusServer::Start() {
    const auto failed = [this](const QString& why) -> std::optional<QString> {
        if (m_nListenFd >= 0) {
            ::close(m_nListenFd);
            m_nListenFd = -1;
        }
        return QStringLiteral("Сервер Modbus %1 не запущен: %2").arg(m_config.Address(), why);
    };
    sockaddr_storage address{};
    socklen_t length = 0;
    const QByteArray host = m_config.strListen.toLatin1();
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (inet_pton(AF_INET, host.constData(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<std::uint16_t>(m_config.nPort));
        length = sizeof v4;
    } else if (inet_pton(AF_INET6, host.constData(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(m_config.nPort));
        length = sizeof v6;
    } else {
        return failed(QStringLiteral("\"%1\" не IP-адрес").arg(m_config.strListen));
    }
    m_nListenFd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_nListenFd < 0) {
        return failed(ErrorText(errno));
    }
    const int on = 1;
    // A restart binds again at once over connections of the last run still closing; a port
    // another program listens on stays refused.
    ::setsockopt(m_nListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.ss_family == AF_INET6) {
        // "::" takes IPv4 clients as well.
        const int off = 0;
        ::setsockopt(m_nListenFd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(m_nListenFd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        const int error = errno;
        if (error == EADDRINUSE) {
            return failed(
                QStringLiteral("порт %1 уже занят другой программой").arg(m_config.nPort));
        }
        if (error == EADDRNOTAVAIL) {
            return failed(
                QStringLiteral("адреса %1 нет на этой машине (listen)").arg(m_config.strListen));
        }
        if (error == EACCES) {
            return failed(QStringLiteral("порт %1 требует прав администратора; возьмите порт "
                                         "выше 1023")
                              .arg(m_config.nPort));
        }
        return failed(ErrorText(error));
    }
    if (::listen(m_nListenFd, SOMAXCONN) != 0) {
        return failed(ErrorText(errno));
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(m_nListenFd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    m_nBoundPort =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                          : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    m_nWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_nWakeFd < 0) {
        return failed(ErrorText(errno));
    }
    m_pLoop = std::make_unique<Loop>(m_config, m_snapshot, m_nListenFd, m_nWakeFd);
    if (!m_pLoop->Ready()) {
        m_pLoop.reset();
        ::close(m_nWakeFd);
        m_nWakeFd = -1;
        return failed(QStringLiteral("libmodbus не создал контекст"));
    }
    try {
        m_thread = std::thread([this] { m_pLoop->Run(); });
    } catch (const std::system_error& error) {
        m_pLoop.reset();
        ::close(m_nWakeFd);
        m_nWakeFd = -1;
        return failed(QString::fromLocal8Bit(error.what()));
    }
    return std::nullopt;
}

void CModbusServer::Stop() {
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        static_cast<void>(::write(m_nWakeFd, &one, sizeof one));
        m_thread.join();
    }
    m_pLoop.reset();
    for (int* fd : {&m_nWakeFd, &m_nListenFd}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

ServerCounters CModbusServer::Counters() const {
    return m_pLoop ? m_pLoop->Counters() : ServerCounters();
}

}  // namespace modbus
