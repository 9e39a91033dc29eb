// Renders the README's pictures of the windows, with sample data, on whatever platform Qt
// runs on (offscreen works): tavolin-screenshots OUTPUT_DIR.
#include "app/CMainApp.h"
#include "data/JournalFile.h"
#include "tests/support/TempWorkDir.h"
#include "ui/CAutorizationDialog.h"
#include "ui/CTavolinPropertySheet.h"
#include "ui/CommandInputDialogs.h"
#include "ui/ConfigurationPages.h"
#include "ui/ResultBrowsers.h"
#include "ui/Workstation.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimeEdit>

namespace {

bool Save(QWidget& window, const QString& path) {
    window.show();
    QApplication::processEvents();
    return window.grab().save(path);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QString output = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : ".").absolutePath();
    TempWorkDir dir;
    CMainApp app;

    CAutorizationDialog login(app);
    login.m_pUserName->setText(QStringLiteral("admin"));
    login.m_pPassword->setText(QStringLiteral("secret"));
    bool saved = Save(login, output + "/login.png");
    login.hide();

    const struct {
        int port, address;
        const char* name;
    } objects[] = {{1, 1, "Ввод 1 секции"},
                   {1, 2, "Ввод 2 секции"},
                   {1, 3, "Секционный выключатель"},
                   {2, 7, "ТП-7 отходящая линия"}};
    for (const auto& object : objects) {
        app.AddObject(object.port, object.address, QString::fromUtf8(object.name));
    }
    app.AddRule(1, 0, QStringLiteral("Дуговое замыкание"));
    app.SetCurrentUser(QString(), 1);
    std::unique_ptr<CTavolinPropertySheet> sheet = ui::BuildMainWindow(app);
    sheet->m_pTabs->setCurrentIndex(1);
    saved = Save(*sheet, output + "/objects-page.png") && saved;
    sheet->hide();

    CByteWriterDialog byteWriter(app);
    byteWriter.m_pAddress->setText(QStringLiteral(" 1F"));
    byteWriter.m_pValue->setText(QStringLiteral("A5"));
    saved = Save(byteWriter, output + "/byte-writer.png") && saved;
    byteWriter.hide();

    CDateTimeInputDialog dateTime(app);
    dateTime.m_pDate->setDate(QDate(2024, 3, 14));
    dateTime.m_pTime->setTime(QTime(10, 22, 5));
    saved = Save(dateTime, output + "/date-time.png") && saved;
    dateTime.hide();

    const int id = app.Objects()[0].nId;
    const QString name = app.Objects()[0].Name();
    CDateTimeRqstResultatesBrowseDialog clocks(
        {{id, name, QStringLiteral("14/03/24 10:22:05")},
         {app.Objects()[1].nId, app.Objects()[1].Name(), QStringLiteral("14/03/24 10:22:06")},
         {app.Objects()[3].nId, app.Objects()[3].Name(), QStringLiteral("14/03/24 10:22:04")}},
        nullptr);
    saved = Save(clocks, output + "/clock-results.png") && saved;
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
    saved = Save(recorder, output + "/recorder-view.png") && saved;
    recorder.hide();

    QList<DumpRow> dump;
    for (int offset = 0; offset < 64; offset += 4) {
        const auto hex = [](int value) { return QString::number(value, 16).toUpper(); };
        dump.append({id, hex(offset), hex((offset * 37) & 0xFF), hex((offset * 11 + 3) & 0xFF),
                     hex(offset / 4), hex(0xFF - offset)});
    }
    CRgstrDumpBrowseDialog dumpView(app, dump, id, nullptr);
    saved = Save(dumpView, output + "/dump.png") && saved;
    dumpView.hide();

    QStringList lines;
    for (int i = 0; i < 12; ++i) {
        const QString time = QStringLiteral("14/03/24 %1:%2:05")
                                 .arg(8 + i, 2, 10, QLatin1Char('0'))
                                 .arg(i * 4, 2, 10, QLatin1Char('0'));
        lines.append(i % 2 ? journal_file::FormatEventLine(id, name, QStringLiteral("Возврат"),
                                                           QStringLiteral("Норм"), time)
                           : journal_file::FormatEventLine(id, name,
                                                           QStringLiteral("Дуговое замыкание"),
                                                           QStringLiteral("Авария"), time));
    }
    journal_file::AppendLines(app.DataFilePath(journal_file::JournalFileName(id)), lines);
    CLogFileBrowseDialog journal(app, id, nullptr);
    saved = Save(journal, output + "/journal-file.png") && saved;

    journal.m_pText->setText(QStringLiteral("дуговое"));
    journal.m_pFrom->setText(QStringLiteral("2024-03-14 10:00"));
    journal.m_pTo->setText(QStringLiteral("2024-03-14 16:00"));
    journal.ApplyFilter();
    while (journal.IsSearching()) {
        QApplication::processEvents();
    }
    saved = journal.ExportTo(dir.FilePath("Journal_1.csv")) && saved;
    saved = Save(journal, output + "/journal-search.png") && saved;
    return saved ? 0 : 1;
}
