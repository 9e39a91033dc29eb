#include "comm/AlarmWindow.h"
#include "comm/ObservedObjects.h"
#include "platform/Beep.h"
#include "platform/OperatorMessages.h"
#include "platform/Sleep.h"

#include <QDateTime>
#include <algorithm>

using namespace protocol;

namespace {

const QString kChecksumMark = QStringLiteral("Ошиб.КС");

constexpr int kAlarmBeepHz = 500;
constexpr int kAlarmBeepMs = 100;
constexpr int kChecksumBeepHz = 800;
constexpr int kChecksumBeepMs = 50;
constexpr int kPauseAfterUnitMs = 50;
// Lines polled together send 5 ms apart: the nine lines' sends fall at 0..40 ms of the 150 ms
// step and their reply wake-ups at 100..140 ms, each in a slot of its own.
constexpr int kPortPhaseMs = 5;

// The fields of a row for a unit that cannot be heard.
void FillNoConnection(StateRow& row) {
    row.strState = QStringLiteral("Нет связи");
    row.bLinkFault = true;
    row.nEventCode = 0;
    row.strMessage.clear();
    row.strTime = CurrentJournalTime();
}

}  // namespace

void CPortChannel::RaiseAlarmWindow() {
    if (m_pAlarmWnd) {
        m_pAlarmWnd->Raise();
    }
}

bool CPortChannel::Attend(const StateRow& row, int frequencyHz, int durationMs) {
    const AlarmAttention attention =
        m_pContext ? m_pContext->ObserveAlarm(m_nPort, row) : AlarmAttention::Announce;
    if (attention == AlarmAttention::None) {
        return false;
    }
    // Raised once, when the alarm became new: raised on every reply, the windows of the
    // ports in alarm took turns on top and buried whatever the operator worked in.
    if (attention == AlarmAttention::Announce) {
        RaiseAlarmWindow();
    }
    if (frequencyHz > 0) {
        platform::QueueTone(m_nPort, frequencyHz, durationMs);
    }
    return true;
}

bool CPortChannel::DecodeStateReply(const std::uint8_t* reply, StateRow& row, const QString& mark) {
    if (!mark.isEmpty()) {
        row.strTime.clear();
        row.strState = mark;
        row.bLinkFault = true;
        return false;
    }
    const StateReply decoded =
        ParseStateReply(std::span<const Byte, kStateReplyLength>(reply, kStateReplyLength));
    row.nEventCode = decoded.nEventCode;
    if (decoded.nEventCode > 0) {
        row.strState = AlarmText(decoded.nEventCode);
        row.strMessage = m_pContext ? m_pContext->GetRuleMessage(decoded.nEventCode) : QString();
    } else {
        row.strState = StateText(decoded.nStateCode);
    }
    row.strTime = decoded.strTime;
    return decoded.bEventFlag;
}

void CPortChannel::MarkNoConnection(StateRow& row) {
    FillNoConnection(row);
    Attend(row, kAlarmBeepHz, kAlarmBeepMs);
}

void CPortChannel::MarkLineAway(bool alert) {
    m_arrStateRows.clear();
    AlarmAttention attention = AlarmAttention::None;
    const LinkQuality::Clock::time_point now = LinkQuality::Clock::now();
    ForEachObservedObject([&](int, const ObservationObject& object) {
        const int a = object.nAddress & (kAddressCount - 1);
        // Unheard from this moment on, the unit is lost at once, as after its fourth missed
        // reply: the first reply once the line is back ends the outage (a flagged one copies
        // the recorder), and a unit still silent then gets no second journal line.
        while (!m_missedReplyCounters.CountUp(a)) {
        }
        StateRow row;
        row.nId = object.nId;
        row.strName = object.Name();
        FillNoConnection(row);
        row.link = m_linkQuality.Of(a, now);
        m_arrStateRows.append(row);
        // Every unit's alarm is noted; the line sounds one tone when it goes away.
        attention = std::max(attention, m_pContext ? m_pContext->ObserveAlarm(m_nPort, row)
                                                   : AlarmAttention::Announce);
        if (!m_outageCounters.CountUp(a)) {
            m_pContext->WriteJournal(row);
        }
        return true;
    });
    for (const StateRow& row : m_arrStateRows) {
        m_lastRows.insert(row.nId, row);
    }
    if (alert && attention != AlarmAttention::None) {
        if (attention == AlarmAttention::Announce) {
            RaiseAlarmWindow();
        }
        platform::QueueTone(m_nPort, kAlarmBeepHz, kAlarmBeepMs);
    }
}

void CPortChannel::StaggerPolling() {
    m_pacer.AlignNextSend(std::chrono::milliseconds(kStateReplyWaitMs + kPauseAfterUnitMs),
                          std::chrono::milliseconds((m_nPort - 1) * kPortPhaseMs));
}

void CPortChannel::PollCycle() {
    if (!m_bConfigured) {
        return;
    }
    QString mark;
    m_arrStateRows.clear();

    // The row shown for a unit whose reply is missing this cycle but not yet long enough to
    // count as lost: its own row of the previous cycle, so row i stays object i's row.
    auto heldRow = [this](const ObservationObject& object) {
        StateRow row = m_lastRows.value(object.nId);
        row.nId = object.nId;
        row.strName = object.Name();
        return row;
    };

    ForEachObservedObject([&](int index, const ObservationObject& object) {
        const int a = object.nAddress & (kAddressCount - 1);
        m_pacer.BeforeSend();
        // A reply that came after its wait (the previous unit's, most likely) would be read
        // as this unit's; thrown away, it stays a missed reply of its own unit.
        Purge();
        if (!Send(BuildStateRequest(WireAddress(object)))) {
            // A device that went away is the poll thread's to reopen; polling goes on.
            if (!DropLineIfGone()) {
                ReportLineFault(QStringLiteral("Ошибка записи в порт %1 !!!").arg(m_nPort));
                m_bPolling = false;
            }
            return false;
        }
        m_linkQuality.Request(a, LinkQuality::Clock::now());
        m_pacer.Sent(std::chrono::milliseconds(kStateReplyWaitMs));
        m_pacer.AwaitReply();
        std::uint8_t reply[kStateReplyLength] = {};
        StateRow row;
        const int waiting = BytesWaiting();
        if (waiting < 0) {
            if (!DropLineIfGone()) {
                ReportLineFault(QStringLiteral("Ошибка коммуникации ! ") +
                                QStringLiteral("порт - %1").arg(m_nPort));
            }
            return false;
        }
        const int received = waiting > 0 ? Receive(reply, kStateReplyLength) : 0;
        // The reply is in, or is not coming: what is done with it (a journal line, a recorder
        // copy asked for) counts inside the pause after the unit. A reply still arriving when
        // its wait ended is paused after from the moment it was taken.
        if (waiting == 0 || waiting >= kStateReplyLength) {
            m_pacer.TakenWhenDue(std::chrono::milliseconds(kPauseAfterUnitMs));
        } else {
            m_pacer.Taken(std::chrono::milliseconds(kPauseAfterUnitMs));
        }
        const bool goodCheck = received > 0 && CheckFrame(reply, kStateReplyLength);
        if (received > 0) {
            // UTC: local time costs a time-zone file check per call, and this runs per reply.
            m_linkQuality.Reply(a, goodCheck, LinkQuality::Clock::now(),
                                QDateTime::currentDateTimeUtc());
        } else {
            m_linkQuality.Timeout(a, LinkQuality::Clock::now());
        }
        row.link = m_linkQuality.Of(a, LinkQuality::Clock::now());
        const auto append = [&](StateRow shown) {
            shown.link = row.link;
            m_arrStateRows.append(shown);
            if (m_fnRowReady) {
                m_fnRowReady(static_cast<int>(m_arrStateRows.size() - 1), m_arrStateRows.back());
            }
        };
        event_accounting::UnitEvents& events = m_aUnitEvents[size_t(a)];
        if (waiting > 0) {
            if (received <= 0) {
                // Bytes were there but could not be read: a flag may have been among them.
                event_accounting::OnUnusableReply(events, true);
                append(heldRow(object));
            } else {
                bool checksumTripped = false;
                if (goodCheck) {
                    if (m_checksumCounters.CountDown(a)) {
                        mark.clear();
                    }
                } else if (m_checksumCounters.CountUp(a)) {
                    mark = kChecksumMark;
                    checksumTripped = true;
                }
                row.nId = object.nId;
                row.strName = object.Name();
                DecodeStateReply(reply, row, mark);
                // The flag is the reply's own, whatever the row shows: a row standing under the
                // cycle's checksum mark still spent its unit's flag.
                const bool flagged = (reply[0] & 0x80) != 0;
                if (row.bLinkFault) {
                    Attend(row, checksumTripped ? kChecksumBeepHz : 0, kChecksumBeepMs);
                } else if (row.nEventCode > 0) {
                    Attend(row, kAlarmBeepHz, kAlarmBeepMs);
                } else if (m_pContext) {
                    // A healthy reply ends the unit's standing alarm.
                    m_pContext->ObserveAlarm(m_nPort, row);
                }
                m_missedReplyCounters.TakeTripped(a);
                if (flagged) {
                    // Kept before anything is done with it: a program stopped from here on
                    // leaves the event to the next one's read.
                    NoteFlagSpent(index);
                }
                if (!goodCheck ||
                    !StateReplyClockPlausible(
                        std::span<const Byte, kStateReplyLength>(reply, kStateReplyLength))) {
                    // Shown as it decodes, never journalled nor counted: its bits cannot be
                    // trusted (a failed check, or noise that passed it), and a flag bit among
                    // them may be the unit's, so the counter decides.
                    event_accounting::OnUnusableReply(events, flagged);
                } else if (event_accounting::OnReply(events, flagged) ==
                           event_accounting::Action::Journal) {
                    if (row.bLinkFault) {
                        // The row stands under the checksum mark and shows no event: a read
                        // of the counter takes it instead.
                        event_accounting::OnJournalled(events, false, event_accounting::NowMs());
                    } else {
                        // The line and its count need no line: they run while the next unit's
                        // reply is awaited (or at the end of the cycle).
                        m_pacer.WhileAwaiting([this, index, row] { JournalEvent(index, row); });
                    }
                }
                append(row);
                m_outageCounters.Reset(a);
            }
        } else {
            event_accounting::OnUnusableReply(events, false);
            // A reply still on its way is thrown away before the next request; its flag, if
            // it has one, then asks for a read.
            m_nUnansweredStateAddress = a;
            if (m_missedReplyCounters.CountUp(a)) {
                row.nId = object.nId;
                row.strName = object.Name();
                MarkNoConnection(row);
                append(row);
                if (!m_outageCounters.CountUp(a)) {
                    m_pContext->WriteJournal(row);
                }
            } else {
                append(heldRow(object));
            }
        }
        return true;
    });
    // The last unit's event is stored inside the pause owed after it.
    m_pacer.Flush();

    for (const StateRow& row : m_arrStateRows) {
        m_lastRows.insert(row.nId, row);
    }
}

void CPortChannel::JournalEvent(int objectIndex, const StateRow& row) {
    const QList<ObservationObject>& objects = m_pContext->Objects();
    if (objectIndex < 0 || objectIndex >= objects.size()) {
        return;
    }
    const ObservationObject& object = objects[objectIndex];
    event_accounting::UnitEvents& events =
        m_aUnitEvents[size_t(object.nAddress & (kAddressCount - 1))];
    const bool toldAlready = events.nReadFailures > 0;
    QString error;
    // The line is synced before its count is stored, and taken back when the count cannot be:
    // the journal and the count never disagree, whatever stops the program between the two.
    const bool stored = m_pContext->CommitJournalEvent(
                            objectIndex, row, static_cast<std::uint16_t>(object.wEventCount + 1),
                            &error) == ICommContext::CopyOutcome::Done;
    // Not stored: the event is in the unit's recorder, and a read of its counter takes it.
    event_accounting::OnJournalled(events, stored, event_accounting::NowMs());
    if (stored) {
        NoteJournalCaughtUp(objectIndex);
    } else {
        TellCopyFailure(error.isEmpty()
                            ? QStringLiteral("Ошибка записи в журнал объекта %1 !").arg(object.nId)
                            : error,
                        toldAlready);
    }
}
