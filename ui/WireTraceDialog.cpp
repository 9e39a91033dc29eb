/*
 * Shows the frames recorded on one port's channel as lines of text in a window that follows them
 * live. A timer calls Refresh, which asks the channel's trace for frames after m_nLastSequence,
 * appends them to the view and moves that number on. Pausing stops the display but not the
 * recording, so resuming catches up from the same number. The window holds the channel by
 * reference up to its destructor, so the channel must outlive it.
 */
#include "ui/WireTraceDialog.h"

#include "comm/CPortChannel.h"
#include "platform/AtomicFile.h"
#include "platform/OperatorMessages.h"
#include "ui/DialogUnits.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

CWireTraceDialog::CWireTraceDialog(CPortChannel& channel, QWidget* parent)
    : QDialog(parent), m_channel(channel) {
    setObjectName(QStringLiteral("wireTrace%1").arg(channel.Port()));
    setWindowTitle(QStringLiteral("Трасса : порт %1").arg(channel.Port()));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Closing deletes the window, which runs the destructor and withdraws the request for tracing;
    // the window must therefore be created with new.
    setAttribute(Qt::WA_DeleteOnClose);

    m_pView = new QPlainTextEdit(this);
    m_pView->setObjectName(QStringLiteral("frames"));
    m_pView->setReadOnly(true);
    m_pView->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Past this many lines the view drops its oldest ones, so a long trace does not grow without
    // bound.
    m_pView->setMaximumBlockCount(kShownLines);
    m_pView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_pView->setMinimumSize(dlu::Size(this, 420, 200));

    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName(QStringLiteral("status"));
    m_pPause = new QPushButton(QStringLiteral("Пауза"), this);
    m_pPause->setObjectName(QStringLiteral("pause"));
    m_pClear = new QPushButton(QStringLiteral("Очистить"), this);
    m_pClear->setObjectName(QStringLiteral("clear"));
    m_pSave = new QPushButton(QStringLiteral("Сохранить..."), this);
    m_pSave->setObjectName(QStringLiteral("save"));
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    connect(m_pPause, &QPushButton::clicked, this, [this] { SetPaused(!m_bPaused); });
    connect(m_pClear, &QPushButton::clicked, this, &CWireTraceDialog::Clear);
    connect(m_pSave, &QPushButton::clicked, this, &CWireTraceDialog::OnSave);
    connect(close, &QPushButton::clicked, this, &QDialog::close);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_pStatus, 1);
    for (QPushButton* button : {m_pPause, m_pClear, m_pSave, close}) {
        // Otherwise Enter in the dialog could press one of these buttons, since push buttons in a
        // QDialog are auto-default.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pView, 1);
    layout->addLayout(buttons);

    // Only what is recorded from now on is shown.
    const QList<TraceFrame> before = m_channel.Trace().Since(0);
    // Relies on Since giving frames oldest first; 0 stands for nothing recorded yet.
    m_nLastSequence = before.isEmpty() ? 0 : before.last().nSequence;
    m_channel.Trace().Want(true);

    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(kRefreshMs);
    connect(m_pTimer, &QTimer::timeout, this, &CWireTraceDialog::Refresh);
    m_pTimer->start();
}

CWireTraceDialog::~CWireTraceDialog() {
    // Pairs with the Want(true) in the constructor.
    m_channel.Trace().Want(false);
}

void CWireTraceDialog::Refresh() {
    if (m_bPaused) {
        return;
    }
    const QList<TraceFrame> frames = m_channel.Trace().Since(m_nLastSequence);
    if (frames.isEmpty()) {
        return;
    }
    // Frames the ring let go before they were shown leave a gap, which is said.
    const qint64 missed = frames.first().nSequence - m_nLastSequence - 1;
    // With 57 shown last and 61 the first to come, 61 - 57 - 1 = 3 frames are reported missing.
    // After 0 there is no earlier frame to count from, so no gap is reported.
    if (m_nLastSequence > 0 && missed > 0) {
        m_pView->appendPlainText(QStringLiteral("... пропущено кадров: %1").arg(missed));
    }
    QStringList lines;
    lines.reserve(frames.size());
    for (const TraceFrame& frame : frames) {
        lines.append(FormatTraceLine(frame));
    }
    m_pView->appendPlainText(lines.join(u'\n'));
    m_nLastSequence = frames.last().nSequence;
}

void CWireTraceDialog::SetPaused(bool paused) {
    // Must be set before the Refresh below, which returns at once while paused.
    m_bPaused = paused;
    m_pPause->setText(paused ? QStringLiteral("Продолжить") : QStringLiteral("Пауза"));
    m_pStatus->setText(paused ? QStringLiteral("Пауза: кадры копятся, показ остановлен")
                              : QString());
    if (!paused) {
        Refresh();
    }
}

void CWireTraceDialog::Clear() {
    // Empties the channel's own record as well as the view, so frames gathered during a pause and
    // not yet shown go too. m_nLastSequence stays where it was.
    m_channel.Trace().Clear();
    m_pView->clear();
}

QString CWireTraceDialog::ShownText() const {
    return m_pView->toPlainText();
}

bool CWireTraceDialog::SaveTo(const QString& path) {
    // Saves what the view holds: gap notices are included, while lines already dropped and frames
    // held back by a pause are not.
    QByteArray text = ShownText().toUtf8();
    if (!text.isEmpty()) {
        // The view's text has no line end after its last line; an empty view gives an empty file.
        text += '\n';
    }
    QString reason;
    if (!platform::WriteFileAtomically(path, text, 0644, &reason)) {
        platform::ShowOperatorMessage(
            QStringLiteral("Трасса не сохранена в файл %1: %2").arg(path, reason),
            platform::MessageIcon::Error);
        return false;
    }
    return true;
}

void CWireTraceDialog::OnSave() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить трассу"),
                                     QStringLiteral("trace_COM%1.txt").arg(m_channel.Port()),
                                     QStringLiteral("Текст (*.txt);;Все файлы (*)"));
    if (!path.isEmpty()) {
        // The result can be ignored because SaveTo has already told the operator of a failure.
        SaveTo(path);
    }
}
