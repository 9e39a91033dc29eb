/*
 * Sends queued messages to an MQTT broker from one worker thread, so callers of Publish wait for a
 * mutex but not for the network. The worker sets up the client, then repeats a network step, the
 * announcing of changes and the draining of the queue until it is told to stop. The library's
 * callbacks run inside those calls on the same thread and only record state; the loop acts on it
 * afterwards. One mutex guards the queue, the flags and the counters, and is released around
 * library calls, because the callbacks lock it themselves.
 */
#include "mqtt/BrokerPublisher.h"

#include "platform/OperatorMessages.h"

#include <mosquitto.h>
#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mqtt {
namespace {

using namespace std::chrono_literals;

// Longest sleep between passes while no socket is open. With a reconnect delay of 10 s the worker
// still wakes about every 250 ms, so reports that fall due are not held back until the next
// attempt.
constexpr auto kTick = 250ms;
// How long one run of the library's loop waits on the socket: also how long a message handed
// in may wait before it is passed on.
constexpr int kLoopTimeoutMs = 50;
// At the end, how long the last messages and the "offline" status may take to go out, and
// how long the broker may take to see the disconnect through.
constexpr auto kFinalFlush = 1500ms;
constexpr auto kDisconnectWait = 1000ms;

// The library's initialisation is global and not thread-safe, so it runs once per process however
// many publishers start at the same time.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// errno carries meaning only with MOSQ_ERR_ERRNO, so callers must save it straight after the
// failing call, before anything else can overwrite it. A saved value of 0 falls through to the
// library's own text with its code.
QString ErrorText(int code, int savedErrno = 0) {
    switch (code) {
        case MOSQ_ERR_ERRNO:
            switch (savedErrno) {
                case 0:
                    break;
                case ECONNREFUSED:
                    return QStringLiteral(
                        "соединение отвергнуто: брокер не запущен или порт не тот");
                case ETIMEDOUT:
                    return QStringLiteral("истекло время ожидания соединения");
                case EHOSTUNREACH:
                case ENETUNREACH:
                    return QStringLiteral("узел недоступен");
                case ECONNRESET:
                    return QStringLiteral("соединение сброшено");
                default:
                    return QString::fromLocal8Bit(std::strerror(savedErrno));
            }
            break;
        case MOSQ_ERR_KEEPALIVE:
            return QStringLiteral("брокер не ответил вовремя");
        case MOSQ_ERR_CONN_LOST:
            return QStringLiteral("соединение разорвано");
        case MOSQ_ERR_EAI:
        case MOSQ_ERR_LOOKUP:
            return QStringLiteral("адрес брокера не найден");
        case MOSQ_ERR_TLS:
        case MOSQ_ERR_TLS_HANDSHAKE:
            return QStringLiteral("ошибка TLS");
        case MOSQ_ERR_PROTOCOL:
        case MOSQ_ERR_MALFORMED_PACKET:
            return QStringLiteral("ошибка протокола MQTT");
        default:
            break;
    }
    return QStringLiteral("%1 (код %2)").arg(QString::fromUtf8(mosquitto_strerror(code))).arg(code);
}

// An encrypted client key would make OpenSSL ask for its pass phrase on the terminal; the key
// is kept owner-only instead, so no pass phrase is given and such a key fails to load.
int NoPassPhrase(char*, int, int, void*) {
    return 0;
}

// Goes to the log and to the operator. Call it without holding the publisher's mutex, or Publish
// and Counters would wait for as long as the notice takes.
void Tell(const QString& text) {
    platform::LogDiagnostic(text);
    platform::PostOperatorNotice(text, platform::MessageIcon::Warning);
}

}  // namespace

// The queue limit is read from m_config, not from the moved-from parameter, so m_config has to
// stay declared before m_queue in the class: members are initialised in order of declaration.
CBrokerPublisher::CBrokerPublisher(BrokerConfig config)
    : m_config(std::move(config)), m_queue(m_config.nQueueLimit) {}

// Destroying a std::thread that is still joinable ends the program, so the worker is joined here
// if the owner has not called Stop.
CBrokerPublisher::~CBrokerPublisher() {
    Stop();
}

// Does nothing while a thread is attached. That includes a worker that ended early because set-up
// failed: it stays joinable until Stop joins it.
void CBrokerPublisher::Start() {
    if (m_thread.joinable()) {
        return;
    }
    {
        // The patience for the "no connection" report counts from here, so a broker that is down
        // from the beginning is reported too.
        std::lock_guard lock(m_mutex);
        m_notConnectedSince = Clock::now();
    }
    m_thread = std::thread([this] { Run(); });
}

// Only queues the message; a later Drain on the worker hands it to the library. Callable from
// other threads, connected or not.
void CBrokerPublisher::Publish(OutgoingMessage message) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.Push(std::move(message));
    }
    m_wake.notify_one();
}

// Blocks until the worker has finished Shutdown: up to about 2.5 s for the final flush and the
// disconnect, plus any library call still running. A second call finds nothing to join and
// returns.
void CBrokerPublisher::Stop() {
    {
        // Set under the mutex so that the worker cannot test the flag, miss the change and then go
        // to sleep past the notification.
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// Copies everything under one lock, so the numbers belong to the same moment. nDropped adds
// messages the library rejected to those the queue discarded.
PublisherCounters CBrokerPublisher::Counters() const {
    std::lock_guard lock(m_mutex);
    PublisherCounters counters;
    counters.nQueued = m_queue.Size();
    counters.nInFlight = m_nInFlight;
    counters.nAcknowledged = m_nAcknowledged;
    counters.nDropped = m_queue.Dropped() + m_nRejected;
    counters.nReplaced = m_queue.Replaced();
    counters.nConnections = m_nConnections;
    counters.bConnected = m_bConnected;
    return counters;
}

// Runs on the worker before the first connection, since the will, the credentials and TLS must be
// in place by then. Each step is skipped once one has failed, so the first error is the one kept.
// On failure m_pClient may still exist, and Run destroys it.
bool CBrokerPublisher::SetUpClient() {
    InitLibrary();
    const QByteArray clientId = m_config.strClientId.toUtf8();
    // "true" asks for a clean session, so the broker keeps nothing for this client between
    // connections. "this" comes back to the callbacks as their self argument.
    m_pClient = mosquitto_new(clientId.constData(), true, this);
    if (!m_pClient) {
        std::lock_guard lock(m_mutex);
        m_strLastError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    mosquitto_int_option(m_pClient, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_pClient, &CBrokerPublisher::OnConnect);
    mosquitto_disconnect_callback_set(m_pClient, &CBrokerPublisher::OnDisconnect);
    mosquitto_publish_callback_set(m_pClient, &CBrokerPublisher::OnPublish);
    mosquitto_log_callback_set(m_pClient, &CBrokerPublisher::OnLog);
    // The same limit as in CanSend: what the library cannot send yet stays in m_queue, where it is
    // counted and limited, instead of piling up inside the library.
    mosquitto_max_inflight_messages_set(m_pClient, kMaxInFlight);

    int code = MOSQ_ERR_SUCCESS;
    if (!m_config.strUsername.isEmpty()) {
        const QByteArray user = m_config.strUsername.toUtf8();
        // A null password means none is sent, which differs from sending an empty one.
        code = mosquitto_username_pw_set(
            m_pClient, user.constData(),
            m_config.bHasPassword ? m_config.password.constData() : nullptr);
        // libmosquitto keeps its own copy; this one is not needed any more.
        m_config.password.fill('\0');
        m_config.password.clear();
    }
    const OutgoingMessage will =
        StationStatusMessage(m_config.strTopicPrefix, m_config.strClientId, false);
    if (code == MOSQ_ERR_SUCCESS) {
        // The broker publishes this retained "offline" status itself if the connection ends
        // without a proper disconnect, for example when the process dies.
        code = mosquitto_will_set(m_pClient, will.topic.constData(),
                                  static_cast<int>(will.payload.size()), will.payload.constData(),
                                  kQos, true);
    }
    const TlsSettings& tls = m_config.tls;
    if (code == MOSQ_ERR_SUCCESS && tls.bEnabled) {
        const QByteArray caFile = QFile::encodeName(tls.strCaFile);
        // Without a file of its own the system's trusted authorities verify the broker.
        const QByteArray caPath = QFile::encodeName(
            tls.strCaPath.isEmpty() && tls.strCaFile.isEmpty() ? QStringLiteral("/etc/ssl/certs")
                                                               : tls.strCaPath);
        const QByteArray certFile = QFile::encodeName(tls.strCertFile);
        const QByteArray keyFile = QFile::encodeName(tls.strKeyFile);
        // The library takes a null pointer as "not given", while an empty string would be used as
        // a path.
        auto orNull = [](const QByteArray& text) {
            return text.isEmpty() ? nullptr : text.constData();
        };
        code = mosquitto_tls_set(m_pClient, orNull(caFile), orNull(caPath), orNull(certFile),
                                 orNull(keyFile), &NoPassPhrase);
        if (code == MOSQ_ERR_SUCCESS) {
            // 1: SSL_VERIFY_PEER. The broker's host name is checked against its certificate
            // as well (mosquitto_tls_insecure_set stays false).
            code = mosquitto_tls_opts_set(m_pClient, 1, nullptr, nullptr);
        }
    }
    if (code != MOSQ_ERR_SUCCESS) {
        std::lock_guard lock(m_mutex);
        m_strLastError = ErrorText(code, errno);
        return false;
    }
    return true;
}

// Body of the worker thread, the only one that uses m_pClient. The lock is held at the top of each
// pass and when Shutdown is entered, and released for NetworkStep, which locks for itself.
void CBrokerPublisher::Run() {
    if (!SetUpClient()) {
        QString error;
        {
            std::lock_guard lock(m_mutex);
            error = m_strLastError;
        }
        Tell(QStringLiteral("Публикация в MQTT не начата: брокер %1, %2")
                 .arg(m_config.Address(), error));
        if (m_pClient) {
            mosquitto_destroy(m_pClient);
            m_pClient = nullptr;
        }
        return;
    }
    platform::LogDiagnostic(
        QStringLiteral("MQTT: публикация на брокер %1 как %2, префикс тем %3")
            .arg(m_config.Address(), m_config.strClientId, m_config.strTopicPrefix));
    m_nextAttempt = Clock::now();
    std::unique_lock lock(m_mutex);
    while (!m_bStop) {
        lock.unlock();
        // With a socket open, this call sets the pace by waiting on it for up to kLoopTimeoutMs.
        // Without one it returns at once, hence the timed wait below.
        const bool open = NetworkStep();
        lock.lock();
        // Before Drain, so that a new connection's "online" status is already set aside when the
        // first queued message could go.
        Announce(lock);
        Drain(lock);
        if (!open && !m_bStop) {
            // Nothing to do on the network until the next attempt.
            m_wake.wait_until(lock, std::min(m_nextAttempt, Clock::now() + kTick),
                              [this] { return m_bStop; });
        }
    }
    Shutdown(lock);
}

// Opens a socket if none is in use and the delay has passed, then runs the library's loop once.
// Returns whether the socket is still open. Call it without the lock.
bool CBrokerPublisher::NetworkStep() {
    if (!m_bSocketInUse) {
        if (Clock::now() < m_nextAttempt) {
            return false;
        }
        {
            // Clears the text of the previous attempt, so that an old TLS message is not attached
            // to a new failure.
            std::lock_guard lock(m_mutex);
            m_strLibraryError.clear();
        }
        int code = MOSQ_ERR_SUCCESS;
        if (!m_bConnectCalled) {
            // Resolves the host name and may wait for it: only ever on this thread.
            const QByteArray host = m_config.strHost.toUtf8();
            code = mosquitto_connect_async(m_pClient, host.constData(), m_config.nPort,
                                           m_config.nKeepAliveSeconds);
            // After MOSQ_ERR_INVAL the library has not accepted the host and port, so the next
            // attempt must pass them again. After other results a reconnect uses the ones it has
            // stored.
            m_bConnectCalled = code != MOSQ_ERR_INVAL;
        } else {
            code = mosquitto_reconnect_async(m_pClient);
        }
        const int savedErrno = errno;
        if (code != MOSQ_ERR_SUCCESS) {
            ScheduleReconnect(ErrorText(code, savedErrno));
            return false;
        }
        // A socket is not yet an MQTT connection: m_bConnected follows only when OnConnect sees
        // the broker accept.
        m_bSocketInUse = true;
    }
    const int code = mosquitto_loop(m_pClient, kLoopTimeoutMs, 1);
    const int savedErrno = errno;
    // The loop can report success although the socket was closed during it, so both are checked.
    if (code == MOSQ_ERR_SUCCESS && mosquitto_socket(m_pClient) != -1) {
        return true;
    }
    // The library has closed the socket, or leaves it to the next attempt to close.
    m_bSocketInUse = false;
    ScheduleReconnect(code == MOSQ_ERR_SUCCESS ? ErrorText(MOSQ_ERR_CONN_LOST)
                                               : ErrorText(code, savedErrno));
    return false;
}

// Waits the current delay, then doubles it for the next time up to the configured limit. With a
// limit of 10, the delays after a lost connection are 1, 2, 4, 8, 10, 10 seconds. A limit below 1
// counts as 1, so the delay cannot drop to zero.
void CBrokerPublisher::ScheduleReconnect(const QString& reason) {
    std::lock_guard lock(m_mutex);
    // Covers a loss that OnDisconnect did not report. If it did, the flag is already false and the
    // start of the outage stays as recorded.
    if (m_bConnected) {
        m_bConnected = false;
        m_notConnectedSince = Clock::now();
        m_bLostLogged = false;
    }
    m_strLastError = WithLibraryError(reason);
    m_nextAttempt = Clock::now() + std::chrono::seconds(m_nDelaySeconds);
    m_nDelaySeconds =
        std::min(m_nDelaySeconds * 2, std::max(m_config.nReconnectDelayMaxSeconds, 1));
}

// Turns state recorded by the callbacks into log lines and notices. Enters and returns with the
// lock held, but releases it while writing, so the texts are collected first.
void CBrokerPublisher::Announce(std::unique_lock<std::mutex>& lock) {
    QStringList diagnostics;
    if (m_nConnections != m_nAnnouncedConnections) {
        m_nAnnouncedConnections = m_nConnections;
        // Ahead of everything queued: the dispatch centre learns first that the station is
        // back, and how much it missed.
        m_statusAhead = StationStatusMessage(m_config.strTopicPrefix, m_config.strClientId, true,
                                             QDateTime::currentDateTime(),
                                             {m_queue.Size(), m_queue.Dropped() + m_nRejected});
        diagnostics.append(QStringLiteral("MQTT: подключено к брокеру %1 (подключение %2)")
                               .arg(m_config.Address())
                               .arg(m_nConnections));
    }
    // The reason is up to date here, because ScheduleReconnect stored it in the network step that
    // noticed the loss.
    if (!m_bLostLogged && !m_bConnected) {
        m_bLostLogged = true;
        diagnostics.append(
            QStringLiteral("MQTT: связь с брокером %1 потеряна (%2), переподключение")
                .arg(m_config.Address(), m_strLastError));
    }
    diagnostics += m_rejections;
    m_rejections.clear();
    // Drops are logged once an outage; the count goes out with the next "online".
    if (!m_bDropsLogged && m_queue.Dropped() > m_nDroppedAtConnection) {
        m_bDropsLogged = true;
        diagnostics.append(
            QStringLiteral("MQTT: очередь сообщений заполнена (%1), старые сообщения отбрасываются")
                .arg(m_queue.Limit()));
    }
    // DueReports marks what it returns as told, so its result must be delivered; it will not be
    // offered again.
    const QStringList reports = DueReports(Clock::now());
    if (diagnostics.isEmpty() && reports.isEmpty()) {
        return;
    }
    lock.unlock();
    for (const QString& text : diagnostics) {
        platform::LogDiagnostic(text);
    }
    for (const QString& text : reports) {
        Tell(text);
    }
    lock.lock();
}

bool CBrokerPublisher::CanSend() const {
    return m_bConnected && m_nInFlight < kMaxInFlight;
}

// Hands messages to the library until the in-flight limit or an empty queue is reached, the
// waiting status first. Enters and returns with the lock held, but releases it for each hand-over,
// so state must be read again afterwards.
void CBrokerPublisher::Drain(std::unique_lock<std::mutex>& lock) {
    while (CanSend()) {
        std::optional<OutgoingMessage> message;
        const bool ahead = m_statusAhead.has_value();
        if (ahead) {
            message = std::move(m_statusAhead);
            // Moving out of an optional leaves it engaged; without the reset the emptied status
            // would be sent again.
            m_statusAhead.reset();
        } else {
            message = m_queue.Pop();
        }
        if (!message) {
            return;
        }
        if (m_nInFlight == 0) {
            // Restarts the acknowledgement clock after an idle spell. Otherwise, with a patience
            // of 30 s, a first message after ten quiet minutes would at once look overdue.
            m_lastProgress = Clock::now();
        }
        // Counted before the call, so that a callback running inside it finds the message
        // included; a failure takes it back below.
        ++m_nInFlight;
        // Never call into the library with the lock held: its callbacks take it.
        lock.unlock();
        int mid = 0;
        const int code = mosquitto_publish(m_pClient, &mid, message->topic.constData(),
                                           static_cast<int>(message->payload.size()),
                                           message->payload.constData(), kQos, message->bRetain);
        lock.lock();
        if (code == MOSQ_ERR_SUCCESS) {
            continue;
        }
        --m_nInFlight;
        if (code == MOSQ_ERR_NO_CONN || code == MOSQ_ERR_CONN_LOST || code == MOSQ_ERR_ERRNO) {
            // The connection went while the message was handed over; it waits for the next.
            if (ahead) {
                m_statusAhead = std::move(message);
            } else {
                // Back to the front, so that it keeps its place ahead of messages queued later.
                m_queue.PushFront(std::move(*message));
            }
            return;
        }
        // Other errors concern the message itself and would come back on a retry, so it is given
        // up and the loop moves on.
        ++m_nRejected;
        m_rejections.append(QStringLiteral("MQTT: сообщение на тему %1 не принято: %2")
                                .arg(QString::fromUtf8(message->topic), ErrorText(code)));
    }
}

QString CBrokerPublisher::Waiting() const {
    return QStringLiteral("Опрос продолжается; сообщения ждут в очереди (не более %1).")
        .arg(m_queue.Limit());
}

// Returns the operator notices that are due and sets their flags, so that each is given once until
// a callback clears the flag. Needs the lock.
QStringList CBrokerPublisher::DueReports(Clock::time_point now) {
    QStringList reports;
    const auto patience = std::chrono::seconds(m_config.nKeepAliveSeconds);
    const QString address = m_config.Address();
    // Checked before the general "no connection" case, which a told refusal suppresses: the
    // operator gets the precise reason, not both.
    if (m_nRefusal != 0 && !m_bRefusalTold) {
        m_bRefusalTold = true;
        reports.append(QStringLiteral("Брокер MQTT %1 отказал в подключении: %2. %3")
                           .arg(address, ConnackReason(m_nRefusal), Waiting()));
    }
    if (!m_bConnected && !m_bNoConnectionTold && !m_bRefusalTold &&
        now - m_notConnectedSince >= patience) {
        m_bNoConnectionTold = true;
        const QString reason =
            m_strLastError.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_strLastError);
        reports.append(
            QStringLiteral("Нет связи с брокером MQTT %1%2. %3").arg(address, reason, Waiting()));
    }
    // Measured from the last acknowledgement or the first message after idling, so a slow broker
    // that still makes progress is not reported.
    if (m_bConnected && m_nInFlight > 0 && !m_bNoAckTold && now - m_lastProgress >= patience) {
        m_bNoAckTold = true;
        reports.append(
            QStringLiteral("Брокер MQTT %1 не подтверждает сообщения. %2").arg(address, Waiting()));
    }
    return reports;
}

// Sends what it can within kFinalFlush, then disconnects and frees the client. Enters and returns
// with the lock held.
void CBrokerPublisher::Shutdown(std::unique_lock<std::mutex>& lock) {
    if (m_bConnected) {
        // A proper disconnect makes the broker discard the will, so "offline" has to be published
        // as an ordinary message. The counts are taken before it joins the queue and do not
        // include it.
        m_queue.Push(StationStatusMessage(m_config.strTopicPrefix, m_config.strClientId, false,
                                          QDateTime::currentDateTime(),
                                          {m_queue.Size(), m_queue.Dropped() + m_nRejected}));
        const Clock::time_point deadline = Clock::now() + kFinalFlush;
        // Messages in flight count as unfinished too: leaving on an empty queue alone would cut
        // off those not yet acknowledged.
        while (m_bConnected && (!m_queue.IsEmpty() || m_statusAhead || m_nInFlight > 0) &&
               Clock::now() < deadline) {
            Drain(lock);
            lock.unlock();
            const int code = mosquitto_loop(m_pClient, kLoopTimeoutMs, 1);
            lock.lock();
            if (code != MOSQ_ERR_SUCCESS) {
                break;
            }
        }
    }
    lock.unlock();
    if (m_bSocketInUse) {
        mosquitto_disconnect(m_pClient);
        const Clock::time_point deadline = Clock::now() + kDisconnectWait;
        // The disconnect still has to travel through the loop; the socket closing shows that it is
        // done, and the deadline covers a broker that does not react.
        while (mosquitto_socket(m_pClient) != -1 && Clock::now() < deadline) {
            if (mosquitto_loop(m_pClient, kLoopTimeoutMs, 1) != MOSQ_ERR_SUCCESS) {
                break;
            }
        }
        m_bSocketInUse = false;
    }
    mosquitto_destroy(m_pClient);
    m_pClient = nullptr;
    lock.lock();
    m_bConnected = false;
}

// A non-zero code is a refusal: it is only noted for DueReports, and the delay keeps growing.
// Success resets the delay and the "told" flags, so a later outage is reported afresh.
void CBrokerPublisher::OnConnect(mosquitto*, void* self, int code) {
    auto* publisher = static_cast<CBrokerPublisher*>(self);
    std::lock_guard lock(publisher->m_mutex);
    if (code != 0) {
        publisher->m_nRefusal = code;
        return;
    }
    publisher->m_bConnected = true;
    // Announce compares this with the number it last announced, which is how it notices a new
    // connection.
    ++publisher->m_nConnections;
    publisher->m_nDelaySeconds = 1;
    publisher->m_nRefusal = 0;
    publisher->m_bRefusalTold = false;
    publisher->m_bNoConnectionTold = false;
    publisher->m_bDropsLogged = false;
    // Drops from before this connection are not logged again; only a rise above this mark is.
    publisher->m_nDroppedAtConnection = publisher->m_queue.Dropped();
    publisher->m_strLastError.clear();
    publisher->m_strLibraryError.clear();
    publisher->m_lastProgress = Clock::now();
}

void CBrokerPublisher::OnDisconnect(mosquitto*, void* self, int) {
    auto* publisher = static_cast<CBrokerPublisher*>(self);
    std::lock_guard lock(publisher->m_mutex);
    if (publisher->m_bConnected) {
        publisher->m_bConnected = false;
        publisher->m_notConnectedSince = Clock::now();
        publisher->m_bLostLogged = false;
    }
}

void CBrokerPublisher::OnPublish(mosquitto*, void* self, int) {
    auto* publisher = static_cast<CBrokerPublisher*>(self);
    std::lock_guard lock(publisher->m_mutex);
    // Kept at zero or above, since a negative count would let CanSend exceed the limit.
    publisher->m_nInFlight = std::max(publisher->m_nInFlight - 1, 0);
    ++publisher->m_nAcknowledged;
    publisher->m_lastProgress = Clock::now();
    publisher->m_bNoAckTold = false;
}

// Keeps only the latest error line; other levels are ignored. WithLibraryError adds it to the
// reason for the next reconnect.
void CBrokerPublisher::OnLog(mosquitto*, void* self, int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) == 0 || !text) {
        return;
    }
    auto* publisher = static_cast<CBrokerPublisher*>(self);
    std::lock_guard lock(publisher->m_mutex);
    publisher->m_strLibraryError = QString::fromUtf8(text);
}

// Reads m_strLibraryError without locking, so the caller must hold the mutex, as ScheduleReconnect
// does.
QString CBrokerPublisher::WithLibraryError(const QString& text) const {
    // The library's own log line (a TLS verdict, say) says more than its code.
    return m_strLibraryError.isEmpty() ? text : text + QStringLiteral(": ") + m_strLibraryError;
}

}  // namespace mqtt
