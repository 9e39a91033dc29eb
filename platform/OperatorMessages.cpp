/*
 * Passes messages for the operator to one process-wide handler, which starts out as a writer to
 * standard error. Showing and posting differ here only in the kind they put on the message; what
 * that means is left to the handler. Diagnostics bypass the handler and go straight to standard
 * error.
 */
#include "platform/OperatorMessages.h"

#include <QDateTime>
#include <cstdio>
#include <mutex>

namespace platform {
namespace {

void WriteToStandardError(const OperatorMessage& message) {
    std::fprintf(stderr, "%s\n", message.text.toUtf8().constData());
}

std::mutex g_handlerMutex;
MessageHandler g_handler = WriteToStandardError;

void Dispatch(const OperatorMessage& message) {
    MessageHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        // Copied so that the callable outlives a swap made by another thread during the call.
        handler = g_handler;
    }
    // Called outside the lock: a modal handler waits for the operator.
    handler(message);
}

}  // namespace

void ShowOperatorMessage(const QString& text, MessageIcon icon) {
    Dispatch({text, icon, MessageKind::Modal});
}

void PostOperatorNotice(const QString& text, MessageIcon icon) {
    Dispatch({text, icon, MessageKind::Notice});
}

void LogDiagnostic(const QString& text) {
    const QString line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + text;
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

MessageHandler SetMessageHandler(MessageHandler handler) {
    std::lock_guard lock(g_handlerMutex);
    MessageHandler previous = std::move(g_handler);
    // Calling an empty std::function throws, so g_handler must hold something callable.
    g_handler = handler ? std::move(handler) : MessageHandler(WriteToStandardError);
    return previous;
}

}  // namespace platform
