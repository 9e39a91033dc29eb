// The settings, the event rules, the journals and the action log of the application context.
#include "app/CMainApp.h"

#include "data/JournalFile.h"
#include "data/SettingsFile.h"
#include "platform/OperatorMessages.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <cmath>

// The folder is worked out anew on each call, so a later SetDataDirectory or a change of the
// working directory moves the stores from the next call on. QDir::filePath only joins the names;
// it does not look whether the file exists.
QString CMainApp::DataFilePath(const QString& fileName) const {
    return QDir(m_strDataDirectory.isEmpty() ? QDir::currentPath() : m_strDataDirectory)
        .filePath(fileName);
}

std::optional<LinkThreshold> CMainApp::ReadLinkSettings(const QString& path,
                                                        LinkSettingsText* text) {
    const QFileInfo info(path);
    if (!info.exists()) {
        // Returns before text is touched, so for an absent file the caller's two strings stay as
        // they were.
        return LinkThreshold{};
    }
    // A FIFO or a device at the name would hold the start until a writer came.
    if (!info.isFile()) {
        if (text) {
            *text = {QStringLiteral("(не обычный файл)"), QStringLiteral("(не обычный файл)")};
        }
        return std::nullopt;
    }
    QSettings settings(path, QSettings::IniFormat);
    // Both values are read as text first, so that a refused one can be handed back as written. A
    // missing key takes its default: a file with only warnMinRequests=50 gives 10 % of 50
    // requests.
    const QString percentText =
        settings.value(QStringLiteral("link/warnFailurePercent"), QStringLiteral("10"))
            .toString()
            .trimmed();
    const QString requestsText =
        settings.value(QStringLiteral("link/warnMinRequests"), QStringLiteral("20"))
            .toString()
            .trimmed();
    if (text) {
        *text = {percentText, requestsText};
    }
    bool percentOk = false;
    bool requestsOk = false;
    const double percent = percentText.toDouble(&percentOk);
    const int requests = requestsText.toInt(&requestsOk);
    // "nan" and "inf" read as numbers, and a NaN threshold would never be reached: the
    // warning would be off without a word.
    if (settings.status() != QSettings::NoError || !percentOk || !std::isfinite(percent) ||
        percent <= 0 || percent > 100 || !requestsOk || requests < 1) {
        return std::nullopt;
    }
    // The file holds a percentage, the threshold a fraction: 12.5 becomes 0.125.
    return LinkThreshold{percent / 100.0, requests};
}

bool CMainApp::LoadSettings() {
    return settings_file::Load(DataFilePath(QString::fromLatin1(settings_file::kFileName)),
                               m_bAutoTimeSync);
}

bool CMainApp::SaveSettings() {
    return settings_file::Save(DataFilePath(QString::fromLatin1(settings_file::kFileName)),
                               m_bAutoTimeSync);
}

bool CMainApp::SetAutoTimeSync(bool on) {
    const std::uint8_t stored = m_bAutoTimeSync;
    // The member has to change before the save, because SaveSettings writes the member itself.
    m_bAutoTimeSync = on ? 1 : 0;
    if (SaveSettings()) {
        return true;
    }
    m_bAutoTimeSync = stored;
    return false;
}

bool CMainApp::LoadRules() {
    return rules_file::Load(DataFilePath(QString::fromLatin1(rules_file::kFileName)), m_arrRules,
                            m_nMaxRuleId);
}

bool CMainApp::SaveRules() {
    return rules_file::Save(DataFilePath(QString::fromLatin1(rules_file::kFileName)), m_arrRules);
}

int CMainApp::AddRule(int ls, int mtz, const QString& message) {
    QSet<int> used;
    for (const EventRule& other : m_arrRules) {
        used.insert(other.nId);
    }
    EventRule rule;
    // The search starts after the highest identifier given, not at the first gap: with
    // m_nMaxRuleId 7 and rules 3 and 5 left, the new rule gets 8. The set of used identifiers
    // matters once the count has started from 1 again.
    rule.nId = NextFreeId(m_nMaxRuleId, used);
    if (rule.nId < 0) {
        platform::ShowOperatorMessage(
            QStringLiteral("Свободных идентификаторов ограничений не осталось !"));
        return -1;
    }
    m_nMaxRuleId = rule.nId;
    // Only the low eight bits of ls and mtz are kept, so 257 would be stored as 1.
    rule.nLS = static_cast<std::uint8_t>(ls);
    rule.nMTZ = static_cast<std::uint8_t>(mtz);
    rule.strMessage = message;
    return AppendRule(rule);
}

// Takes the rule with the identifier it carries: duplicates are not looked for and m_nMaxRuleId is
// not raised. Returns the new rule's index.
int CMainApp::AppendRule(const EventRule& rule) {
    m_arrRules.append(rule);
    return static_cast<int>(m_arrRules.size() - 1);
}

// Returns how many rules remain, also when the index was out of range and nothing went. Later
// rules move down by one, so indexes held by a caller no longer fit.
int CMainApp::DeleteRule(int index) {
    if (IsRuleIndex(index)) {
        m_arrRules.removeAt(index);
    }
    return static_cast<int>(m_arrRules.size());
}

void CMainApp::SetRuleLS(int value, int index) {
    if (IsRuleIndex(index)) {
        m_arrRules[index].nLS = static_cast<std::uint8_t>(value);
    }
}

void CMainApp::SetRuleMTZ(int value, int index) {
    if (IsRuleIndex(index)) {
        m_arrRules[index].nMTZ = static_cast<std::uint8_t>(value);
    }
}

bool CMainApp::SetRuleMessage(const QString& message, int index) {
    if (!IsRuleIndex(index)) {
        return false;
    }
    // A refused text leaves the rule's old message in place.
    if (std::optional<QString> problem = rules_file::MessageProblem(message)) {
        platform::ShowOperatorMessage(*problem);
        return false;
    }
    m_arrRules[index].strMessage = message;
    return true;
}

bool CMainApp::IsRuleSavable(int index) const {
    return IsRuleIndex(index) && m_arrRules[index].IsSavable();
}

// Searches by identifier, not by list index. An unknown identifier gives an empty string, just as
// a rule with an empty message does.
QString CMainApp::GetRuleMessage(int id) const {
    for (const EventRule& rule : m_arrRules) {
        if (rule.nId == id) {
            return rule.strMessage;
        }
    }
    return QString();
}

bool CMainApp::WriteJournal(const StateRow& row) {
    const JournalRow line = JournalRowOf(row);
    const QString journal = DataFilePath(journal_file::JournalFileName(row.nId));
    // Lines of a commit killed before its count was stored are cut first: this line would
    // otherwise follow them and be cut with them.
    if (QFileInfo::exists(journal_file::CommitIntentPath(journal))) {
        // Settling takes the commits' locks, so it is done only when an intent file exists; other
        // lines are written without them.
        SettleJournal(row.nId, journal);
    }
    const bool stored = journal_file::AppendJournalLines(journal, {line.Format()});
    // Published whether or not the append succeeded: a full disk must not also keep the
    // event from the dispatch centre.
    if (IStationFeed* feed = m_pStationFeed.load()) {
        feed->JournalLine(ReportOf(row), line);
    }
    return stored;
}

UnitReport CMainApp::ReportOf(const StateRow& row, int port) const {
    UnitReport report{row, 0, 0, 0, {}};
    for (const ObservationObject& object : m_arrObjects) {
        // Port 0 accepts the first object with the identifier; another port must match too.
        // Without a match, port and address stay 0.
        if (object.nId == row.nId && (port == 0 || object.nPort == port)) {
            report.nPort = object.nPort;
            report.nAddress = object.nAddress;
            break;
        }
    }
    // The shelf is looked up by identifier alone, so it is filled in even when no object matched.
    if (const std::optional<alarms::Shelf> shelf = m_alarmDesk.ShelfOf(row.nId)) {
        report.nShelvedUntilMs = shelf->nUntilMs;
        report.strShelfReason = shelf->strReason;
    }
    return report;
}

void CMainApp::LogUserAction(const QString& action) {
    QString line;
    {
        // The lock keeps group and name a matching pair while a login changes them. It is released
        // before the file is written, so a slow disk does not hold up threads asking for the
        // current user.
        std::lock_guard lock(m_userMutex);
        line = journal_file::FormatActionLine(m_nUserGroup, m_strUserName, action,
                                              QDateTime::currentDateTime());
    }
    journal_file::AppendActionLine(
        DataFilePath(QString::fromLatin1(journal_file::kActionLogFileName)), line);
}
