// The unit commands of the observation page: checks, workers, the wait, and what the
// operator sees at the end (messages and result windows).
#include "app/CMainApp.h"
#include "app/CommandRun.h"
#include "platform/OperatorMessages.h"
#include "ui/CAutorizationDialog.h"
#include "ui/CObservationPropertyPage.h"
#include "ui/CommandInputDialogs.h"
#include "ui/ResultBrowsers.h"

#include <QLabel>
#include <QProgressBar>

namespace {

constexpr int kCascadeStep = 20;

bool Confirmed(CMainApp& app) {
    CAutorizationDialog confirmation(app);
    return confirmation.exec() == QDialog::Accepted;
}

}  // namespace

bool CObservationPropertyPage::MayStartCommand(bool needsSelection) {
    if (needsSelection && m_app.m_nSelectedObjects == 0) {
        platform::ShowOperatorMessage(command_texts::kNoObjectSelected);
        return false;
    }
    return !m_app.IsBusy();
}

void CObservationPropertyPage::RunCommand(UnitCommand command, const PortOperation& operation,
                                          CommandEnd onEnd) {
    auto run = std::make_shared<CommandRun>(m_app);
    const bool allStarted = run->Start(operation);
    WaitForCommand(command, std::move(run), allStarted, std::move(onEnd));
}

void CObservationPropertyPage::WaitForCommand(UnitCommand command, std::shared_ptr<CommandRun> run,
                                              bool allStarted, CommandEnd onEnd) {
    const UnitCommandRules& rules = RulesOf(command);
    auto* wait = new CCommandWait([run] { return run->Finished(); }, rules.limitMinutes,
                                  rules.bProgress ? m_pProgress : nullptr, this, m_commandClock);
    ++m_nCommandsRunning;
    m_pCommandStatus->hide();
    connect(wait, &CCommandWait::Finished, this, [this, wait, run, allStarted, onEnd, &rules] {
        wait->deleteLater();
        --m_nCommandsRunning;
        if (!allStarted) {
            m_pProgress->setValue(0);
            platform::ShowOperatorMessage(rules.strFailure, rules.failureIcon);
            return;
        }
        onEnd(*run);
    });
    connect(wait, &CCommandWait::TimeLimitPassed, this, [this] {
        platform::ShowOperatorMessage(command_texts::kTimeLimitExceeded);
        m_pProgress->setValue(0);
        // The workers go on (a unit is never left half written) and the page stays busy:
        // say so, rather than leave the operator guessing why nothing can be started.
        m_pCommandStatus->setText(kCommandStillRuns);
        m_pCommandStatus->show();
    });
    connect(wait, &CCommandWait::LateFinished, this, [this, wait] {
        wait->deleteLater();
        --m_nCommandsRunning;
        m_pCommandStatus->setText(kCommandEndedLate);
        platform::LogDiagnostic(kCommandEndedLate);
    });
    wait->Start();
}

void CObservationPropertyPage::OnRequestDate() {
    if (!MayStartCommand(true)) {
        return;
    }
    RunCommand(
        UnitCommand::RequestDate, [](CPortChannel& channel) { channel.ReadUnitClocks(); },
        [this](CommandRun& run) { ShowClockResults(run, false); });
}

void CObservationPropertyPage::OnSetDate() {
    if (!MayStartCommand(false) || !Confirmed(m_app)) {
        return;
    }
    CDateTimeInputDialog dialog(m_app, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The dialog started the workers; the run only watches them and takes their results.
    WaitForCommand(UnitCommand::SetDate, std::make_shared<CommandRun>(m_app), true,
                   [this](CommandRun& run) { ShowClockResults(run, true); });
}

void CObservationPropertyPage::OnWriteByte() {
    if (!MayStartCommand(true)) {
        return;
    }
    CByteWriterDialog dialog(m_app, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    WaitForCommand(UnitCommand::WriteByte, std::make_shared<CommandRun>(m_app), true,
                   [this](CommandRun&) {
                       const UnitCommandRules& rules = RulesOf(UnitCommand::WriteByte);
                       m_pProgress->setValue(0);
                       platform::ShowOperatorMessage(rules.strSuccess, rules.successIcon);
                   });
}

void CObservationPropertyPage::OnResetUnits() {
    if (!MayStartCommand(true) || !Confirmed(m_app)) {
        return;
    }
    RunCommand(
        UnitCommand::ResetUnits, [](CPortChannel& channel) { channel.ResetUnits(); },
        [this](CommandRun&) {
            const UnitCommandRules& rules = RulesOf(UnitCommand::ResetUnits);
            m_app.LogUserAction(actions::kResetUnits);
            platform::ShowOperatorMessage(rules.strSuccess, rules.successIcon);
        });
}

void CObservationPropertyPage::OnClearRecorder() {
    if (!MayStartCommand(true)) {
        return;
    }
    RunCommand(
        UnitCommand::ClearRecorder, [](CPortChannel& channel) { channel.ClearRecorders(); },
        [this](CommandRun&) {
            const UnitCommandRules& rules = RulesOf(UnitCommand::ClearRecorder);
            m_pProgress->setValue(0);
            platform::ShowOperatorMessage(rules.strSuccess, rules.successIcon);
        });
}

void CObservationPropertyPage::OnRecorder() {
    if (!MayStartCommand(true)) {
        return;
    }
    RunCommand(
        UnitCommand::Recorder,
        [](CPortChannel& channel) {
            channel.ReadJournals();
            channel.m_bPolling = false;
        },
        [this](CommandRun& run) {
            OpenBrowsers(
                m_arrJournalBrowsers, run, true, &CObservationPropertyPage::ForgetJournalBrowser,
                [this](const CPortChannel* channel, int id) {
                    return new CJournalBrowseDialog(m_app, channel->m_arrRecorderEntries, id, this);
                });
            m_pProgress->setValue(0);
        });
}

void CObservationPropertyPage::OnDump() {
    if (!MayStartCommand(true)) {
        return;
    }
    RunCommand(
        UnitCommand::Dump,
        [](CPortChannel& channel) {
            channel.ReadDumps();
            channel.m_bPolling = false;
        },
        [this](CommandRun& run) {
            OpenBrowsers(m_arrDumpBrowsers, run, true, &CObservationPropertyPage::ForgetDumpBrowser,
                         [this](const CPortChannel* channel, int id) {
                             return new CRgstrDumpBrowseDialog(m_app, channel->m_arrDumpRows, id,
                                                               this);
                         });
            m_pProgress->setValue(0);
        });
}

void CObservationPropertyPage::OnJournal() {
    if (!MayStartCommand(true)) {
        return;
    }
    RunCommand(
        UnitCommand::Journal, [](CPortChannel& channel) { channel.CopyRecorders(); },
        [this](CommandRun& run) {
            OpenBrowsers(m_arrLogFileBrowsers, run, false,
                         &CObservationPropertyPage::ForgetLogFileBrowser,
                         [this](const CPortChannel*, int id) {
                             return new CLogFileBrowseDialog(m_app, id, this);
                         });
            m_pProgress->setValue(0);
        });
}

void CObservationPropertyPage::ShowClockResults(CommandRun& run, bool afterSetting) {
    m_arrAllClockResults = run.TakeClockResults();
    // After a setting that read nothing back, the progress bar keeps its place.
    if (afterSetting && m_arrAllClockResults.isEmpty()) {
        return;
    }
    // An open results window keeps what it shows; newer results do not replace it.
    if (!m_arrAllClockResults.isEmpty() && !m_pDateTimeBrowser) {
        m_pDateTimeBrowser = new CDateTimeRqstResultatesBrowseDialog(m_arrAllClockResults, this);
        connect(m_pDateTimeBrowser, &CDateTimeRqstResultatesBrowseDialog::Closed, this,
                &CObservationPropertyPage::ForgetDateTimeBrowser);
        m_pDateTimeBrowser->show();
    }
    m_pProgress->setValue(0);
}

template <typename Browser, typename Make>
void CObservationPropertyPage::OpenBrowsers(QList<Browser*>& windows, CommandRun& run,
                                            bool skipFailedUnits,
                                            void (CObservationPropertyPage::*forget)(int),
                                            Make make) {
    m_nCascadeX = 0;
    m_nCascadeY = 0;
    for (int row = 0; row < m_arrRows.size(); ++row) {
        const int index = ObjectIndexOfRow(row);
        if (!m_app.IsObjectObserved(index)) {
            continue;
        }
        const ObservationObject& object = m_app.m_arrObjects[index];
        const CPortChannel* channel = run.ChannelOf(object);
        // A unit that failed said so in its notice; it gets no window, and the notice is
        // spent. A port that did not open has no results for any of its units.
        if (skipFailedUnits && (run.TakeNotice(object) != nullptr || !channel)) {
            continue;
        }
        Browser* browser = make(channel, object.nId);
        Cascade(browser);
        browser->show();
        windows.append(browser);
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

template <typename Browser>
void Forget(QList<Browser*>& windows, int slot) {
    if (slot < 0 || slot >= windows.size() || !windows[slot]) {
        return;
    }
    // The browser asked from its own button or close box: it goes once that is done.
    windows[slot]->deleteLater();
    windows[slot] = nullptr;
}

}  // namespace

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
