// The unit commands of the observation page: checks, workers, the wait, and what the
// operator sees at the end (messages and result windows).
#include "app/CMainApp.h"
#include "app/CommandRun.h"
#include "platform/OperatorMessages.h"
#include "ui/CAutorizationDialog.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CommandInputDialogs.h"
#include "ui/ResultBrowsers.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

namespace {

// Pixels that each result window of one command lies to the right of and below the one before it.
constexpr int kCascadeStep = 20;

// Runs the authorization dialog modally. Whatever ends it other than Accepted, closing it
// included, counts as a refusal.
bool Confirmed(CMainApp& app) {
    CAutorizationDialog confirmation(app);
    return confirmation.exec() == QDialog::Accepted;
}

}  // namespace

// Every command handler of the page asks this first. A missing selection is told to the operator,
// while a busy application or page refuses silently. The page counts as busy until the end step in
// WaitForCommand has run, so also after the time limit has passed.
bool CObservationPropertyPage::MayStartCommand(bool needsSelection) {
    if (needsSelection && m_app.SelectedObjects() == 0) {
        platform::ShowOperatorMessage(command_texts::kNoObjectSelected);
        return false;
    }
    return !m_app.IsBusy() && m_nCommandsRunning == 0;
}

namespace {

// "1 окно", "2 окна", "5 окон", "21 окно".
QString WindowsText(int count) {
    // The last two digits decide the exceptions, the last one the rest: 21 gives "окно", but 11
    // gives "окон"; 22 gives "окна", but 112 (tens is 12) gives "окон".
    const int tens = count % 100;
    const int units = count % 10;
    if (units == 1 && tens != 11) {
        return QStringLiteral("%1 окно").arg(count);
    }
    if (units >= 2 && units <= 4 && (tens < 12 || tens > 14)) {
        return QStringLiteral("%1 окна").arg(count);
    }
    return QStringLiteral("%1 окон").arg(count);
}

}  // namespace

// Returns true when the command may go on. upTo is for commands that open windows only for the
// units that succeeded, where the number selected is merely the upper bound.
bool CObservationPropertyPage::MayOpenWindows(bool upTo) {
    // Hundreds of windows at once took the desk's memory and buried everything else.
    const int count = m_app.SelectedObjects();
    // The limit itself still passes without a question.
    if (count <= kWindowsWithoutAsking) {
        return true;
    }
    QMessageBox box(QMessageBox::Question, QGuiApplication::applicationName(),
                    QStringLiteral("Команда откроет %1%2. Продолжить?")
                        .arg(upTo ? QStringLiteral("до ") : QString(), WindowsText(count)),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("manyWindowsQuestion"));
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    // Enter and Esc both land on "Нет", so a stray key never opens the windows.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

// The run is started first and then handed to the wait, which takes over the page's share of it.
void CObservationPropertyPage::RunCommand(UnitCommand command) {
    auto run = std::make_shared<CommandRun>(m_app, command);
    run->Start();
    WaitForCommand(std::move(run));
}

// Takes a run that is already started and returns at once; the outcome is told later from the
// wait's signals. The run is shared by the wait's check, the end step and m_runningCommands, so it
// outlives the handler or dialog that made it.
void CObservationPropertyPage::WaitForCommand(std::shared_ptr<CommandRun> run) {
    const UnitCommandRules& rules = run->Rules();
    auto* wait = new CCommandWait([run] { return run->Finished(); }, rules.limitMinutes,
                                  rules.bProgress ? m_pProgress : nullptr, this, m_commandClock);
    // The count and the list go up and down together: the count makes MayStartCommand refuse, the
    // list lets StopCommandsForExit reach the run.
    ++m_nCommandsRunning;
    m_runningCommands.append(run);
    m_pCommandStatus->hide();
    // The one way a command ends, in time or late. The wait is deleted later because this runs
    // inside its own signal. The captured pointer keeps the run alive after it leaves the list,
    // and End comes last because TellOutcome still reads the run's outcomes and verdict by
    // reference.
    const auto end = [this, wait, run] {
        wait->deleteLater();
        --m_nCommandsRunning;
        m_runningCommands.removeAll(run);
        TellOutcome(*run);
        run->End();
    };
    connect(wait, &CCommandWait::Finished, this, end);
    // Nothing is ended here: the count stays up, and the run stays in the list until LateFinished.
    connect(wait, &CCommandWait::TimeLimitPassed, this, [this] {
        platform::ShowOperatorMessage(command_texts::kTimeLimitExceeded);
        m_pProgress->setValue(0);
        // The workers go on (a unit is never left half written) and the page stays busy:
        // say so, rather than leave the operator guessing why nothing can be started.
        m_pCommandStatus->setText(kCommandStillRuns);
        m_pCommandStatus->show();
    });
    connect(wait, &CCommandWait::LateFinished, this, [this, end] {
        m_pCommandStatus->setText(kCommandEndedLate);
        platform::LogDiagnostic(kCommandEndedLate);
        // What the command brought is shown now, as it would have been within the limit.
        end();
    });
    // Started only when all three signals are connected, so that none can come before its handler
    // is there.
    wait->Start();
}

// Only asks the runs to stop and does not wait for them. The flag is set before the requests, so a
// run that ends from then on gets its untold lines logged by TellOutcome instead of shown.
void CObservationPropertyPage::StopCommandsForExit() {
    m_bEndingForExit = true;
    for (const auto& run : m_runningCommands) {
        run->RequestStop();
    }
}

void CObservationPropertyPage::OnRequestDate() {
    if (MayStartCommand(true)) {
        RunCommand(UnitCommand::RequestDate);
    }
}

void CObservationPropertyPage::OnSetDate() {
    // The busy check comes before the authorization, so that nobody is asked to confirm a command
    // that could not start.
    if (!MayStartCommand(false) || !Confirmed(m_app)) {
        return;
    }
    CDateTimeInputDialog dialog(m_app, this);
    // The dialog hands over its own run, which is therefore waited for here and not started.
    // Accepted without a run leaves nothing to wait for.
    if (dialog.exec() == QDialog::Accepted && dialog.Run()) {
        WaitForCommand(dialog.Run());
    }
}

void CObservationPropertyPage::OnWriteByte() {
    if (!MayStartCommand(true)) {
        return;
    }
    CByteWriterDialog dialog(m_app, this);
    if (dialog.exec() == QDialog::Accepted && dialog.Run()) {
        WaitForCommand(dialog.Run());
    }
}

void CObservationPropertyPage::OnResetUnits() {
    if (MayStartCommand(true) && Confirmed(m_app)) {
        RunCommand(UnitCommand::ResetUnits);
    }
}

void CObservationPropertyPage::OnClearRecorder() {
    if (MayStartCommand(true)) {
        RunCommand(UnitCommand::ClearRecorder);
    }
}

void CObservationPropertyPage::OnRecorder() {
    // Asks with "до", since a unit that fails gets no window.
    if (MayStartCommand(true) && MayOpenWindows(true)) {
        RunCommand(UnitCommand::Recorder);
    }
}

void CObservationPropertyPage::OnDump() {
    if (MayStartCommand(true) && MayOpenWindows(true)) {
        RunCommand(UnitCommand::Dump);
    }
}

void CObservationPropertyPage::OnJournal() {
    // Asks with the plain number, since the journal window opens for failed units too.
    if (MayStartCommand(true) && MayOpenWindows(false)) {
        RunCommand(UnitCommand::Journal);
    }
}

// Called once per run, from the end step. The user actions are logged first, so they are recorded
// on exit as well; after that come the windows, and the verdict's message last.
void CObservationPropertyPage::TellOutcome(CommandRun& run) {
    const QList<UnitOutcome>& outcomes = run.Outcomes();
    const CommandVerdict& verdict = run.Verdict();
    for (const QString& action : verdict.actionLog) {
        m_app.LogUserAction(action);
    }
    if (m_bEndingForExit) {
        // The program ends once this is told: no window and no box to wait for a click.
        for (const QString& line : verdict.untold) {
            platform::LogDiagnostic(line);
        }
        return;
    }
    switch (run.Command()) {
        case UnitCommand::RequestDate:
        case UnitCommand::SetDate:
            ShowClockResults(outcomes, run.Command() == UnitCommand::SetDate);
            break;
        case UnitCommand::Recorder:
            OpenBrowsers(m_arrJournalBrowsers, outcomes, true,
                         &CObservationPropertyPage::ForgetJournalBrowser,
                         [this](const UnitOutcome& outcome) {
                             return new CJournalBrowseDialog(m_app, outcome.entries, outcome.nId,
                                                             this);
                         });
            m_pProgress->setValue(0);
            break;
        case UnitCommand::Dump:
            OpenBrowsers(
                m_arrDumpBrowsers, outcomes, true, &CObservationPropertyPage::ForgetDumpBrowser,
                [this](const UnitOutcome& outcome) {
                    return new CRgstrDumpBrowseDialog(m_app, outcome.dump, outcome.nId, this);
                });
            m_pProgress->setValue(0);
            break;
        case UnitCommand::Journal:
            // The journal file is there whatever the copy came to.
            OpenBrowsers(m_arrLogFileBrowsers, outcomes, false,
                         &CObservationPropertyPage::ForgetLogFileBrowser,
                         [this](const UnitOutcome& outcome) {
                             return new CLogFileBrowseDialog(m_app, outcome.nId, this);
                         });
            m_pProgress->setValue(0);
            break;
        // Nothing to open, and the progress bar is left as it stands; only the verdict's message
        // may follow.
        case UnitCommand::ResetUnits:
            break;
        case UnitCommand::WriteByte:
        case UnitCommand::ClearRecorder:
        case UnitCommand::SyncClock:
            m_pProgress->setValue(0);
            break;
    }
    if (const QString message = verdict.Message(); !message.isEmpty()) {
        platform::ShowOperatorMessage(message, verdict.MessageIcon());
    }
}

// Keeps at most one window of readings: the first results create it, later ones refresh it, and
// once it is closed ForgetDateTimeBrowser clears the pointer so that the next results create a new
// one.
void CObservationPropertyPage::ShowClockResults(const QList<UnitOutcome>& outcomes,
                                                bool afterSetting) {
    m_arrAllClockResults = ClockReadingsInPortOrder(outcomes);
    // After a setting that read nothing back, the progress bar keeps its place.
    if (afterSetting && m_arrAllClockResults.isEmpty()) {
        return;
    }
    if (!m_arrAllClockResults.isEmpty()) {
        if (!m_pDateTimeBrowser) {
            m_pDateTimeBrowser =
                new CDateTimeRqstResultatesBrowseDialog(m_arrAllClockResults, this);
            connect(m_pDateTimeBrowser, &CDateTimeRqstResultatesBrowseDialog::Closed, this,
                    &CObservationPropertyPage::ForgetDateTimeBrowser);
            m_pDateTimeBrowser->show();
        } else {
            // The open window stays the one window of results, but it must not go on
            // showing the earlier readings as current.
            m_pDateTimeBrowser->ShowNewerReadings(m_arrAllClockResults,
                                                  QDateTime::currentDateTime());
        }
    }
    m_pProgress->setValue(0);
}

// Makes, places and shows a window per outcome and adds it to the list of its kind. With doneOnly
// false, failed units get a window as well. Closed passes the window's slot to forget, which
// releases it.
template <typename Browser, typename Make>
void CObservationPropertyPage::OpenBrowsers(QList<Browser*>& windows,
                                            const QList<UnitOutcome>& outcomes, bool doneOnly,
                                            void (CObservationPropertyPage::*forget)(int),
                                            Make make) {
    // The cascade starts anew for each command: its first window is at 20, 20 and its third at 60,
    // 60.
    m_nCascadeX = 0;
    m_nCascadeY = 0;
    for (const UnitOutcome& outcome : outcomes) {
        // A unit that failed has said so (its notice, or the command's message): no window.
        if (doneOnly && !outcome.Done()) {
            continue;
        }
        Browser* browser = make(outcome);
        Cascade(browser);
        browser->show();
        windows.append(browser);
        // The slot is the window's index in the list and stays valid for its whole life. After
        // slots 0, 1 and 2, closing 1 leaves a gap and the next window gets 3.
        browser->m_nSlot = static_cast<int>(windows.size()) - 1;
        connect(browser, &Browser::Closed, this, forget);
    }
}

void CObservationPropertyPage::Cascade(QWidget* window) {
    m_nCascadeX += kCascadeStep;
    m_nCascadeY += kCascadeStep;
    window->move(m_nCascadeX, m_nCascadeY);
}

namespace {

// Releases the window in a slot. A slot out of range or already emptied is ignored, so a second
// Closed from the same window does nothing.
template <typename Browser>
void Forget(QList<Browser*>& windows, int slot) {
    if (slot < 0 || slot >= windows.size() || !windows[slot]) {
        return;
    }
    // The browser asked from its own button or close box: it goes once that is done.
    windows[slot]->deleteLater();
    // Emptied, not removed: removal would shift the later windows, and their m_nSlot would then
    // name a neighbour.
    windows[slot] = nullptr;
}

}  // namespace

// Slots are counted separately in each list, so every kind of window needs its own forget method.
void CObservationPropertyPage::ForgetJournalBrowser(int slot) {
    Forget(m_arrJournalBrowsers, slot);
}

void CObservationPropertyPage::ForgetDumpBrowser(int slot) {
    Forget(m_arrDumpBrowsers, slot);
}

void CObservationPropertyPage::ForgetLogFileBrowser(int slot) {
    Forget(m_arrLogFileBrowsers, slot);
}

void CObservationPropertyPage::ForgetDateTimeBrowser() {
    if (m_pDateTimeBrowser) {
        m_pDateTimeBrowser->deleteLater();
        m_pDateTimeBrowser = nullptr;
    }
}
