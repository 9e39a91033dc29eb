#include "comm/ObservedObjects.h"
#include "comm/RecorderRing.h"
#include "data/JournalFile.h"
#include "data/ObjectsFile.h"
#include "platform/OperatorMessages.h"
#include "platform/Sleep.h"

#include <QDate>
#include <thread>

using namespace protocol;

namespace {

void ShowError(const QString& text) {
    platform::ShowOperatorMessage(text, platform::MessageIcon::Error);
}

// A retried copy's failure, on standard error: the first failure was told in a box.
QString RetryFailureLine(const QString& text) {
    return QStringLiteral("Повтор копирования регистратора: ") + text;
}

RecorderEntry EntryOfSlot(const RecorderImage& image, int offset, int id, const QString& name,
                          const ICommContext& context, int year) {
    const RecorderSlot slot = ParseRecorderSlot(
        std::span<const Byte, kRecorderSlotSize>(&image[size_t(offset)], kRecorderSlotSize), year);
    const QString state =
        slot.nEventCode != 0 ? AlarmText(slot.nEventCode) : StateText(slot.nStateCode);
    return {id, name, state, context.GetRuleMessage(slot.nEventCode), slot.strTime};
}

}  // namespace

std::optional<RecorderImage> CPortChannel::ReadRecorderImage(int address, const QString& name,
                                                             const RecorderTiming& timing) {
    RecorderImage image{};
    int repeats = 0;
    for (int offset = 0; offset < kRecorderSize;) {
        // While polling, a device that went away is told by the poll thread, which copies
        // the recorder again once the line is back.
        m_pacer.BeforeSend();
        // A block that came after its wait would otherwise stand in for the next one.
        Purge();
        if (!Send(BuildReadRecorderBlockRequest(static_cast<Byte>(address), Byte(offset)))) {
            if (!(DropLineIfGone() && m_bPollThreadRunning)) {
                ReportLineFault(QStringLiteral("Ошибка записи в порт !"));
            }
            return std::nullopt;
        }
        m_pacer.Sent(std::chrono::milliseconds(timing.nReplyWaitMs));
        m_pacer.AwaitReply();
        const int waiting = BytesWaiting();
        if (waiting < 0) {
            if (!(DropLineIfGone() && m_bPollThreadRunning)) {
                ReportLineFault(QStringLiteral("Ошибка коммуникации !"));
            }
            return std::nullopt;
        }
        if (waiting == 0) {
            if (m_bRetryingCopy) {
                platform::LogDiagnostic(RetryFailureLine(
                    CommErrorNotice{address, QString(), CommErrorNotice::kNoReply, m_nPort}
                        .Text()));
            } else {
                PostCommErrorNotice(m_nPort, address, timing.bForCopy ? QString() : name,
                                    CommErrorNotice::kNoReply);
            }
            return std::nullopt;
        }
        std::uint8_t block[kRecorderBlockReplyLength];
        const int received = Receive(block, kRecorderBlockReplyLength);
        if (waiting >= kRecorderBlockReplyLength) {
            m_pacer.TakenWhenDue(std::chrono::milliseconds(timing.nBlockPauseMs));
        } else {
            m_pacer.Taken(std::chrono::milliseconds(timing.nBlockPauseMs));
        }
        if (received > 0) {
            if (!CheckFrame(block, kRecorderBlockReplyLength)) {
                if (++repeats <= 3) {
                    m_pacer.Taken(std::chrono::milliseconds(timing.nBadCheckRepeatPauseMs));
                    continue;
                }
                if (timing.bForCopy) {
                    TellCopyFailure(
                        QStringLiteral("Ошибка контрольной суммы при копировании регистратора "
                                       "в файл ! порт - %1, адрес - %2")
                            .arg(m_nPort)
                            .arg(address));
                } else {
                    PostCommErrorNotice(m_nPort, address, name, CommErrorNotice::kBadCheckByte);
                }
                return std::nullopt;
            }
            std::copy_n(block, kRecorderBlockSize, image.begin() + offset);
            repeats = 0;
        }
        offset += kRecorderBlockSize;
    }
    // No pause is owed after the image's last block: the next image may start at once.
    m_pacer.Taken(std::chrono::milliseconds(0));
    return image;
}

void CPortChannel::DecodeRecorder(const ObservationObject& object, const RecorderImage& image) {
    const int year = QDate::currentDate().year();
    const QString name = object.Name();
    for (int offset : WalkRecorderRing(image)) {
        m_arrRecorderEntries.append(
            EntryOfSlot(image, offset, object.nId, name, *m_pContext, year));
    }
}

void CPortChannel::BuildDumpRows(const ObservationObject& object, const RecorderImage& image) {
    auto hex = [&image](int at) { return QString::asprintf("%X", image[size_t(at)]); };
    for (int offset = 0; offset < kRecorderSize; offset += kRecorderSlotSize) {
        m_arrDumpRows.append({object.nId, QString::asprintf("%X", offset), hex(offset),
                              hex(offset + 1), hex(offset + 2), hex(offset + 3)});
    }
}

void CPortChannel::ReadJournals() {
    if (!m_bConfigured) {
        return;
    }
    m_arrRecorderEntries.clear();
    ForEachObservedObject([this](int, const ObservationObject& object) {
        if (auto image = ReadRecorderImage(object.nAddress, object.Name(), kRecorderViewTiming)) {
            DecodeRecorder(object, *image);
            m_arrDoneIds.append(object.nId);
        }
        return true;
    });
}

void CPortChannel::ReadDumps() {
    if (!m_bConfigured) {
        return;
    }
    m_arrDumpRows.clear();
    ForEachObservedObject([this](int, const ObservationObject& object) {
        if (auto image = ReadRecorderImage(object.nAddress, object.Name(), kRecorderViewTiming)) {
            BuildDumpRows(object, *image);
        }
        return true;
    });
}

void CPortChannel::CopyRecorders() {
    if (!m_bConfigured) {
        return;
    }
    m_arrCopiedIds.clear();
    ForEachObservedObject([this](int index, const ObservationObject&) {
        ReadRecorderForCopy(index);
        return true;
    });
    m_pacer.Flush();
}

void CPortChannel::CopyRecorderToJournal(int objectIndex) {
    ReadRecorderForCopy(objectIndex);
    m_pacer.Flush();
}

void CPortChannel::ReadRecorderForCopy(int objectIndex) {
    const QList<ObservationObject>& objects = m_pContext->Objects();
    if (objectIndex < 0 || objectIndex >= objects.size()) {
        return;
    }
    const ObservationObject& object = objects[objectIndex];
    if (auto image = ReadRecorderImage(object.nAddress, object.Name(), kRecorderCopyTiming)) {
        // The journal append and the count's save (with its fsync) need no line: they run
        // while the next unit's first block is awaited, or when the pacer is flushed.
        m_pacer.WhileAwaiting(
            [this, objectIndex, image = *image] { CopyNewRecorderEntries(objectIndex, image); });
    } else {
        const int a = object.nAddress & (kAddressCount - 1);
        event_accounting::CopyDone(m_aUnitEvents[size_t(a)], m_abFirstPoll[size_t(a)], false, 0,
                                   event_accounting::NowMs());
    }
}

void CPortChannel::CopyNewRecorderEntries(int objectIndex, const RecorderImage& image) {
    m_arrRecorderEntries.clear();
    const ObservationObject& object = m_pContext->Objects()[objectIndex];
    const int id = object.nId;
    const QString name = object.Name();
    const int counter = RecorderEventCounter(image);
    event_accounting::CounterReading reading;
    int storedBefore = 0;
    const auto linesAfter = [&](std::uint16_t storedCount) {
        m_arrRecorderEntries.clear();
        storedBefore = storedCount;
        reading = event_accounting::ReadCounter(counter, storedCount);
        const int count = reading.nEntries;
        if (count > 0) {
            const int year = QDate::currentDate().year();
            for (int offset : WalkRecorderRing(image, count)) {
                m_arrRecorderEntries.append(
                    EntryOfSlot(image, offset, id, name, *m_pContext, year));
            }
        }
        QStringList lines;
        for (auto entry = m_arrRecorderEntries.crbegin(); entry != m_arrRecorderEntries.crend();
             ++entry) {
            lines.append(journal_file::FormatRecorderLine(
                entry->nId, entry->strName, entry->strState, entry->strMessage, entry->strTime));
        }
        return lines;
    };
    const ICommContext::CopyOutcome outcome = m_pContext->CommitRecorderCopy(
        objectIndex, static_cast<std::uint16_t>(counter), linesAfter);
    // The flags of the events taken here are still to come (or came while the copy was
    // pending): they must not be journalled again.
    const int a = object.nAddress & (kAddressCount - 1);
    event_accounting::CopyDone(m_aUnitEvents[size_t(a)], m_abFirstPoll[size_t(a)],
                               outcome == ICommContext::CopyOutcome::Done, reading.nEvents,
                               event_accounting::NowMs());
    switch (outcome) {
        case ICommContext::CopyOutcome::Done:
            m_arrCopiedIds.append(id);
            if (reading.bCleared) {
                platform::LogDiagnostic(
                    QStringLiteral("Порт COM%1, объект %2 (адрес %3): счетчик событий регистратора "
                                   "%4 меньше сохраненного %5, регистратор был очищен; в журнал "
                                   "взято записей: %6")
                        .arg(m_nPort)
                        .arg(id)
                        .arg(object.nAddress)
                        .arg(counter)
                        .arg(storedBefore)
                        .arg(m_arrRecorderEntries.size()));
            }
            break;
        case ICommContext::CopyOutcome::JournalFailed:
            TellCopyFailure(QStringLiteral("Ошибка записи регистратора в файл !"));
            break;
        case ICommContext::CopyOutcome::CountFailed:
            break;
    }
}

void CPortChannel::TellCopyFailure(const QString& text) {
    if (m_bRetryingCopy) {
        platform::LogDiagnostic(RetryFailureLine(text));
    } else {
        ShowError(text);
    }
}

bool CPortChannel::StartRecorderCopy(int objectIndex) {
    const QList<ObservationObject>& objects = m_pContext->Objects();
    if (objectIndex < 0 || objectIndex >= objects.size()) {
        return false;
    }
    const int objectId = objects[objectIndex].nId;
    const int address = objects[objectIndex].nAddress & (kAddressCount - 1);
    // Counted as waiting for the line before it exists, so the poll thread lets it in right
    // after the cycle that started it.
    ++m_nPendingCopies;
    AnnounceWaiter();
    try {
        std::thread([this, objectId, address] { RecorderCopyThread(objectId, address); }).detach();
    } catch (const std::system_error&) {
        WithdrawWaiter();
        --m_nPendingCopies;
        return false;
    }
    return true;
}

void CPortChannel::RecorderCopyThread(int objectId, int address) {
    {
        LineTurn turn(*this, true);
        // The copy runs after the cycle that asked for it; by then the list may have changed,
        // so the object is found again by its identifier.
        const QList<ObservationObject>& objects = m_pContext->Objects();
        int copiedAddress = -1;
        for (int index = 0; index < objects.size(); ++index) {
            if (objects[index].nId == objectId && objects[index].nPort == m_nPort) {
                copiedAddress = objects[index].nAddress & (kAddressCount - 1);
                m_bRetryingCopy = m_aUnitEvents[size_t(copiedAddress)].nCopyFailures > 0;
                CopyRecorderToJournal(index);
                m_bRetryingCopy = false;
                m_apNotices[size_t(copiedAddress)].reset();
                break;
            }
        }
        if (copiedAddress != address) {
            // Moved or gone meanwhile: the address that asked must not wait for this copy.
            event_accounting::CopyDone(m_aUnitEvents[size_t(address)],
                                       m_abFirstPoll[size_t(address)], false, 0,
                                       event_accounting::NowMs());
        }
    }
    --m_nPendingCopies;
}
