#include "comm/ClockSetting.h"
#include "comm/ObservedObjects.h"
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

void CPortChannel::ReadUnitClocks() {
    // Cleared first: a port that did not open must not pass an earlier run's readings off as
    // this one's.
    m_arrClockResults.clear();
    if (!m_bConfigured) {
        return;
    }
    ForEachObservedObject([this](int, const ObservationObject& object) {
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
        m_arrClockResults.append({object.nId, object.Name(), ClockReplyText(reply)});
        platform::SleepMs(100);
        return true;
    });
}

void CPortChannel::SetUnitClocks(const ClockSetting& setting) {
    if (!m_bConfigured) {
        return;
    }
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

void CPortChannel::ResetUnits() {
    if (!m_bConfigured) {
        return;
    }
    ForEachObservedObject([this](int index, const ObservationObject& object) {
        if (!Send(BuildResetRequest(WireAddress(object)))) {
            ReportLineFault(kWriteError);
            return false;
        }
        StateRow reset;
        reset.nId = object.nId;
        reset.strName = object.Name();
        reset.strState = StateText(2);
        reset.strTime = CurrentJournalTime();
        // The line first, then its count, stored at once: a line the journal refused is left
        // to the next recorder copy, and a crash cannot leave the line without its count.
        if (m_pContext->WriteJournal(reset)) {
            AddToEventCount(*m_pContext, index, 1);
            m_pContext->SaveEventCount(index);
        }
        m_arrDoneIds.append(object.nId);
        platform::SleepMs(kResetPauseMs);
        return true;
    });
}

void CPortChannel::WriteUnitByte(std::uint8_t memoryAddress, std::uint8_t value) {
    if (!m_bConfigured) {
        return;
    }
    ForEachObservedObject([&](int, const ObservationObject& object) {
        if (!Send(BuildWriteMemoryByteRequest(WireAddress(object), memoryAddress, value))) {
            ReportLineFault(kWriteError);
            return false;
        }
        m_arrDoneIds.append(object.nId);
        platform::SleepMs(kWriteMemoryBytePauseMs);
        return true;
    });
}

void CPortChannel::ClearRecorders() {
    if (!m_bConfigured) {
        return;
    }
    ForEachObservedObject([this](int index, const ObservationObject& object) {
        for (int k = 0; k < kRecorderSize; ++k) {
            if (!Send(BuildWriteMemoryByteRequest(WireAddress(object), static_cast<Byte>(k),
                                                  kClearedImage[size_t(k)]))) {
                ReportLineFault(kWriteError);
                return false;
            }
            platform::SleepMs(kRecorderClearWritePauseMs);
        }
        // Stored at once: the unit and the file must agree even when the command stops here.
        m_pContext->SetEventCount(index, 0);
        m_pContext->SaveEventCount(index);
        m_arrDoneIds.append(object.nId);
        return true;
    });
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
    m_apNotices[size_t(address & (kAddressCount - 1))] = std::move(notice);
    platform::PostOperatorNotice(text, platform::MessageIcon::Warning);
}
