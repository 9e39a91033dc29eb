/*
 * Gathers windows that already exist into one window of two splitters and a tab widget, and gives
 * them back later. Dock records a widget's flags and geometry before taking it in, and Undock
 * turns that record back into a window. The records of the ports are kept in m_ports, while each
 * tab carries its port number as tab data, and every step from a port to its tab goes through that
 * data. The marked ports are kept too, since the tab texts are made from them.
 */
#include "ui/AlarmConsole.h"

#include "ui/CAlarmDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDataStream>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

CAlarmConsole::CAlarmConsole(QWidget* overview, QWidget* summary) : QWidget(nullptr) {
    setObjectName(QStringLiteral("alarmConsole"));
    m_pVertical = new QSplitter(Qt::Vertical, this);
    m_pHorizontal = new QSplitter(Qt::Horizontal, m_pVertical);
    m_pTabs = new QTabWidget(m_pHorizontal);
    m_pTabs->setObjectName(QStringLiteral("ports"));
    m_overview = Dock(overview, m_pVertical);
    // The horizontal splitter is already a child of the vertical one, so the overview goes in at
    // index 0 to stand above it.
    m_pVertical->insertWidget(0, overview);
    m_summary = Dock(summary, m_pHorizontal);
    m_pHorizontal->insertWidget(0, summary);
    m_pHorizontal->addWidget(m_pTabs);
    m_pVertical->setStretchFactor(0, 0);
    m_pVertical->setStretchFactor(1, 1);
    m_pHorizontal->setStretchFactor(0, 2);
    m_pHorizontal->setStretchFactor(1, 3);
    // Nothing the operator works in collapses out of sight by a slip of the splitter.
    m_pVertical->setChildrenCollapsible(false);
    m_pHorizontal->setChildrenCollapsible(false);
    // The summary's counts are its title: docked, the console's caption carries them.
    const auto caption = [this](const QString& summaryTitle) {
        setWindowTitle(QStringLiteral("Пульт тревог. ") + summaryTitle);
    };
    // The signal tells only of later changes, so the first caption is set by hand.
    caption(summary->windowTitle());
    connect(summary, &QWidget::windowTitleChanged, this, caption);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_pVertical);
}

// A widget still parented here would be deleted along with the console; made parentless first, it
// lives on, hidden.
CAlarmConsole::~CAlarmConsole() {
    for (auto& [port, docked] : m_ports) {
        Undock(docked, false);
    }
    Undock(m_summary, false);
    Undock(m_overview, false);
}

CAlarmConsole::Docked CAlarmConsole::Dock(QWidget* widget, QWidget* into) {
    // Read before setParent, which replaces the window flags and ends the widget's life as a
    // window of its own.
    Docked docked{widget, widget->windowFlags(), widget->saveGeometry()};
    widget->setParent(into, Qt::Widget);
    widget->show();
    return docked;
}

void CAlarmConsole::Undock(Docked& docked, bool show) {
    QWidget* widget = docked.widget;
    // The QPointer is null once the widget has been destroyed elsewhere or already undocked.
    if (!widget) {
        return;
    }
    widget->hide();
    widget->setParent(nullptr, docked.flags);
    if (!docked.geometry.isEmpty()) {
        widget->restoreGeometry(docked.geometry);
    }
    if (show) {
        widget->show();
    }
    docked.widget = nullptr;
}

void CAlarmConsole::AddPort(int port, CAlarmDialog* window) {
    if (!window || HasPort(port)) {
        return;
    }
    Docked docked = Dock(window, m_pTabs);
    // The tabs stay sorted by port: with ports 1 and 3 in, port 2 stops at index 1 and pushes port
    // 3 to index 2.
    int index = 0;
    while (index < m_pTabs->count() && m_pTabs->tabBar()->tabData(index).toInt() < port) {
        ++index;
    }
    m_pTabs->insertTab(index, window, TabText(port));
    m_pTabs->tabBar()->setTabData(index, port);
    m_ports[port] = docked;
}

void CAlarmConsole::RemovePort(int port) {
    const auto found = m_ports.find(port);
    if (found == m_ports.end()) {
        return;
    }
    const int tab = TabOf(port);
    if (tab >= 0) {
        // removeTab takes the page out without deleting it; Undock then makes it a window again.
        m_pTabs->removeTab(tab);
    }
    Undock(found->second, false);
    m_ports.erase(found);
}

bool CAlarmConsole::HasPort(int port) const {
    return m_ports.contains(port);
}

int CAlarmConsole::TabOf(int port) const {
    for (int index = 0; index < m_pTabs->count(); ++index) {
        if (m_pTabs->tabBar()->tabData(index).toInt() == port) {
            return index;
        }
    }
    return -1;
}

void CAlarmConsole::ShowPort(int port) {
    const int tab = TabOf(port);
    if (tab >= 0) {
        m_pTabs->setCurrentIndex(tab);
    }
}

void CAlarmConsole::AnnouncePort(int port) {
    const QWidget* active = QApplication::activeWindow();
    // With no active window, or the console itself active, a minimised console is restored. While
    // another window of the program is active it is not restored or raised over that window: the
    // tab is switched and the console only asks for attention.
    if (isMinimized() && (!active || active == this)) {
        showNormal();
    }
    // The operator working in the console keeps the tab they are on; the mark tells.
    if (active != this) {
        ShowPort(port);
        if (!active && isVisible()) {
            raise();
        } else if (active) {
            QApplication::alert(this);
        }
    }
}

void CAlarmConsole::MarkPorts(const QList<int>& portsWithNewAlarms) {
    m_arrMarked = portsWithNewAlarms;
    for (int index = 0; index < m_pTabs->count(); ++index) {
        const int port = m_pTabs->tabBar()->tabData(index).toInt();
        m_pTabs->setTabText(index, TabText(port));
        m_pTabs->tabBar()->setTabTextColor(
            index, m_arrMarked.contains(port) ? QColor(255, 0, 0) : palette().windowText().color());
    }
}

QString CAlarmConsole::TabText(int port) const {
    return QStringLiteral("Порт : %1").arg(port) +
           (m_arrMarked.contains(port) ? QStringLiteral(" ●") : QString());
}

QByteArray CAlarmConsole::SaveSplitters() const {
    QByteArray state;
    QDataStream out(&state, QIODevice::WriteOnly);
    out << m_pVertical->saveState() << m_pHorizontal->saveState();
    return state;
}

void CAlarmConsole::RestoreSplitters(const QByteArray& state) {
    QDataStream in(state);
    QByteArray vertical;
    QByteArray horizontal;
    in >> vertical >> horizontal;
    // Data cut short leaves the stream in error, and both splitters then keep their present
    // shares.
    if (in.status() == QDataStream::Ok) {
        m_pVertical->restoreState(vertical);
        m_pHorizontal->restoreState(horizontal);
    }
}

void CAlarmConsole::closeEvent(QCloseEvent* event) {
    // The console does not close itself: what happens next is up to whoever receives Closed.
    event->ignore();
    emit Closed();
}
