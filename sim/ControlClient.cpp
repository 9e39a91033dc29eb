#include "sim/ControlClient.h"

#include <QLocalSocket>

namespace sim {

bool SendControlCommand(const QString& socketPath, const QString& command, QString* answer,
                        QString* error, int timeoutMs) {
    const auto fail = [&](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    if (command.contains(u'\n') || command.contains(u'\r')) {
        return fail(QStringLiteral("one command a call, without line breaks"));
    }
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs)) {
        return fail(QStringLiteral("cannot reach %1: %2").arg(socketPath, socket.errorString()));
    }
    socket.write((command + u'\n').toUtf8());
    QByteArray received;
    while (!received.contains('\n')) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return fail(QStringLiteral("no answer from %1").arg(socketPath));
        }
        received += socket.readAll();
    }
    if (answer) {
        *answer = QString::fromUtf8(received.left(received.indexOf('\n')));
    }
    socket.disconnectFromServer();
    return true;
}

}  // namespace sim
