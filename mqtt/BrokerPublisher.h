#pragma once

#include "mqtt/BrokerConfig.h"
#include "mqtt/Messages.h"
#include "mqtt/PublishQueue.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

struct mosquitto;

namespace mqtt {

struct PublisherCounters {
    int nQueued = 0;
    int nInFlight = 0;
    // Messages the broker acknowledged.
    qint64 nAcknowledged = 0;
    // Dropped from the full queue, or refused by the client library.
    qint64 nDropped = 0;
    // Retained messages replaced in the queue by a later one of their topic.
    qint64 nReplaced = 0;
    // Successful connections so far (1 after the first, 2 after a reconnection...).
    int nConnections = 0;
    bool bConnected = false;
};

// Publishes to one broker with libmosquitto, off the threads that hand it messages.
//
// Publish() only puts the message in a bounded queue (PublishQueue) and returns: the poll
// threads and the GUI never wait for the network. The publisher's own thread is the only one
// that calls libmosquitto: it connects without blocking (mosquitto_connect_async, then
// mosquitto_loop for the socket), reconnects after a delay that doubles up to the configured
// maximum whenever the connection fails or is lost, and hands queued messages to the library
// while the broker is connected and fewer than kMaxInFlight of them wait for its
// acknowledgement; the rest wait in the queue. Messages handed over and not yet acknowledged
// when the connection goes are sent again by the library after the reconnection.
//
// libmosquitto's own network thread (mosquitto_loop_start) is not used: the 2.0 library's
// thread never retries a first connection that failed at once (nothing listening, a broker
// certificate refused during the handshake) and ends without a callback on a TLS failure, so
// the station would stay unconnected for good; stopping it while it waits for an unreachable
// host also takes a thread cancellation.
//
// Faults are told once each, through the operator's notices and the diagnostic log: the
// broker refusing the login, no connection for a keep-alive interval, messages that the
// broker does not acknowledge for a keep-alive interval. A fault is told again only after
// publishing worked in between.
class CBrokerPublisher {
public:
    static constexpr int kMaxInFlight = 20;

    explicit CBrokerPublisher(BrokerConfig config);
    ~CBrokerPublisher();
    CBrokerPublisher(const CBrokerPublisher&) = delete;
    CBrokerPublisher& operator=(const CBrokerPublisher&) = delete;

    // Starts the publisher's thread and returns at once.
    void Start();
    // Any thread; never waits for the broker.
    void Publish(OutgoingMessage message);
    // Says "offline" on the status topic when connected, gives the queue a moment to go out
    // and disconnects; returns within a few seconds whatever the broker does (a host name
    // still being looked up is waited for).
    void Stop();

    PublisherCounters Counters() const;

private:
    using Clock = std::chrono::steady_clock;

    static void OnConnect(mosquitto* client, void* self, int code);
    static void OnDisconnect(mosquitto* client, void* self, int code);
    static void OnPublish(mosquitto* client, void* self, int mid);
    static void OnLog(mosquitto* client, void* self, int level, const char* text);

    void Run();
    bool SetUpClient();
    // Starts a connection when one is due, or runs the library's loop once on the open one.
    // True while a connection is open or under way.
    bool NetworkStep();
    // Hands queued messages to the library while it may take them; called with the lock held.
    void Drain(std::unique_lock<std::mutex>& lock);
    // What changed since the last step that the log or the operator must hear of; called with
    // the lock held.
    void Announce(std::unique_lock<std::mutex>& lock);
    QStringList DueReports(Clock::time_point now);
    void Shutdown(std::unique_lock<std::mutex>& lock);
    // The connection failed or was lost: the next attempt after the current delay.
    void ScheduleReconnect(const QString& reason);
    bool CanSend() const;
    QString Waiting() const;
    // The text with the library's last logged error after it; called with the lock held.
    QString WithLibraryError(const QString& text) const;

    BrokerConfig m_config;
    mosquitto* m_pClient = nullptr;
    std::thread m_thread;
    // Touched by the publisher's thread alone.
    bool m_bSocketInUse = false;
    bool m_bConnectCalled = false;
    Clock::time_point m_nextAttempt;
    int m_nDelaySeconds = 1;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    PublishQueue m_queue;
    bool m_bStop = false;
    bool m_bConnected = false;
    int m_nConnections = 0;
    int m_nAnnouncedConnections = 0;
    // The station's "online" after each connection, sent ahead of the queue and never dropped.
    std::optional<OutgoingMessage> m_statusAhead;
    int m_nInFlight = 0;
    qint64 m_nAcknowledged = 0;
    qint64 m_nRejected = 0;
    QStringList m_rejections;
    // Fault state, each with whether it was told.
    int m_nRefusal = 0;
    bool m_bRefusalTold = false;
    Clock::time_point m_notConnectedSince;
    bool m_bNoConnectionTold = false;
    bool m_bLostLogged = true;
    Clock::time_point m_lastProgress;
    bool m_bNoAckTold = false;
    bool m_bDropsLogged = false;
    qint64 m_nDroppedAtConnection = 0;
    QString m_strLastError;
    // The last error libmosquitto logged, since the last connection.
    QString m_strLibraryError;
};

}  // namespace mqtt
