#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <functional>
#include <mutex>

struct mosquitto;
struct mosquitto_message;

namespace mqtttest {

// A loopback TCP port that nothing listened on a moment ago.
int FreeLoopbackPort();

// A real mosquitto broker on 127.0.0.1, with a configuration of its own in a temporary
// directory. Start() waits until it listens; Stop() ends it; Start() again brings it back on
// the same port. Only a persistent broker keeps its retained messages and the sessions of
// subscribers that asked for one (Subscriber::Options::strClientId) across a restart.
class MosquittoBroker {
public:
    struct Options {
        // Accounts the broker accepts; with any, anonymous clients are refused.
        QList<QPair<QString, QString>> accounts;
        // TLS listener: the broker's certificate and key, and the authority that signed it.
        QString strCertFile;
        QString strKeyFile;
        QString strCaFile;
        bool bPersistent = false;
    };

    MosquittoBroker();
    explicit MosquittoBroker(Options options, int port = 0);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    int Port() const { return m_nPort; }
    void Start();
    // SIGTERM: the broker saves its state (when persistent) and closes its connections.
    void Stop();
    // Everything the broker logged so far.
    QString Log();

private:
    Options m_options;
    int m_nPort;
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_log;
};

// A server that takes connections and then says nothing, or answers CONNECT with a CONNACK
// and then ignores everything the client sends (publications included). Serves on the
// thread's event loop.
class MuteBroker : public QObject {
public:
    explicit MuteBroker(bool acceptConnect);
    int Port() const { return m_server.serverPort(); }
    int Connections() const { return m_nConnections; }

private:
    bool m_bAcceptConnect;
    QTcpServer m_server;
    int m_nConnections = 0;
};

struct Received {
    QString topic;
    QByteArray payload;
    bool bRetained = false;
    int nQos = 0;

    QJsonObject Json() const;
};

// A subscriber made with libmosquitto: connects, subscribes to filter and keeps every message
// that arrives. Ready() once the broker confirmed the subscription.
class Subscriber {
public:
    struct Options {
        QString strUser;
        QString strPassword;
        QString strCaFile;
        // With an identifier the session is kept: the broker queues the messages of the
        // subscription while the subscriber is away (QoS 1), across a restart when persistent.
        QString strClientId;
    };

    Subscriber(int port, const QString& filter, Options options = {});
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    bool Ready() const;
    QList<Received> Messages() const;
    QList<Received> On(const QString& topic) const;
    int Count(const std::function<bool(const Received&)>& match) const;

private:
    static void OnConnect(mosquitto* client, void* self, int code);
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

    QByteArray m_filter;
    mosquitto* m_pClient = nullptr;
    mutable std::mutex m_mutex;
    bool m_bReady = false;
    QList<Received> m_messages;
};

// Writes a broker settings file (Tavolin_mqtt.ini) with the lines given under their sections.
void WriteConfig(const QString& path, const QString& content);

}  // namespace mqtttest
