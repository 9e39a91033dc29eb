#include "ui/ResultBrowsers.h"

#include "app/CMainApp.h"
#include "data/JournalFile.h"
#include "platform/OperatorMessages.h"
#include "platform/TextCodec.h"
#include "ui/DialogUnits.h"
#include "ui/ReportList.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QAbstractListModel>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>

namespace {

// A window of its own beside the main window, with a caption and a close box only.
void MakeBrowserWindow(QDialog* dialog, const char* name) {
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog->setModal(false);
}

// The list above, the buttons below it on a row; stretches give the gaps of the form between
// and around the buttons.
void LayOut(QDialog* dialog, QWidget* list, QSize listUnits,
            const QList<std::pair<int, QPushButton*>>& gapsAndButtons, int trailingGap) {
    QSize least = dlu::Size(dialog, listUnits.width(), listUnits.height());
    // A report is as wide as its columns, which may be wider than the form's list.
    if (const auto* report = qobject_cast<const QTableWidget*>(list)) {
        least.setWidth(std::max(least.width(), ReportListFullWidth(report)));
    }
    list->setMinimumSize(least);
    auto* buttons = new QHBoxLayout;
    for (const auto& [gap, button] : gapsAndButtons) {
        buttons->addStretch(gap);
        buttons->addWidget(button);
    }
    buttons->addStretch(trailingGap);
    auto* layout = new QVBoxLayout(dialog);
    const int marginX = dlu::X(dialog, 7);
    const int marginY = dlu::Y(dialog, 7);
    layout->setContentsMargins(marginX, marginY, marginX, marginY);
    layout->setSpacing(dlu::Y(dialog, 9));
    layout->addWidget(list, 1);
    layout->addLayout(buttons);
}

// Hides the window and tells its owner once; queued, so the owner can delete the window in
// its slot without pulling it from under the event being handled.
template <typename Dialog, typename Emit>
void CloseBrowser(Dialog* dialog, bool& closed, Emit emitClosed) {
    dialog->QDialog::reject();
    if (closed) {
        return;
    }
    closed = true;
    QMetaObject::invokeMethod(dialog, emitClosed, Qt::QueuedConnection);
}

// The journal's lines newest first, decoded as they are shown.
class ReversedLinesModel : public QAbstractListModel {
public:
    ReversedLinesModel(JournalLines lines, QObject* parent)
        : QAbstractListModel(parent), m_lines(std::move(lines)) {}

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : m_lines.Count();
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_lines.Count()) {
            return {};
        }
        return m_lines.Line(m_lines.Count() - 1 - index.row());
    }

private:
    JournalLines m_lines;
};

// Reads the whole file from fd straight into bytes; false on a read error (a directory gives
// EISDIR here).
bool ReadAll(int fd, QByteArray& bytes) {
    struct stat info {};
    qsizetype size = 0;
    bytes.resize(::fstat(fd, &info) == 0 && info.st_size > 0
                     ? static_cast<qsizetype>(info.st_size) + 1
                     : qsizetype(1) << 16);
    for (;;) {
        if (size == bytes.size()) {
            // The file grew since fstat: room for more.
            bytes.resize(bytes.size() * 2);
        }
        const ssize_t got =
            ::read(fd, bytes.data() + size, static_cast<size_t>(bytes.size() - size));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            bytes.truncate(size);
            return true;
        }
        size += got;
    }
}

}  // namespace

// --- the clock results --------------------------------------------------------------------

CDateTimeRqstResultatesBrowseDialog::CDateTimeRqstResultatesBrowseDialog(
    const QList<ClockResult>& results, QWidget* parent)
    : QDialog(parent), m_arrResults(results) {
    MakeBrowserWindow(this, "dateTimeBrowser");
    setWindowTitle(kTitle);
    m_pList = MakeReportList(this, {{QStringLiteral("Индекс"), Qt::AlignHCenter, 50},
                                    {QStringLiteral("Название"), Qt::AlignLeft, 290},
                                    {QStringLiteral("Дата/Время"), Qt::AlignLeft, 120}});
    m_pList->setRowCount(static_cast<int>(m_arrResults.size()));
    for (int row = 0; row < m_arrResults.size(); ++row) {
        const ClockResult& result = m_arrResults[row];
        SetReportRow(m_pList, row,
                     {QString::number(result.nId), result.strName, result.strDateTime});
    }
    FitReportColumns(m_pList);
    m_pClose = dlu::Button(this, QStringLiteral("Закрыть"), "close", 107, 16);
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::reject);
    LayOut(this, m_pList, {326, 156}, {{101, m_pClose}}, 118);
}

void CDateTimeRqstResultatesBrowseDialog::reject() {
    CloseBrowser(this, m_bClosed, [this] { emit Closed(); });
}

// --- the recorder view --------------------------------------------------------------------

CJournalBrowseDialog::CJournalBrowseDialog(CMainApp& app, const QList<RecorderEntry>& entries,
                                           int objectId, QWidget* parent)
    : QDialog(parent), m_nObjectId(objectId), m_app(app) {
    MakeBrowserWindow(this, "journalBrowser");
    setWindowTitle(m_app.GetObjectNameById(m_nObjectId));
    for (const RecorderEntry& entry : entries) {
        if (entry.nId == m_nObjectId) {
            m_arrEntries.append(entry);
        }
    }
    m_pList = MakeReportList(this, {{QStringLiteral("Событие"), Qt::AlignLeft, 247},
                                    {QStringLiteral("Сост-е"), Qt::AlignLeft, 58},
                                    {QStringLiteral("Дата/Время"), Qt::AlignLeft, 100}});
    m_pList->setRowCount(static_cast<int>(m_arrEntries.size()));
    for (int row = 0; row < m_arrEntries.size(); ++row) {
        const RecorderEntry& entry = m_arrEntries[row];
        SetReportRow(m_pList, row, {entry.strMessage, entry.strState, entry.strTime});
    }
    FitReportColumns(m_pList);
    m_pSave = dlu::Button(this, QStringLiteral("Сохранить"), "save", 88, 16);
    m_pClose = dlu::Button(this, QStringLiteral("Закрыть"), "close", 88, 16);
    connect(m_pSave, &QPushButton::clicked, this, &CJournalBrowseDialog::OnSave);
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::reject);
    LayOut(this, m_pList, {289, 199}, {{25, m_pSave}, {59, m_pClose}}, 29);
}

bool CJournalBrowseDialog::SaveTo(const QString& path) {
    QFile file(path);
    // Unbuffered: a failing write is seen at the line it failed on, not at some later flush.
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    const auto write = [&](const QString& text) {
        if (ok) {
            const QByteArray bytes = platform::EncodeCp1251Lossy(text);
            ok = file.write(bytes) == bytes.size();
        }
    };
    write(m_app.GetObjectNameById(m_nObjectId) + QStringLiteral("\r\n====================\r\n"));
    const QString gap = QStringLiteral("   ");
    for (const RecorderEntry& entry : m_arrEntries) {
        write(entry.strState + gap + entry.strMessage + gap + entry.strTime +
              QStringLiteral("\r\n"));
    }
    if (!ok) {
        platform::ShowOperatorMessage(kSaveFailure);
    }
    return ok;
}

QString CJournalBrowseDialog::AskSavePath() {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(
        {QStringLiteral("Text Files (*.txt)"), QStringLiteral("All Files (*.*)")});
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setDirectory(m_strSavedPath.isEmpty() ? QDir::currentPath()
                                                 : QFileInfo(m_strSavedPath).absolutePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

void CJournalBrowseDialog::OnSave() {
    const QString path = AskSavePath();
    if (path.isEmpty()) {
        return;
    }
    m_strSavedPath = path;
    SaveTo(path);
}

void CJournalBrowseDialog::reject() {
    CloseBrowser(this, m_bClosed, [this] { emit Closed(m_nSlot); });
}

// --- the dump -----------------------------------------------------------------------------

CRgstrDumpBrowseDialog::CRgstrDumpBrowseDialog(CMainApp& app, const QList<DumpRow>& rows,
                                               int objectId, QWidget* parent)
    : QDialog(parent), m_nObjectId(objectId) {
    MakeBrowserWindow(this, "dumpBrowser");
    setWindowTitle(app.GetObjectNameById(m_nObjectId));
    for (const DumpRow& row : rows) {
        if (row.nId == m_nObjectId) {
            m_arrRows.append(row);
        }
    }
    m_pList = MakeReportList(this, {{QStringLiteral("Адрес записи"), Qt::AlignHCenter, 85},
                                    {QStringLiteral("Байт 0"), Qt::AlignLeft, 50},
                                    {QStringLiteral("Байт 1"), Qt::AlignLeft, 50},
                                    {QStringLiteral("Байт 2"), Qt::AlignLeft, 50},
                                    {QStringLiteral("Байт 3"), Qt::AlignLeft, 50}});
    m_pList->setRowCount(static_cast<int>(m_arrRows.size()));
    for (int index = 0; index < m_arrRows.size(); ++index) {
        const DumpRow& row = m_arrRows[index];
        SetReportRow(m_pList, index,
                     {row.strOffset, row.strByte0, row.strByte1, row.strByte2, row.strByte3});
    }
    FitReportColumns(m_pList);
    m_pClose = dlu::Button(this, QStringLiteral("Закрыть"), "close", 86, 18);
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::reject);
    LayOut(this, m_pList, {208, 155}, {{61, m_pClose}}, 61);
}

void CRgstrDumpBrowseDialog::reject() {
    CloseBrowser(this, m_bClosed, [this] { emit Closed(m_nSlot); });
}

// --- the journal file ---------------------------------------------------------------------

std::optional<JournalLines> JournalLines::Read(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL: a journal that appeared meanwhile is read, never created over.
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return JournalLines();
        }
        if (errno == EEXIST) {
            fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        }
    }
    if (fd < 0) {
        return std::nullopt;
    }
    JournalLines lines;
    // A writer appends a batch under an exclusive lock: the reader sees whole lines only.
    const bool read = ::flock(fd, LOCK_SH) == 0 && ReadAll(fd, lines.m_bytes);
    ::close(fd);
    if (!read) {
        return std::nullopt;
    }
    const char* data = lines.m_bytes.constData();
    const qsizetype size = lines.m_bytes.size();
    // Journal lines run about 70 bytes.
    lines.m_lines.reserve(static_cast<size_t>(size / 64 + 1));
    qsizetype start = 0;
    while (start < size) {
        const void* found = std::memchr(data + start, '\n', static_cast<size_t>(size - start));
        const qsizetype end = found ? static_cast<const char*>(found) - data : size;
        qsizetype length = end - start;
        if (found && length > 0 && data[end - 1] == '\r') {
            --length;
        }
        lines.m_lines.push_back({start, length});
        start = end + 1;
    }
    return lines;
}

QString JournalLines::Line(int index) const {
    if (index < 0 || index >= Count()) {
        return {};
    }
    const Span& span = m_lines[static_cast<size_t>(index)];
    return platform::DecodeCp1251(QByteArrayView(m_bytes).sliced(span.start, span.length));
}

CLogFileBrowseDialog::CLogFileBrowseDialog(CMainApp& app, int objectId, QWidget* parent)
    : QDialog(parent), m_nObjectId(objectId) {
    MakeBrowserWindow(this, "logFileBrowser");
    setWindowTitle(kTitlePrefix + app.GetObjectNameById(m_nObjectId));

    m_pList = new QListView(this);
    m_pList->setObjectName(QStringLiteral("list"));
    m_pList->setSelectionMode(QAbstractItemView::NoSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Every row is one line of text: the view lays out a million rows without asking each.
    m_pList->setUniformItemSizes(true);

    const QString fileName = journal_file::JournalFileName(m_nObjectId);
    std::optional<JournalLines> lines = JournalLines::Read(app.DataFilePath(fileName));
    if (!lines) {
        platform::ShowOperatorMessage(kReadFailure + fileName);
        lines.emplace();
    }
    m_pList->setModel(new ReversedLinesModel(std::move(*lines), m_pList));

    m_pClose = new QPushButton(QStringLiteral("Закрыть"), this);
    m_pClose->setObjectName(QStringLiteral("close"));
    m_pClose->setMinimumSize(dlu::Size(this, 50, 17));
    m_pClose->setDefault(true);
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::reject);
    LayOut(this, m_pList, {265, 249}, {{108, m_pClose}}, 114);
}

void CLogFileBrowseDialog::reject() {
    CloseBrowser(this, m_bClosed, [this] { emit Closed(m_nSlot); });
}
