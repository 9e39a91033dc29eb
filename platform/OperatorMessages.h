#pragma once

#include <QString>
#include <functional>

namespace platform {

enum class MessageIcon { None, Information, Warning, Error };

// Modal: the caller waits until the operator acknowledged it.
// Notice: shown without holding up the caller (the failure notices of unit commands).
enum class MessageKind { Modal, Notice };

struct OperatorMessage {
    QString text;
    MessageIcon icon = MessageIcon::Warning;
    MessageKind kind = MessageKind::Modal;
};

using MessageHandler = std::function<void(const OperatorMessage&)>;

// The one door through which every part of the program tells the operator something.
// Callable from any thread; the installed handler decides how it is shown (a message box
// marshalled to the GUI thread, standard error for tools, a collector in tests).
void ShowOperatorMessage(const QString& text, MessageIcon icon = MessageIcon::Warning);
void PostOperatorNotice(const QString& text, MessageIcon icon = MessageIcon::Warning);

// Writes a line to the program's standard error log, stamped with the local time to the
// millisecond: what the operator was told or spared, for whoever looks into a fault later.
void LogDiagnostic(const QString& text);

// Installs a handler and returns the previous one. An empty handler restores the default,
// which writes the text to standard error.
MessageHandler SetMessageHandler(MessageHandler handler);

}  // namespace platform
