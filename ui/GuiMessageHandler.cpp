#include "ui/GuiMessageHandler.h"

#include "platform/OperatorMessages.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <memory>

namespace ui {
namespace {

QMessageBox::Icon BoxIcon(platform::MessageIcon icon) {
    switch (icon) {
        case platform::MessageIcon::None:
            return QMessageBox::NoIcon;
        case platform::MessageIcon::Information:
            return QMessageBox::Information;
        case platform::MessageIcon::Warning:
            return QMessageBox::Warning;
        case platform::MessageIcon::Error:
            return QMessageBox::Critical;
    }
    return QMessageBox::Warning;
}

QMessageBox* MakeBox(const platform::OperatorMessage& message, QWidget* parent) {
    auto* box = new QMessageBox(BoxIcon(message.icon), QGuiApplication::applicationName(),
                                message.text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("operatorMessage"));
    return box;
}

void ShowOnGuiThread(const platform::OperatorMessage& message) {
    if (message.kind == platform::MessageKind::Notice) {
        QMessageBox* box = MakeBox(message, nullptr);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        // A window of its own beside the others: it takes clicks whatever else is open and
        // comes to the front, so the operator sees it and can acknowledge it.
        box->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        box->show();
        box->raise();
        box->activateWindow();
        return;
    }
    std::unique_ptr<QMessageBox> box(MakeBox(message, QApplication::activeWindow()));
    box->exec();
}

}  // namespace

void InstallGuiMessageHandler() {
    platform::SetMessageHandler([](const platform::OperatorMessage& message) {
        QCoreApplication* app = QCoreApplication::instance();
        if (QThread::currentThread() == app->thread()) {
            ShowOnGuiThread(message);
        } else if (message.kind == platform::MessageKind::Notice) {
            QMetaObject::invokeMethod(
                app, [message] { ShowOnGuiThread(message); }, Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(
                app, [message] { ShowOnGuiThread(message); }, Qt::BlockingQueuedConnection);
        }
    });
}

}  // namespace ui
