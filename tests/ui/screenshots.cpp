// Renders every picture of the documentation (README.md, docs/) from the program's own windows,
// fed with sample stations through the operations the program itself uses:
//   tavolin-screenshots OUTPUT_DIR
// It draws offscreen on a screen of its own, 1920x1080, and runs itself once more on a
// 1366x768 screen for the pictures named "-1366" (--screen 1366x768 OUTPUT_DIR), since windows
// size themselves to the screen they are on. Each picture made is named on standard output.
#include "app/CMainApp.h"
#include "comm/CPortChannel.h"
#include "comm/Protocol.h"
#include "comm/WireTrace.h"
#include "data/JournalFile.h"
#include "data/JournalRow.h"
#include "platform/Beep.h"
#include "platform/PortMap.h"
#include "sim/SimUnit.h"
#include "tests/support/TempWorkDir.h"
#include "ui/AlarmConsole.h"
#include "ui/AlarmViews.h"
#include "ui/CAlarmDialog.h"
#include "ui/CAutorizationDialog.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/CommandInputDialogs.h"
#include "ui/ConfigurationPages.h"
#include "ui/LineOverview.h"
#include "ui/ResultBrowsers.h"
#include "ui/WireTraceDialog.h"
#include "ui/Workstation.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeEdit>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace {

const QSize kWideScreen(1920, 1080);
const QSize kNarrowScreen(1366, 768);

// Where the pictures go; a picture that could not be made fails the run.
class Shots {
public:
    explicit Shots(QString folder) : m_strFolder(std::move(folder)) {}

    // The window's contents, as the window is now.
    void Window(QWidget& window, const QString& name) {
        window.show();
        Settle(kTimersMs);
        Store(window.grab().toImage(), name);
    }

    // The whole screen as the operator sees it: the desktop and the windows given, bottom
    // first, each under a caption with its title (offscreen, no window manager draws one).
    void Screen(const QSize& size, const QList<QWidget*>& windows, const QString& name) {
        Settle(kTimersMs);
        QImage screen(size, QImage::Format_RGB32);
        screen.fill(QColor(48, 72, 104));
        QPainter painter(&screen);
        QFont captionFont = QApplication::font();
        captionFont.setBold(true);
        painter.setFont(captionFont);
        for (QWidget* window : windows) {
            const QRect client = window->geometry();
            const QRect caption(client.left() - 1, client.top() - kCaptionHeight,
                                client.width() + 2, kCaptionHeight);
            painter.fillRect(caption, QColor(70, 110, 170));
            painter.setPen(Qt::white);
            painter.drawText(caption.adjusted(8, 0, -8, 0), Qt::AlignCenter, window->windowTitle());
            painter.drawPixmap(client.topLeft(), window->grab());
            painter.setPen(QColor(40, 40, 40));
            painter.drawRect(caption.united(client.adjusted(-1, 0, 0, 0)));
        }
        painter.end();
        Store(screen, name);
    }

    bool AllSaved() const { return m_bAllSaved; }

    // The caption a window manager would draw over a window, and keep free above it.
    static constexpr int kCaptionHeight = 24;
    // Longer than any of the windows' gathering timers (the summary's 200 ms, the overview's
    // 100 ms).
    static constexpr int kTimersMs = 400;

    // Runs what the windows were sent; for at least ms, so that timers that gather changes
    // before showing them (the overview's marks, the summary's refresh) have run too.
    static void Settle(int ms = 0) {
        QElapsedTimer waited;
        waited.start();
        do {
            QApplication::processEvents();
            if (ms > 0) {
                QThread::msleep(5);
            }
        } while (waited.elapsed() < ms);
        QApplication::processEvents();
    }

private:
    void Store(const QImage& image, const QString& name) {
        const QString path = m_strFolder + QLatin1Char('/') + name;
        if (image.isNull() || !image.save(path)) {
            std::fprintf(stderr, "not saved: %s\n", qPrintable(path));
            m_bAllSaved = false;
            return;
        }
        std::printf("%s\n", qPrintable(name));
        std::fflush(stdout);
    }

    QString m_strFolder;
    bool m_bAllSaved = true;
};

// The rules of the sample stations: event code n says the text of rule n.
void AddSampleRules(CMainApp& app) {
    app.AddRule(1, 0, QStringLiteral("Дуговое замыкание"));
    app.AddRule(0, 1, QStringLiteral("Срабатывание МТЗ"));
    app.AddRule(1, 1, QStringLiteral("Дуга и МТЗ"));
    app.AddRule(0, 0, QStringLiteral("Неисправность датчика"));
}

// A moment as the units' clocks keep it: local wall time.
QDateTime UnitWallTime(qint64 msSinceEpoch) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msSinceEpoch);
    return sim::UnitClock::WallTime(local.date(), local.time());
}

// What a unit answers to the state request.
struct UnitAnswer {
    int nStateCode = 0;
    int nEventCode = 0;
};

// A sample station in a scratch working directory: its objects stored as the objects page
// stores them, an administrator logged in, the main window with the alarm windows installed
// and every object marked for observation, as the operator marks them. Nothing polls: the
// rows reach the alarm desk and the windows the way a poll thread hands them over.
struct Station {
    struct Unit {
        int nPort;
        int nAddress;
        QString strName;
        int nId = 0;  // 0: the next free one
    };

    explicit Station(const QList<Unit>& units, const QByteArray& portMap = {}) {
        if (!portMap.isEmpty()) {
            dir.WriteFile(QString::fromLatin1(platform::PortMap::kFileName), portMap);
        }
        platform::PortMap::Reload();
        {
            CMainApp writer;
            for (const Unit& unit : units) {
                const int index = writer.AddObject(unit.nPort, unit.nAddress, unit.strName);
                if (unit.nId != 0) {
                    writer.SetObjectId(unit.nId, index);
                }
            }
            if (!writer.SaveObjects() || !app.LoadObjects()) {
                qFatal("cannot store the sample station's objects");
            }
        }
        AddSampleRules(app);
        app.SetCurrentUser(QStringLiteral("admin"), 1);
        app.Alarms().m_fnNow = [this] { return nowMs; };
        // Shelves run on the monotonic clock: it follows the same story.
        app.Alarms().m_fnMonotonicNow = [this] { return nowMs; };
        sheet = ui::BuildMainWindow(app);
        page = sheet->ObservationPage();
        ui::InstallAlarmWindows(app, page);
        sheet->m_pTabs->setCurrentWidget(page);
        sheet->show();
        Shots::Settle();
        page->MarkAllRows(true);
    }

    ~Station() {
        // The windows go before the context they show.
        sheet.reset();
    }

    CAlarmDialog* Window(int port) const { return page->m_apAlarmWnds[port].get(); }

    // What the start of polling shows: the window of every port with observed units, laid
    // out afresh and cascaded from the page's corner. The poll threads themselves are left
    // out: they would open the ports.
    void OpenPortWindows() {
        for (int port = CMainApp::kFirstPort; port <= CMainApp::kLastPort; ++port) {
            const CPortChannel* channel = app.Channel(port);
            CAlarmDialog* window = Window(port);
            if (!channel || !window || channel->ObservedCount() < 1) {
                continue;
            }
            window->Create();
            page->m_nCascadeX += CObservationPropertyPage::kCascadeStep;
            page->m_nCascadeY += CObservationPropertyPage::kCascadeStep;
            window->move(page->m_nCascadeX, page->m_nCascadeY);
            window->RebuildRows();
            window->showNormal();
        }
        Shots::Settle();
    }

    // The observed units of the port, in the order the port polls them.
    QList<ObservationObject> UnitsOf(int port) const {
        QList<ObservationObject> units;
        for (const ObservationObject& object : app.Objects()) {
            if (object.nPort == port && object.bObserved == 1) {
                units.append(object);
            }
        }
        return units;
    }

    // One poll cycle of the port: every unit asked for its state and its reply decoded into
    // its row, as the line does it (the frames go to the port's trace when one is open, at the
    // line's pace); each row goes to the alarm desk and then to the window, and the whole
    // cycle's rows at its end. answer(i) is what unit i answers.
    void PollCycle(int port, const std::function<UnitAnswer(int)>& answer) {
        CPortChannel& channel = *app.Channel(port);
        CAlarmDialog* window = Window(port);
        const QList<ObservationObject> units = UnitsOf(port);
        QList<StateRow> rows;
        for (int i = 0; i < units.size(); ++i) {
            const ObservationObject& unit = units[i];
            const auto address = static_cast<protocol::Byte>(unit.nAddress);
            const UnitAnswer said = answer(i);
            unitTime = unitTime.addMSecs(kUnitStepMs);
            const protocol::Frame request = protocol::BuildStateRequest(address);
            const protocol::Frame reply =
                sim::EncodeStateReply(unitTime, said.nStateCode, said.nEventCode, false);
            const bool traced = channel.Trace().Enabled();
            channel.Trace().Record(true, address, protocol::kRequestState, request);
            if (traced) {
                QThread::msleep(kReplyDelayMs);
            }
            channel.Trace().Record(false, address, protocol::kRequestState, reply);
            if (traced) {
                QThread::msleep(kUnitStepMs - kReplyDelayMs);
            }
            const protocol::StateReply decoded = protocol::ParseStateReply(
                std::span<const protocol::Byte, protocol::kStateReplyLength>(
                    reply.data(), protocol::kStateReplyLength));
            StateRow row;
            row.nId = unit.nId;
            row.strName = unit.Name();
            row.nEventCode = decoded.nEventCode;
            if (decoded.nEventCode > 0) {
                row.strState = protocol::AlarmText(decoded.nEventCode);
                row.strMessage = app.GetRuleMessage(decoded.nEventCode);
            } else {
                row.strState = protocol::StateText(decoded.nStateCode);
            }
            row.strTime = decoded.strTime;
            Deliver(port, i, row);
            rows.append(row);
        }
        emit window->m_publisher.RowsReady(port, rows);
        Shots::Settle();
    }

    // The port's adapter was pulled out: said under the list, every unit lost at once.
    void LoseLine(int port) {
        // The window dates the outage by the computer's own clock: the story catches up.
        nowMs = std::max(nowMs, QDateTime::currentMSecsSinceEpoch());
        unitTime = UnitWallTime(nowMs - 7000);
        CAlarmDialog* window = Window(port);
        emit window->m_publisher.PortFailed(port, app.Channel(port)->LineLostText());
        QList<StateRow> rows;
        const QList<ObservationObject> units = UnitsOf(port);
        for (int i = 0; i < units.size(); ++i) {
            StateRow row;
            row.nId = units[i].nId;
            row.strName = units[i].Name();
            row.strState = QStringLiteral("Нет связи");
            row.bLinkFault = true;
            row.strTime = journal_file::FormatLocalTime(QDateTime::fromMSecsSinceEpoch(nowMs));
            Deliver(port, i, row);
            rows.append(row);
        }
        emit window->m_publisher.RowsReady(port, rows);
        Shots::Settle();
    }

    // The adapter is back: said with its time, and polling goes on.
    void LineBack(int port) {
        emit Window(port)->m_publisher.PortRecovered(port, app.Channel(port)->LineBackText());
        Shots::Settle();
    }

    void Deliver(int port, int index, const StateRow& row) {
        nowMs += kUnitStepMs;
        app.ObserveAlarm(port, row);
        emit Window(port)->m_publisher.RowReady(port, index, row);
    }

    // Acknowledges the unit's row in its port window, as the operator selects it and clicks
    // "Квитировать".
    void Acknowledge(int port, int row) {
        CAlarmDialog* window = Window(port);
        window->m_pStateList->selectRow(row);
        window->AcknowledgeSelected();
        window->m_pStateList->clearSelection();
        Shots::Settle();
    }

    // Time goes by between the steps of a story: on the computer's clock and the units'.
    void Pass(int seconds) {
        nowMs += qint64(seconds) * 1000;
        unitTime = unitTime.addSecs(seconds);
    }

    static constexpr int kUnitStepMs = 150;
    static constexpr int kReplyDelayMs = 35;

    TempWorkDir dir;
    CMainApp app;
    std::unique_ptr<CTavolinPropertySheet> sheet;
    CObservationPropertyPage* page = nullptr;
    // The computer's clock as the alarm desk reads it, and the units' own, a few seconds
    // behind: they start a quarter of an hour ago, so that what the windows date from the
    // computer's own clock (a line back, a lost unit) comes last.
    qint64 nowMs = QDateTime::currentMSecsSinceEpoch() - 15 * 60 * 1000;
    QDateTime unitTime = UnitWallTime(nowMs - 7000);
};

const QList<Station::Unit> kSubstation{{1, 1, QStringLiteral("Ввод 1 секции")},
                                       {1, 2, QStringLiteral("Ввод 2 секции")},
                                       {1, 3, QStringLiteral("Секционный выключатель")},
                                       {2, 7, QStringLiteral("ТП-7 отходящая линия")}};

// The login, the configuration page and the command windows with their results.
void ShootDialogsAndReports(Shots& shots) {
    TempWorkDir dir;
    CMainApp app;

    CAutorizationDialog login(app);
    login.m_pUserName->setText(QStringLiteral("admin"));
    login.m_pPassword->setText(QStringLiteral("secret"));
    shots.Window(login, QStringLiteral("login.png"));
    login.hide();

    for (const Station::Unit& unit : kSubstation) {
        app.AddObject(unit.nPort, unit.nAddress, unit.strName);
    }
    AddSampleRules(app);
    app.SetCurrentUser(QString(), 1);
    std::unique_ptr<CTavolinPropertySheet> sheet = ui::BuildMainWindow(app);
    sheet->m_pTabs->setCurrentIndex(1);
    shots.Window(*sheet, QStringLiteral("objects-page.png"));
    sheet->hide();

    CByteWriterDialog byteWriter(app);
    byteWriter.m_pAddress->setText(QStringLiteral(" 1F"));
    byteWriter.m_pValue->setText(QStringLiteral("A5"));
    shots.Window(byteWriter, QStringLiteral("byte-writer.png"));
    byteWriter.hide();

    CDateTimeInputDialog dateTime(app);
    dateTime.m_pDate->setDate(QDate(2024, 3, 14));
    dateTime.m_pTime->setTime(QTime(10, 22, 5));
    shots.Window(dateTime, QStringLiteral("date-time.png"));
    dateTime.hide();

    const int id = app.Objects()[0].nId;
    const QString name = app.Objects()[0].Name();
    CDateTimeRqstResultatesBrowseDialog clocks(
        {{id, name, QStringLiteral("14/03/24 10:22:05")},
         {app.Objects()[1].nId, app.Objects()[1].Name(), QStringLiteral("14/03/24 10:22:06")},
         {app.Objects()[3].nId, app.Objects()[3].Name(), QStringLiteral("14/03/24 10:22:04")}},
        nullptr);
    shots.Window(clocks, QStringLiteral("clock-results.png"));
    clocks.hide();

    QList<RecorderEntry> entries;
    const QStringList states{QStringLiteral("Авария"), QStringLiteral("Норм")};
    for (int i = 0; i < 8; ++i) {
        entries.append({id, name, states[i % 2],
                        i % 2 ? QStringLiteral("Возврат") : QStringLiteral("Дуговое замыкание"),
                        QStringLiteral("14/03/24 %1:%2:05")
                            .arg(8 + i, 2, 10, QLatin1Char('0'))
                            .arg(i * 7, 2, 10, QLatin1Char('0'))});
    }
    CJournalBrowseDialog recorder(app, entries, id, nullptr);
    shots.Window(recorder, QStringLiteral("recorder-view.png"));
    recorder.hide();

    QList<DumpRow> dump;
    for (int offset = 0; offset < 64; offset += 4) {
        const auto hex = [](int value) { return QString::number(value, 16).toUpper(); };
        dump.append({id, hex(offset), hex((offset * 37) & 0xFF), hex((offset * 11 + 3) & 0xFF),
                     hex(offset / 4), hex(0xFF - offset)});
    }
    CRgstrDumpBrowseDialog dumpView(app, dump, id, nullptr);
    shots.Window(dumpView, QStringLiteral("dump.png"));
    dumpView.hide();

    QStringList lines;
    for (int i = 0; i < 12; ++i) {
        const QString time = QStringLiteral("14/03/24 %1:%2:05")
                                 .arg(8 + i, 2, 10, QLatin1Char('0'))
                                 .arg(i * 4, 2, 10, QLatin1Char('0'));
        lines.append(i % 2 ? JournalRow::Event(id, name, QStringLiteral("Возврат"),
                                               QStringLiteral("Норм"), time)
                                 .Format()
                           : JournalRow::Event(id, name, QStringLiteral("Дуговое замыкание"),
                                               QStringLiteral("Авария"), time)
                                 .Format());
    }
    journal_file::AppendLines(app.DataFilePath(journal_file::JournalFileName(id)), lines);
    CLogFileBrowseDialog journal(app, id, nullptr);
    shots.Window(journal, QStringLiteral("journal-file.png"));

    journal.m_pText->setText(QStringLiteral("дуговое"));
    journal.m_pFrom->setText(QStringLiteral("2024-03-14 10:00"));
    journal.m_pTo->setText(QStringLiteral("2024-03-14 16:00"));
    journal.ApplyFilter();
    while (journal.IsSearching()) {
        QApplication::processEvents();
    }
    shots.Window(journal, QStringLiteral("journal-search.png"));
}

// A port window and the summary with alarms in every state, the wire trace of the port, and
// the port's window once its adapter was pulled out and put back.
void ShootPortWindows(Shots& shots) {
    Station station(kSubstation,
                    "COM1=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K7QZP-if00-port0\n"
                    "COM2=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K7R4M-if00-port0\n");
    station.OpenPortWindows();
    const auto quiet = [](int) { return UnitAnswer{}; };
    station.PollCycle(1, quiet);
    station.PollCycle(2, quiet);
    // Unit 1 reports a mismatch, unit 2 an arc, unit 3 an overcurrent trip.
    station.Pass(40);
    station.PollCycle(1, [](int i) { return UnitAnswer{0, i == 2 ? 2 : 1}; });
    station.PollCycle(2, quiet);
    station.Pass(25);
    station.Acknowledge(1, 1);
    station.Pass(70);
    if (const auto refused = station.app.Alarms().Shelve(station.app.Objects()[2].nId,
                                                         station.nowMs + 2 * 60 * 60 * 1000,
                                                         QStringLiteral("Наладка защиты"))) {
        qFatal("the shelf was refused: %s", qPrintable(*refused));
    }
    // Unit 1's alarm goes before anyone acknowledged it; unit 4's sensor fails.
    station.Pass(30);
    station.PollCycle(1, [](int i) { return UnitAnswer{0, i == 0 ? 0 : i == 1 ? 1 : 2}; });
    station.PollCycle(2, [](int) { return UnitAnswer{0, 4}; });

    CAlarmDialog* window = station.Window(1);
    shots.Window(*window, QStringLiteral("alarm-window.png"));

    station.page->ShowAlarmSummary();
    shots.Window(*station.page->m_pAlarmSummary, QStringLiteral("alarm-summary.png"));
    station.page->m_pAlarmSummary->hide();

    window->OpenWireTrace();
    CWireTraceDialog* trace = window->m_pTraceWindow;
    if (!trace) {
        qFatal("no wire trace for an administrator");
    }
    station.Pass(60);
    for (int cycle = 0; cycle < 5; ++cycle) {
        station.PollCycle(1, [](int i) { return UnitAnswer{i == 2 ? 1 : 0, i == 1 ? 1 : 0}; });
    }
    trace->Refresh();
    // Widened as far as its lines are long, as the operator widens it to read them.
    trace->resize(trace->width() + 190, trace->height());
    shots.Window(*trace, QStringLiteral("wire-trace.png"));
    trace->close();
    Shots::Settle();

    station.Pass(120);
    station.LoseLine(1);
    station.LineBack(1);
    station.PollCycle(1, [](int i) { return UnitAnswer{i == 2 ? 1 : 0, i == 1 ? 1 : 0}; });
    shots.Window(*window, QStringLiteral("line-back.png"));
}

// The units of nine lines of 32, identified port * 100 + the unit's place on the line.
QList<Station::Unit> NineFullLines(bool numberedByLine) {
    QList<Station::Unit> units;
    for (int port = 1; port <= 9; ++port) {
        for (int i = 0; i < CLineOverviewDialog::kMaxUnitsOnLine; ++i) {
            units.append({port, i, QStringLiteral("КРУ-%1 яч. %2").arg(port).arg(i + 1),
                          numberedByLine ? port * 100 + i : 0});
        }
    }
    return units;
}

// The overview of a station of nine lines: a few alarms, one acknowledged, COM9's adapter
// pulled out.
void ShootLineOverview(Shots& shots) {
    Station station(NineFullLines(true));
    station.OpenPortWindows();
    const std::map<int, std::pair<int, UnitAnswer>> alarms{{2, {3, {0, 2}}},
                                                           {3, {5, {0, 3}}},
                                                           {4, {12, {0, 2}}},
                                                           {6, {10, {0, 1}}},
                                                           {7, {20, {0, 1}}}};
    for (int port = 1; port <= 8; ++port) {
        station.PollCycle(port, [&alarms, port](int i) {
            const auto alarm = alarms.find(port);
            return alarm != alarms.end() && alarm->second.first == i ? alarm->second.second
                                                                     : UnitAnswer{};
        });
    }
    station.LoseLine(9);
    station.Pass(20);
    station.Acknowledge(2, 3);
    for (int port = 1; port <= 9; ++port) {
        station.Window(port)->hide();
    }
    station.page->ShowLineOverview();
    CLineOverviewDialog* overview = station.page->m_pLineOverview.get();
    overview->m_pGrid->setCurrentCell(0, 0);
    shots.Window(*overview, QStringLiteral("line-overview.png"));
}

// An alarm flood: every unit of nine lines of 32 in alarm, nobody has acknowledged any yet.
void PollFlood(Station& station) {
    station.OpenPortWindows();
    for (int port = 1; port <= 9; ++port) {
        station.PollCycle(port, [](int) { return UnitAnswer{0, 3}; });
    }
}

// The console in a flood, filling the screen as it opens; on the wide screen the operator
// looked at the summary (F2) before asking for the console (F6), and the summary comes in as
// wide as it was.
void ShootConsole(Shots& shots, Station& station, const QSize& screen, const QString& name,
                  bool summaryFirst) {
    if (summaryFirst) {
        station.page->ShowAlarmSummary();
        Shots::Settle();
    }
    station.page->ShowAlarmConsole();
    CAlarmConsole* console = station.page->Console();
    console->m_pTabs->setCurrentIndex(0);
    shots.Screen(screen, {console}, name);
}

// The pictures of a 1920x1080 screen.
void ShootWideScreen(Shots& shots) {
    ShootDialogsAndReports(shots);
    ShootPortWindows(shots);
    ShootLineOverview(shots);
    Station flood(NineFullLines(false));
    PollFlood(flood);
    ShootConsole(shots, flood, kWideScreen, QStringLiteral("alarm-console.png"), true);
}

// The pictures of a 1366x768 screen: the console in a flood, then the overview over the port
// windows once the console is closed.
void ShootNarrowScreen(Shots& shots) {
    Station flood(NineFullLines(false));
    PollFlood(flood);
    ShootConsole(shots, flood, kNarrowScreen, QStringLiteral("alarm-console-1366.png"), false);
    flood.page->CloseAlarmConsole();
    flood.page->m_pAlarmSummary->hide();
    CLineOverviewDialog* overview = flood.page->m_pLineOverview.get();
    flood.page->ShowLineOverview();
    overview->move((kNarrowScreen.width() - overview->width()) / 2, Shots::kCaptionHeight);
    QList<QWidget*> windows;
    for (int port = 1; port <= 9; ++port) {
        windows.append(flood.Window(port));
    }
    windows.append(overview);
    shots.Screen(kNarrowScreen, windows, QStringLiteral("line-overview-1366.png"));
}

// Offscreen, on one screen of the size given, whatever the desktop the tool is run from.
bool UseOwnScreen(const QTemporaryDir& scratch, const QSize& size) {
    const QJsonObject screen{
        {"name", QStringLiteral("tavolin-%1x%2").arg(size.width()).arg(size.height())},
        {"x", 0},
        {"y", 0},
        {"width", size.width()},
        {"height", size.height()},
        {"logicalDpi", 96},
        {"logicalBaseDpi", 96},
        {"dpr", 1}};
    const QJsonObject config{{"screens", QJsonArray{screen}}, {"windowFrameMargins", false}};
    QFile file(scratch.filePath(QStringLiteral("screen.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config).toJson()) < 0 ||
        !file.flush()) {
        return false;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + file.fileName().toLocal8Bit());
    return true;
}

// The offscreen platform says on every window that it has no window manager to tell.
QtMessageHandler g_standardHandler = nullptr;
void QuietPlatform(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!message.startsWith(QLatin1String("This plugin does not support")) && g_standardHandler) {
        g_standardHandler(type, context, message);
    }
}

int Usage() {
    std::fprintf(stderr, "usage: tavolin-screenshots [--screen 1366x768] OUTPUT_DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    bool narrow = false;
    QString output;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--screen") && i + 1 < argc &&
            QString::fromLocal8Bit(argv[i + 1]) == QLatin1String("1366x768")) {
            narrow = true;
            ++i;
        } else if (output.isEmpty() && !argument.startsWith(QLatin1Char('-'))) {
            output = argument;
        } else {
            return Usage();
        }
    }
    if (output.isEmpty()) {
        return Usage();
    }
    QTemporaryDir scratch;
    if (!scratch.isValid() || !UseOwnScreen(scratch, narrow ? kNarrowScreen : kWideScreen)) {
        std::fprintf(stderr, "cannot set up the offscreen screen\n");
        return 1;
    }
    g_standardHandler = qInstallMessageHandler(QuietPlatform);
    QApplication application(argc, argv);
    output = QDir(output).absolutePath();
    if (!QDir().mkpath(output)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(output));
        return 1;
    }
    // No tone from the sample alarms.
    platform::SetBeepHandler([](int, int) {});
    Shots shots(output);
    if (narrow) {
        ShootNarrowScreen(shots);
        return shots.AllSaved() ? 0 : 1;
    }
    ShootWideScreen(shots);
    QProcess narrowRun;
    narrowRun.setProcessChannelMode(QProcess::ForwardedChannels);
    narrowRun.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--screen"), QStringLiteral("1366x768"), output});
    const bool narrowDone = narrowRun.waitForFinished(5 * 60 * 1000) &&
                            narrowRun.exitStatus() == QProcess::NormalExit &&
                            narrowRun.exitCode() == 0;
    if (!narrowDone) {
        std::fprintf(stderr, "the 1366x768 pictures were not made\n");
    }
    return shots.AllSaved() && narrowDone ? 0 : 1;
}
