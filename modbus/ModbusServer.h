#pragma once

#include "modbus/ServerConfig.h"
#include "modbus/StationSnapshot.h"

#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace modbus {

struct ServerCounters {
    // Requests answered with values, and with an exception.
    qint64 nReads = 0;
    qint64 nExceptions = 0;
    // Connections refused at accept (a client outside allow).
    qint64 nRefused = 0;
    // Connections closed to make room for a new one when all places were taken.
    qint64 nEvicted = 0;
    // Connections the server dropped: a frame that does not parse, a frame left unfinished,
    // a client silent too long, a reply that could not be sent.
    qint64 nDropped = 0;
    int nOpen = 0;
    // CPU time of the server's thread, in nanoseconds.
    qint64 nCpuNs = 0;
};

// A read-only Modbus TCP server of the station's snapshot, on a thread of its own.
//
// The thread is the only one that touches the sockets: one poll() over the listening socket
// and every client, all of them non-blocking, so a client that never sends, sends half a frame
// or never reads its replies holds up nobody. It runs at a lower priority than polling, and
// answers each connection at most once in 20 ms: clients asking without pause cannot take
// the CPU the poll threads need. Frames are cut out of each client's bytes by
// their MBAP header here; libmodbus builds the replies (modbus_reply on a mapping refreshed
// from the snapshot when it changed or a second passed, modbus_reply_exception). Functions 02,
// 03 and 04 are answered; every other function, writes among them, gets exception 01, a read
// outside the map exception 02 and a quantity out of range exception 03. A header that does
// not parse (a protocol other than 0, a length that no frame has, a read whose length is not
// a read's) closes that connection. When all places are taken, a new connection takes the
// place of the one idle longest (one that never asked first), and the log says so.
class CModbusServer {
public:
    // A partial frame may wait this long for its rest, a connection this long for a request.
    static constexpr int kFrameTimeoutMs = 3000;
    static constexpr int kIdleTimeoutMs = 120000;

    CModbusServer(ServerConfig config, const StationSnapshot& snapshot);
    ~CModbusServer();
    CModbusServer(const CModbusServer&) = delete;
    CModbusServer& operator=(const CModbusServer&) = delete;

    // Binds and listens, then starts the thread; the reason, for the operator, when the
    // address cannot be had (a port in use, an address not on this machine).
    std::optional<QString> Start();
    void Stop();

    const ServerConfig& Config() const { return m_config; }
    // The port listened on (the configured one, or the system's choice for port 0 in tests).
    int Port() const { return m_nBoundPort; }
    ServerCounters Counters() const;

private:
    class Loop;

    ServerConfig m_config;
    const StationSnapshot& m_snapshot;
    int m_nListenFd = -1;
    int m_nWakeFd = -1;
    int m_nBoundPort = 0;
    std::thread m_thread;
    std::unique_ptr<Loop> m_pLoop;
};

}  // namespace modbus
