#include "comm/ClockSetting.h"
#include "comm/ObservedObjects.h"
#include "comm/RecorderRing.h"
#include "data/JournalFile.h"
#include "data/ObjectsFile.h"
#include "platform/OperatorMessages.h"
#include "platform/Sleep.h"

#include <QDateTime>

using namespace protocol;

namespace {

const QString kWriteError = QStringLiteral("Ошибка записи в порт !");
const QString kCommunicationError = QStringLiteral("Ошибка коммуникации !");

// The cleared recorder image, byte by byte as the clear writes it.
const RecorderImage kClearedImage = ClearedRecorderImage();

}  // namespace

void AddToEventCount(ICommContext& context, int objectIndex, int delta) {
    platform::CriticalSectionLock lock(g_csObjectsFile);
    const QList<ObservationObject>& objects = context.Objects();
    if (objectIndex >= 0 && objectIndex < objects.size()) {
        context.SetEventCount(objectIndex,
                              static_cast<std::uint16_t>(objects[objectIndex].wEventCount + delta));
    }
}

QString CurrentJournalTime() {
    return journal_file::FormatLocalTime(QDateTime::currentDateTime());
}

void CPortChannel::ReadUnitClocks(CommandResults& results) {
    if (!m_bConfigured) {
        return;
    }
    ResultsScope scope(*this, results);
    ForEachObservedObject([&](int, const ObservationObject& object) {
        // A late reply of the unit before must not pass for this unit's clock.
        Purge();
        if (!Send(BuildReadClockRequest(WireAddress(object)))) {
            ReportLineFault(kWriteError);
            return false;
        }
        platform::SleepMs(kClockReplyWaitMs);
        const int waiting = BytesWaiting();
        if (waiting < 0) {
            ReportLineFault(kCommunicationError);
            return false;
        }
        if (waiting == 0) {
            PostCommErrorNotice(m_nPort, object.nAddress, object.Name(), CommErrorNotice::kNoReply);
            platform::SleepMs(100);
            return true;
        }
        std::uint8_t reply[kClockReplyLength];
        if (Receive(reply, kClockReplyLength) <= 0) {
            platform::SleepMs(100);
            return true;
        }
        if (!CheckFrame(reply, kClockReplyLength)) {
            PostCommErrorNotice(m_nPort, object.nAddress, object.Name(),
                                CommErrorNotice::kBadCheckByte);
            return true;
        }
        results.m_arrClockResults.append({object.nId, object.Name(), ClockReplyText(reply)});
        platform::SleepMs(100);
        return true;
    });
}

void CPortChannel::SetUnitClocks(const ClockSetting& setting, CommandResults& results) {
    if (!m_bConfigured) {
        return;
    }
    ResultsScope scope(*this, results);
    ForEachObservedObject([&](int, const ObservationObject& object) {
        if (!Send(BuildSetClockRequest(WireAddress(object), setting))) {
            ReportLineFault(kWriteError);
            return false;
        }
        platform::SleepMs(kSetClockPauseMs);
        return true;
    });
}

bool CPortChannel::BroadcastClock(ClockSetting& setting) {
    if (!m_bConfigured) {
        return false;
    }
    setting.SetNow();
    if (!Send(BuildSetClockRequest(kBroadcastAddress, setting))) {
        ReportLineFault(QStringLiteral("Ошибка записи в порт %1 !").arg(m_nPort));
        return false;
    }
    platform::SleepMs(kSetClockPauseMs);
    return true;
}

void CPortChannel::ResetUnits(CommandResults& results) {
    if (!m_bConfigured) {
        return;
    }
    ResultsScope scope(*this, results);
    ForEachObservedObject([&](int index, const ObservationObject& object) {
        // The reset is an event no flag announces: owed until it is journalled, so that a
        // program stopped before then has the next one read the counter.
        NoteFlagSpent(index);
        if (!Send(BuildResetRequest(WireAddress(object)))) {
            ReportLineFault(kWriteError);
            return false;
        }
        platform::SleepMs(kResetPauseMs);
        if (JournalReset(index)) {
            results.m_arrDoneIds.append(object.nId);
        } else {
            platform::PostOperatorNotice(
                QStringLiteral("Сброс не подтвержден: объект %1").arg(object.nId),
                platform::MessageIcon::Warning);
        }
        return true;
    });
    m_pacer.Flush();
}

bool CPortChannel::JournalReset(int objectIndex) {
    const ObservationObject object = m_pContext->Objects()[objectIndex];
    RecorderImage image{};
    std::vector<int> received;
    // The reset is the unit's newest event only if its counter moved: a unit that did not hear
    // it must not be counted, or the next read would journal its whole ring again.
    if (!ReadRecorderBlocks(object.nAddress, object.Name(), kRecorderCopyTiming, {0}, image,
                            &received, true) ||
        received.empty()) {
        return false;
    }
    const int counter = RecorderEventCounter(image);
    const event_accounting::CounterReading reading =
        event_accounting::ReadCounter(counter, object.wEventCount);
    if (reading.nEvents == 0) {
        NoteJournalCaughtUp(objectIndex);
        return false;
    }
    if (reading.nEvents > 1 || reading.bCleared) {
        // Events before the reset that are not in the journal yet go first, from the ring,
        // with the count just below the reset's: the recorder as it stood before the reset.
        RecorderImage before = image;
        const int position = RecorderWritePosition(image) & ~(kRecorderSlotSize - 1);
        const int previous =
            position <= kRecorderFirstSlot ? kRecorderLastSlot : position - kRecorderSlotSize;
        before[kRecorderWritePositionOffset] = static_cast<Byte>(previous);
        before[kRecorderCounterHighOffset] = static_cast<Byte>(((counter - 1) >> 8) & 0xFF);
        before[kRecorderCounterLowOffset] = static_cast<Byte>((counter - 1) & 0xFF);
        const event_accounting::CounterReading older =
            event_accounting::ReadCounter(counter - 1, object.wEventCount);
        std::vector<int> more;
        for (int block : RecorderBlocksOf(NewestRecorderSlots(before, older.nEntries))) {
            if (block != 0) {
                more.push_back(block);
            }
        }
        if (!more.empty() &&
            !ReadRecorderBlocks(object.nAddress, object.Name(), kRecorderCopyTiming, more, image,
                                &received, true)) {
            // Heard (the counter moved), but its older entries could not be read: they and
            // the reset are left to a read of the counter, and the mark keeps them owed.
            event_accounting::OnRead(m_aUnitEvents[size_t(object.nAddress & (kAddressCount - 1))],
                                     false, event_accounting::NowMs());
            return true;
        }
        std::copy(image.begin() + kRecorderFirstSlot, image.end(),
                  before.begin() + kRecorderFirstSlot);
        if (!CopyNewRecorderEntries(objectIndex, before, received, false)) {
            // Heard, but the older events could not be stored (told inside): all of them,
            // the reset too, are left to a read of the counter.
            return true;
        }
    }
    StateRow reset;
    reset.nId = object.nId;
    reset.strName = object.Name();
    reset.strState = StateText(2);
    reset.strTime = CurrentJournalTime();
    QString error;
    // The line and its count in one commit: a crash cannot leave one without the other.
    const ICommContext::CopyOutcome outcome = m_pContext->CommitJournalEvent(
        objectIndex, reset, static_cast<std::uint16_t>(counter), &error);
    if (outcome == ICommContext::CopyOutcome::Done) {
        NoteJournalCaughtUp(objectIndex);
    } else {
        // Left in the unit's recorder: a read of its counter takes it.
        event_accounting::OnRead(m_aUnitEvents[size_t(object.nAddress & (kAddressCount - 1))],
                                 false, event_accounting::NowMs());
        TellCopyFailure(error.isEmpty()
                            ? QStringLiteral("Ошибка записи в журнал объекта %1 !").arg(object.nId)
                            : error,
                        false);
    }
    return true;
}

void CPortChannel::WriteUnitByte(std::uint8_t memoryAddress, std::uint8_t value,
                                 CommandResults& results) {
    if (!m_bConfigured) {
        return;
    }
    ResultsScope scope(*this, results);
    ForEachObservedObject([&](int, const ObservationObject& object) {
        if (!Send(BuildWriteMemoryByteRequest(WireAddress(object), memoryAddress, value))) {
            ReportLineFault(kWriteError);
            return false;
        }
        results.m_arrDoneIds.append(object.nId);
        platform::SleepMs(kWriteMemoryBytePauseMs);
        return true;
    });
}

void CPortChannel::ClearRecorders(CommandResults& results) {
    if (!m_bConfigured) {
        return;
    }
    ResultsScope scope(*this, results);
    ForEachObservedObject([this](int index, const ObservationObject& object) {
        int written = 0;
        for (; written < kRecorderSize; ++written) {
            if (!Send(BuildWriteMemoryByteRequest(WireAddress(object), static_cast<Byte>(written),
                                                  kClearedImage[size_t(written)]))) {
                ReportLineFault(kWriteError);
                break;
            }
            platform::SleepMs(kRecorderClearWritePauseMs);
        }
        // A clear cut short after the header may still have zeroed the counter: the count
        // follows it if the counter can be read.
        if (written > kRecorderCounterLowOffset) {
            ConfirmClear(index);
        }
        return written == kRecorderSize;
    });
    m_pacer.Flush();
}

void CPortChannel::ConfirmClear(int objectIndex) {
    const ObservationObject object = m_pContext->Objects()[objectIndex];
    // The count follows the unit only once its counter reads 0: a clear the unit did not
    // hear, with the count set to 0, would have the next read journal its whole ring again.
    // A count left above the counter is taken as a cleared recorder by the next read.
    RecorderImage image{};
    std::vector<int> received;
    if (ReadRecorderBlocks(object.nAddress, object.Name(), kRecorderCopyTiming, {0}, image,
                           &received, true) &&
        !received.empty() && RecorderEventCounter(image) == 0) {
        m_pContext->SetEventCount(objectIndex, 0);
        QString error;
        if (!m_pContext->SaveEventCount(objectIndex, &error)) {
            TellCopyFailure(error, false);
        }
        if (m_pResults) {
            m_pResults->m_arrDoneIds.append(object.nId);
        }
        return;
    }
    platform::PostOperatorNotice(
        QStringLiteral("Очистка регистратора не подтверждена: объект %1").arg(object.nId),
        platform::MessageIcon::Warning);
}

QString CommErrorNotice::Text() const {
    const QString text =
        nCode == kBadCheckByte
            ? QStringLiteral(
                  "Ошибка контрольной суммы при запросе объекта \"%1\" ! Порт : %2, адрес : %3")
            : QStringLiteral("Нет связи с объектом \"%1\" ! Порт : %2, адрес : %3");
    return text.arg(strName, QString::number(nPort), QString::number(nAddress));
}

void CPortChannel::PostCommErrorNotice(int port, int address, const QString& name, int code) {
    auto notice = std::make_unique<CommErrorNotice>(CommErrorNotice{address, name, code, port});
    const QString text = notice->Text();
    if (m_pResults) {
        m_pResults->m_apNotices[size_t(address & (kAddressCount - 1))] = std::move(notice);
    }
    platform::PostOperatorNotice(text, platform::MessageIcon::Warning);
}
