#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <map>

class CAlarmDialog;
class QSplitter;
class QTabWidget;

// "Пульт тревог": one window for an alarm flood. The line overview across the top, the alarm
// summary at the left under it and the ports' alarm windows as tabs beside it ("Порт : N", a
// tab marked while its port has an alarm nobody acknowledged), so that nothing covers
// anything and each part keeps its columns and buttons. The windows are docked in, not made
// anew: closing the console gives each back as the window it was, where it was.
class CAlarmConsole : public QWidget {
    Q_OBJECT

public:
    explicit CAlarmConsole(QWidget* overview, QWidget* summary);
    // Gives every part back as a window first.
    ~CAlarmConsole() override;

    // Takes the port's window in as a tab, in port order; a window already in stays.
    void AddPort(int port, CAlarmDialog* window);
    // Gives the port's window back as a window, hidden.
    void RemovePort(int port);
    bool HasPort(int port) const;
    // Brings the port's tab to the front.
    void ShowPort(int port);
    // A new alarm on the port: its tab comes to the front unless the operator works in the
    // console (then the tab's mark tells); a minimised console comes up.
    void AnnouncePort(int port);
    // The tabs' marks: which ports have an alarm nobody acknowledged.
    void MarkPorts(const QList<int>& portsWithNewAlarms);
    QString TabText(int port) const;

    // The splitters' shares, for the station's layout file.
    QByteArray SaveSplitters() const;
    void RestoreSplitters(const QByteArray& state);

    QTabWidget* m_pTabs;

signals:
    // The operator closed the console: the page puts the parts back as windows.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Docked {
        QPointer<QWidget> widget;
        Qt::WindowFlags flags;
        QByteArray geometry;
    };
    Docked Dock(QWidget* widget, QWidget* into);
    static void Undock(Docked& docked, bool show);
    int TabOf(int port) const;

    QSplitter* m_pVertical;
    QSplitter* m_pHorizontal;
    Docked m_overview;
    Docked m_summary;
    std::map<int, Docked> m_ports;
    QList<int> m_arrMarked;
};
