/*
 * Gives MQTT tests something real to talk to: a mosquitto process of their own, a fake server that
 * stays mute, and a libmosquitto client that records what arrives. The broker is configured from a
 * temporary directory, and its log tells when it is up. The subscriber's callbacks run on the
 * library's network thread and fill a list behind a mutex, which the test thread reads as copies.
 * The fake server works on the test thread, so it answers only while that thread runs its event
 * loop. A failed setup throws std::runtime_error.
 */
#include "tests/mqtt/MqttTestSupport.h"

#include <mosquitto.h>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <memory>
#include <stdexcept>

namespace mqtttest {
namespace {

constexpr int kStartTimeoutMs = 15000;

// Several subscribers may be created in one process, but the library's global setup must run once
// before the first client, so call_once guards it.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

// Port 0 lets the system choose a free port. The listening socket closes on return, which leaves
// the number free for the broker to bind.
int FreeLoopbackPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("no free loopback port");
    }
    return server.serverPort();
}

MosquittoBroker::MosquittoBroker() : MosquittoBroker(Options()) {}

// The port is settled once here and written into the configuration, so a later Stop() and Start()
// come back where the clients expect the broker.
MosquittoBroker::MosquittoBroker(Options options, int port)
    : m_options(std::move(options)), m_nPort(port != 0 ? port : FreeLoopbackPort()) {
    if (!m_dir.isValid()) {
        throw std::runtime_error("no temporary directory for the broker");
    }
    QString config;
    config += QStringLiteral("per_listener_settings false\n");
    config += m_options.bPersistent
                  ? QStringLiteral("persistence true\npersistence_location %1/\n").arg(m_dir.path())
                  : QStringLiteral("persistence false\n");
    // Start() learns that the broker is up from this log, so it has to go to stderr, where the
    // process object can read it.
    config += QStringLiteral("log_dest stderr\n");
    config += QStringLiteral("log_type error\nlog_type warning\nlog_type notice\n");
    config += QStringLiteral("log_type information\n");
    // Run as root (CI), the broker would otherwise switch to its own user and no longer read
    // the files of this directory.
    config += QStringLiteral("user root\n");
    if (m_options.accounts.isEmpty()) {
        config += QStringLiteral("allow_anonymous true\n");
    } else {
        const QString passwords = m_dir.filePath(QStringLiteral("passwd"));
        bool first = true;
        for (const auto& [user, password] : m_options.accounts) {
            QStringList arguments{QStringLiteral("-b")};
            // With -c, mosquitto_passwd creates the file anew and discards what was there. Only
            // the first account may use it: for two accounts, the first call creates the file and
            // the second adds to it.
            if (first) {
                arguments << QStringLiteral("-c");
            }
            arguments << passwords << user << password;
            first = false;
            if (QProcess::execute(QStringLiteral("mosquitto_passwd"), arguments) != 0) {
                throw std::runtime_error("mosquitto_passwd failed");
            }
        }
        config += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords);
    }
    config += QStringLiteral("listener %1 127.0.0.1\n").arg(m_nPort);
    if (!m_options.strCertFile.isEmpty()) {
        config += QStringLiteral("certfile %1\nkeyfile %2\ncafile %3\n")
                      .arg(m_options.strCertFile, m_options.strKeyFile, m_options.strCaFile);
    }
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        throw std::runtime_error("cannot write mosquitto.conf");
    }
    // Closing flushes the buffered text to disk before the broker process opens the file.
    file.close();
    // The log arrives on stderr; merged channels let readAll() deliver it.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    Start();
}

MosquittoBroker::~MosquittoBroker() {
    Stop();
}

// Does nothing while the process is running. Otherwise it blocks until the log shows the broker
// running, and throws with the collected log if that does not happen in time.
void MosquittoBroker::Start() {
    if (m_process.state() != QProcess::NotRunning) {
        return;
    }
    // The log of an earlier run also contains " running"; left in place, it would end the wait
    // below before the new process listens.
    m_log.clear();
    m_process.start(QStringLiteral("mosquitto"),
                    {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        throw std::runtime_error("mosquitto does not start");
    }
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!m_log.contains(" running") && !deadline.hasExpired()) {
        // A broker that exits at once, on a bad configuration for instance, ends the wait here
        // instead of using up the whole timeout.
        if (m_process.state() == QProcess::NotRunning) {
            break;
        }
        m_process.waitForReadyRead(100);
        m_log += m_process.readAll();
    }
    if (!m_log.contains(" running")) {
        throw std::runtime_error("mosquitto did not come up: " + m_log.toStdString());
    }
}

// Asks the process to end and kills it only if it is still there after 15 seconds. The rest of its
// output is then added to the log, so Log() also works after a stop.
void MosquittoBroker::Stop() {
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_process.terminate();
    if (!m_process.waitForFinished(kStartTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kStartTimeoutMs);
    }
    m_log += m_process.readAll();
}

QString MosquittoBroker::Log() {
    m_log += m_process.readAll();
    return QString::fromUtf8(m_log);
}

MuteBroker::MuteBroker(bool acceptConnect) : m_bAcceptConnect(acceptConnect) {
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("the mute broker cannot listen");
    }
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the loop takes them until none
        // is left.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_nConnections;
            // Each connection has its own flag, shared with its handler, so the CONNACK goes out
            // once per connection, on the first data received.
            auto answered = std::make_shared<bool>(false);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, answered] {
                socket->readAll();
                if (m_bAcceptConnect && !*answered) {
                    *answered = true;
                    // CONNACK: session not present, connection accepted.
                    socket->write(QByteArray::fromHex("20020000"));
                }
            });
        }
    });
}

// A payload that is not a JSON object gives an empty object, whose values then read as 0 or an
// empty string.
QJsonObject Received::Json() const {
    return QJsonDocument::fromJson(payload).object();
}

Subscriber::Subscriber(int port, const QString& filter, Options options)
    : m_filter(filter.toUtf8()) {
    InitLibrary();
    const QByteArray clientId = options.strClientId.toUtf8();
    // Without an identifier the library makes one up and the session is clean; with one, the clean
    // flag is false and the broker keeps the session.
    m_pClient = clientId.isEmpty() ? mosquitto_new(nullptr, true, this)
                                   : mosquitto_new(clientId.constData(), false, this);
    if (!m_pClient) {
        throw std::runtime_error("mosquitto_new failed");
    }
    if (!options.strUser.isEmpty()) {
        mosquitto_username_pw_set(m_pClient, options.strUser.toUtf8().constData(),
                                  options.strPassword.toUtf8().constData());
    }
    if (!options.strCaFile.isEmpty()) {
        mosquitto_tls_set(m_pClient, QFile::encodeName(options.strCaFile).constData(), nullptr,
                          nullptr, nullptr, nullptr);
    }
    // The callbacks are set before connecting, so the first CONNACK cannot slip past them.
    mosquitto_connect_callback_set(m_pClient, &Subscriber::OnConnect);
    mosquitto_subscribe_callback_set(m_pClient, &Subscriber::OnSubscribe);
    mosquitto_message_callback_set(m_pClient, &Subscriber::OnMessage);
    mosquitto_reconnect_delay_set(m_pClient, 1, 1, false);
    if (mosquitto_connect(m_pClient, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) {
        // The destructor does not run for an object whose constructor throws, so the client is
        // freed here.
        mosquitto_destroy(m_pClient);
        throw std::runtime_error("the subscriber cannot connect");
    }
    mosquitto_loop_start(m_pClient);
}

Subscriber::~Subscriber() {
    // The order matters: disconnecting lets the network thread finish, loop_stop waits for it, and
    // only then can the client be freed without a callback still using this object.
    mosquitto_disconnect(m_pClient);
    mosquitto_loop_stop(m_pClient, false);
    mosquitto_destroy(m_pClient);
}

void Subscriber::OnConnect(mosquitto* client, void* self, int code) {
    if (code != 0) {
        return;
    }
    // Subscribes anew on every connection: a restarted broker has forgotten the session.
    auto* subscriber = static_cast<Subscriber*>(self);
    {
        std::lock_guard lock(subscriber->m_mutex);
        subscriber->m_bReady = false;
    }
    mosquitto_subscribe(client, nullptr, subscriber->m_filter.constData(), 1);
}

void Subscriber::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* subscriber = static_cast<Subscriber*>(self);
    std::lock_guard lock(subscriber->m_mutex);
    subscriber->m_bReady = true;
}

void Subscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* subscriber = static_cast<Subscriber*>(self);
    Received received;
    received.topic = QString::fromUtf8(message->topic);
    // The library frees the message after the callback returns, so the payload is copied.
    received.payload = QByteArray(static_cast<const char*>(message->payload), message->payloadlen);
    received.bRetained = message->retain;
    received.nQos = message->qos;
    std::lock_guard lock(subscriber->m_mutex);
    subscriber->m_messages.append(received);
}

bool Subscriber::Ready() const {
    std::lock_guard lock(m_mutex);
    return m_bReady;
}

// Returns a copy taken under the lock, so On() and Count() can go through it without holding up
// the network thread. They must not lock themselves: the mutex is not recursive.
QList<Received> Subscriber::Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

QList<Received> Subscriber::On(const QString& topic) const {
    QList<Received> found;
    for (const Received& message : Messages()) {
        if (message.topic == topic) {
            found.append(message);
        }
    }
    return found;
}

int Subscriber::Count(const std::function<bool(const Received&)>& match) const {
    int count = 0;
    for (const Received& message : Messages()) {
        count += match(message) ? 1 : 0;
    }
    return count;
}

void WriteConfig(const QString& path, const QString& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content.toUtf8()) < 0) {
        throw std::runtime_error("cannot write the broker settings");
    }
}

}  // namespace mqtttest
