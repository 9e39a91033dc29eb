#include "sim/ControlClient.h"

#include <QDir>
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
    // Resolved as the simulator resolves it when it listens: QLocalSocket would take a relative
    // path for a name under the temporary folder, or refuse it.
    const QString path = QDir().absoluteFilePath(socketPath);
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        return fail(QStringLiteral("cannot reach %1: %2").arg(path, socket.errorString()));
    }
    socket.write((command + u'\n').toUtf8());
    QByteArray received;
    while (!received.contains('\n')) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return fail(QStringLiteral("no answer from %1").arg(path));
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
