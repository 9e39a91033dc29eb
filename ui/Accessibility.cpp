#include "ui/Accessibility.h"

#include <QApplication>
#include <QEvent>
#include <QVariant>
#include <QWidget>

namespace ui {

namespace {

// The name this filter gave a window last: a name set by anybody else is left alone.
constexpr const char* kNameFromTitle = "tavolinAccessibleNameFromTitle";

// The title as the caption shows it: the "[*]" placeholder is a star while the window's
// content is modified, nothing otherwise.
QString ShownTitle(const QWidget* window) {
    QString title = window->windowTitle();
    title.replace(QStringLiteral("[*]"),
                  window->isWindowModified() ? QStringLiteral("*") : QString());
    return title;
}

class WindowNames : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::WindowTitleChange:
            case QEvent::ModifiedChange:
            case QEvent::Show:
                break;
            default:
                return false;
        }
        if (!watched->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        const QVariant given = widget->property(kNameFromTitle);
        // A window docked into another keeps following its title.
        if (!widget->isWindow() && !given.isValid()) {
            return false;
        }
        if (!widget->accessibleName().isEmpty() && widget->accessibleName() != given.toString()) {
            return false;
        }
        const QString title = ShownTitle(widget);
        if (widget->accessibleName() != title) {
            widget->setAccessibleName(title);
            widget->setProperty(kNameFromTitle, title);
        }
        return false;
    }
};

}  // namespace

void InstallAccessibility() {
    static const bool installed = [] {
        qApp->installEventFilter(new WindowNames(qApp));
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace ui
